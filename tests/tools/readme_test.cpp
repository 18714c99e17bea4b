// The README's examples, run as a reader would run them (from a scratch folder, with this
// build's paths), each showing what the README says it shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "shell.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

// The fenced blocks of one language, in order.
std::vector<std::string> blocks(const std::string& text, const std::string& lang) {
  std::vector<std::string> out;
  const std::string open = "```" + lang + "\n";
  for (size_t at = 0; (at = text.find(open, at)) != std::string::npos;) {
    at += open.size();
    const size_t end = text.find("```", at);
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

TEST(Readme, EveryLpcsimAndSigrokExampleRunsAndShowsWhatItSays) {
  const std::string src = LPC_SOURCE_DIR;
  const std::string readme = slurp(src + "/README.md");
  ASSERT_FALSE(readme.empty());
  const fs::path dir = fs::path(::testing::TempDir()) / "readme_examples";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The board of one's own the README shows, with a reader image of the tests as reader.elf.
  for (const std::string& toml : blocks(readme, "toml"))
    if (toml.find("image = \"reader.elf\"") != std::string::npos) std::ofstream(dir / "my-bench.toml") << toml;
  fs::copy_file(std::string(LPC_TEST_IMAGE_DIR) + "/countreader/countreader.elf", dir / "reader.elf",
                fs::copy_options::overwrite_existing);

  // What some examples show, by a piece of their command line.
  const std::map<std::string, std::string> shows = {
      {"blinkdelay.elf --for 3s", "led: lit"},
      {"--for 182s", "s  display: shows \"0.00\""},
      {"--keys 'Hello\\r\\n'", "terminal: shows \"Hello\""},
      {"--interactive", "readme"},
      {"--set distance=850mm --at 2s distance=2m", "1992 mm"},
      {"--i2c '1200ms write 24 02'", "you: done"},
      {"my-bench.toml", "unplug node"},
      {"--set eeprom=memo.bin", "Read:0F"},
      {"sigrok-cli", "$timescale 1 us $end"},
      {"lpcsim boards ", "cookclock"},
  };
  std::vector<std::string> ran;
  for (const std::string& block : blocks(readme, "sh")) {
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("build/lpcsim ", 0) != 0 && line.rfind("sigrok-cli ", 0) != 0) continue;
      // Servers that wait for a debugger, a terminal program or a browser: their own tests run them.
      if (line.find("--gdb") != std::string::npos || line.find("--uart-pty") != std::string::npos ||
          line.find("--web") != std::string::npos)
        continue;
      if (size_t c = line.find("  #"); c != std::string::npos) line.erase(c);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      std::string cmd = line;
      replaceAll(cmd, "build/lpcsim", LPCSIM_PATH);
      replaceAll(cmd, "build/firmware", LPC_IMAGE_DIR);
      replaceAll(cmd, " boards/", " " + src + "/boards/");
      if (cmd.find("--interactive") != std::string::npos) cmd = "printf 'readme\\r' | " + cmd;
      const Result r = shell("cd '" + dir.string() + "' && timeout -s KILL 60 sh -c \"" + cmd + "\" 2>&1");
      EXPECT_EQ(r.status, 0) << line << "\n" << r.out.substr(0, 3000);
      for (const auto& [piece, says] : shows)
        if ((line + " ").find(piece) != std::string::npos) {
          EXPECT_NE(r.out.find(says), std::string::npos) << line << " should show " << says << "\n" << r.out.substr(0, 3000);
        }
      ran.push_back(line);
    }
  }
  // Every example named above was found (a README rewritten without them fails here).
  for (const auto& [piece, says] : shows) {
    bool found = false;
    for (const std::string& l : ran) found |= (l + " ").find(piece) != std::string::npos;
    EXPECT_TRUE(found) << "no README example with " << piece;
  }
  EXPECT_TRUE(fs::exists(dir / "screen.png")) << "--lcd-png screen.png";
  EXPECT_TRUE(fs::exists(dir / "memo.bin")) << "--set eeprom=memo.bin";
}

}  // namespace
