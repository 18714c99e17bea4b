// Test fixture: one built image programmed (with its vector checksum, as a programmer writes
// it) into the chip of its board's file, powered on, and read back through its ELF symbols.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/part.h"
#include "board/boards.h"
#include "board/elf.h"
#include "board/session.h"
#include "chip/lpc810.h"

namespace lpcsim::testing {

inline std::string imagePath(const std::string& image) {
  return std::string(LPC_IMAGE_DIR) + "/" + image + "/" + image + ".elf";
}
inline std::string testImagePath(const std::string& image) {
  return std::string(LPC_TEST_IMAGE_DIR) + "/" + image + "/" + image + ".elf";
}

// A register a test expects to hold `value` in the bits of `mask`, and why.
struct RegisterValue {
  uint32_t addr, mask, value;
  const char* what;
};

// A multi-byte result as the nodes send it, most significant byte first.
inline uint32_t bigEndian(const std::vector<uint8_t>& v) {
  uint32_t n = 0;
  for (uint8_t x : v) n = n << 8 | x;
  return n;
}

class ImageBoard {
 public:
  // `path` is an .elf; `boardName` empty = the image's own board (boards/<image>.toml, or a
  // bare chip when there is none); `settings` as --set gives them ("distance=850mm").
  explicit ImageBoard(const std::string& path, const std::string& boardName = "",
                      const std::vector<std::string>& settings = {})
      : session(open(path, boardName, settings)), elf(session->elf(0)), board(&session->board()) {
    session->onFault([this](size_t, const Cpu::FaultReport& f) {
      faults.push_back(f.reason + " at pc " + std::to_string(f.pc));
    });
    session->powerOn();
  }

  Lpc810& chip() { return board->chip(0); }

  // The board's part called `name`, of type P.
  template <class P>
  P& part(const std::string& name) {
    for (const auto& p : board->parts())
      if (p->name() == name)
        if (auto* typed = dynamic_cast<P*>(p.get())) return *typed;
    throw std::runtime_error("no part " + name + " on board " + board->name());
  }
  Cpu& cpu() { return chip().cpu(); }

  // Runs until the boot ROM has handed over to the image.
  void boot() {
    board->runUntil([this] { return chip().bootState() != Lpc810::BootState::InRom; }, board->now() + millis(5));
    // The chip restarts the stack's low-water mark when the ROM hands over.
    ASSERT_EQ(chip().bootState(), Lpc810::BootState::Started) << "the image did not start";
  }

  void runUntil(Ticks t) { board->runUntil(t); }
  void runFor(Ticks d) { board->runFor(d); }

  // A global of the image, read from SRAM as the core sees it.
  uint32_t word(const std::string& symbol) { return read(elf.address(symbol), 4); }
  uint32_t byte(const std::string& symbol, uint32_t offset = 0) { return read(elf.address(symbol) + offset, 1); }
  uint32_t read(uint32_t addr, unsigned size) {
    uint32_t v = 0;
    EXPECT_TRUE(cpu().peek(addr, size, v)) << "cannot read 0x" << std::hex << addr;
    return v;
  }

  // Deepest stack of the image so far, in bytes below the top of SRAM.
  uint32_t stackDepth() { return lpc810::stackDepth(cpu().lowestSp()); }

  // Records the deepest stack in build/stack/<image>.txt for the size table (the largest figure
  // any test of this build of the image measured wins; one recorded before the image was last
  // built is replaced).
  void recordStack(const std::string& image) {
    std::filesystem::path dir = std::filesystem::path(LPC_IMAGE_DIR).parent_path() / "stack";
    std::filesystem::create_directories(dir);
    std::filesystem::path file = dir / (image + ".txt");
    uint32_t depth = stackDepth(), before = 0;
    if (FILE* f = std::fopen(file.c_str(), "r")) {
      if (std::fscanf(f, "%u", &before) != 1) before = 0;
      std::fclose(f);
    }
    std::error_code fileAge, elfAge;
    const auto recorded = std::filesystem::last_write_time(file, fileAge);
    const auto built = std::filesystem::last_write_time(imagePath(image), elfAge);
    if (!fileAge && !elfAge && recorded < built) before = 0;
    if (depth > before)
      if (FILE* f = std::fopen(file.c_str(), "w")) {
        std::fprintf(f, "%u\n", depth);
        std::fclose(f);
      }
  }

  template <size_t N>
  void expectRegisters(const RegisterValue (&regs)[N]) {
    for (const RegisterValue& r : regs) EXPECT_EQ(read(r.addr, 4) & r.mask, r.value) << r.what;
  }

  std::unique_ptr<Session> session;
  const ElfImage& elf;
  Board* board;
  std::vector<std::string> faults;

 private:
  static std::unique_ptr<Session> open(const std::string& path, const std::string& boardName,
                                       const std::vector<std::string>& settings) {
    std::string file = boardName.empty() ? boardFileFor(path) : boardFile(boardName);
    if (file.empty()) file = boardFile("bare");
    BoardFile board = BoardFile::load(file);
    Session::Options o = optionsFor(board, path);
    o.settings = settings;
    return std::make_unique<Session>(std::move(board), o);
  }
};

}  // namespace lpcsim::testing
