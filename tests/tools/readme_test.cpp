// The README's examples, run as a reader would run them (from a scratch folder, with this
// build's paths), each showing what the README says it shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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
  // The scenario of one's own image: blinkdelay's image stands in for it.
  bool ownScenario = false;
  for (const std::string& toml : blocks(readme, "toml"))
    if (toml.find("image = \"build/firmware/mylamp/mylamp.elf\"") != std::string::npos) {
      std::ofstream(dir / "mylamp.toml") << toml;
      fs::create_directories(dir / "build/firmware/mylamp");
      fs::copy_file(std::string(LPC_IMAGE_DIR) + "/blinkdelay/blinkdelay.elf", dir / "build/firmware/mylamp/mylamp.elf",
                    fs::copy_options::overwrite_existing);
      ownScenario = true;
    }
  EXPECT_TRUE(ownScenario) << "the README's scenario of one's own image";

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
      {"--expect 'lcd: 505mm' --within 3s..4s", "every expectation held"},
      {"--until '0.00'", "lpcsim: the run ended at 181.03s: --until '0.00' seen; 18.97s of the 200s given with --for not run"},
      {"--scenario mylamp.toml", "lpcsim: passed: mylamp.toml"},
      {"test scenarios/ mylamp.toml", "\n34 passed, 0 failed\n"},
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
      replaceAll(cmd, " scenarios/", " " + src + "/scenarios/");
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
  EXPECT_TRUE(fs::exists(dir / "mylamp.vcd")) << "--scenario mylamp.toml --vcd mylamp.vcd";
  EXPECT_TRUE(fs::exists(dir / "results.xml")) << "lpcsim test --junit results.xml";
  EXPECT_TRUE(fs::exists(dir / "memo.bin")) << "--set eeprom=memo.bin";
}

// The sharded runs the README shows (GNU parallel, a Slurm array job), run shard by shard as
// those tools would start them: together they run every scenario once.
TEST(Readme, TheShardedRunsTogetherRunEveryScenarioOnce) {
  const std::string src = LPC_SOURCE_DIR;
  const std::string readme = slurp(src + "/README.md");
  const fs::path dir = fs::path(::testing::TempDir()) / "readme_shards";
  fs::remove_all(dir);
  fs::create_directories(dir);
  size_t scenarios = 0;
  for (const auto& e : fs::directory_iterator(src + "/scenarios")) scenarios += e.path().extension() == ".toml";
  auto passedIn = [](const std::string& out, std::multiset<std::string>& into) {
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("passed ", 0) == 0) {
        std::istringstream words(l.substr(7));
        std::string path;
        words >> path;
        into.insert(path);
      }
  };
  auto run = [&](std::string cmd, const std::string& env) {
    replaceAll(cmd, "build/lpcsim", LPCSIM_PATH);
    replaceAll(cmd, " scenarios/", " " + src + "/scenarios/");
    return shell("cd '" + dir.string() + "' && " + env + " timeout -s KILL 120 sh -c '" + cmd + "' 2>&1");
  };
  bool parallel = false, slurm = false;
  for (const std::string& block : blocks(readme, "sh")) {
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("parallel ", 0) != 0) continue;
      parallel = true;
      const size_t args = line.find(" ::: ");
      ASSERT_NE(args, std::string::npos) << line;
      const std::string each = line.substr(9, args - 9);
      std::istringstream values(line.substr(args + 5));
      std::multiset<std::string> ran;
      for (std::string v; values >> v;) {
        std::string cmd = each;
        replaceAll(cmd, "{}", v);
        const Result r = run(cmd, "");
        EXPECT_EQ(r.status, 0) << cmd << "\n" << r.out;
        passedIn(r.out, ran);
        EXPECT_TRUE(fs::exists(dir / ("shard-" + v + ".xml"))) << cmd;
      }
      EXPECT_EQ(ran.size(), scenarios) << line;
      EXPECT_EQ(std::set<std::string>(ran.begin(), ran.end()).size(), scenarios) << line;
    }
  }
  for (const std::string& block : blocks(readme, "bash")) {
    if (block.find("#SBATCH --array=0-3") == std::string::npos) continue;
    slurm = true;
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::multiset<std::string> ran;
      for (int task = 0; task < 4; ++task) {
        const Result r = run(line, "SLURM_ARRAY_TASK_COUNT=4 SLURM_ARRAY_TASK_ID=" + std::to_string(task));
        EXPECT_EQ(r.status, 0) << line << "\n" << r.out;
        passedIn(r.out, ran);
        EXPECT_TRUE(fs::exists(dir / ("shard-" + std::to_string(task) + ".xml"))) << line;
      }
      EXPECT_EQ(ran.size(), scenarios) << line;
      EXPECT_EQ(std::set<std::string>(ran.begin(), ran.end()).size(), scenarios) << line;
    }
  }
  EXPECT_TRUE(parallel) << "no GNU parallel example";
  EXPECT_TRUE(slurm) << "no Slurm array job";
}

}  // namespace
