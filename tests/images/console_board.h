// Test fixture of the UART sensor consoles: the image on its board (the I2C bus "i2c" on PIO0_2
// and PIO0_3 with the device, a 9600 8N1 terminal "terminal" on U0_TXD PIO0_4 and U0_RXD
// PIO0_0). Helpers read the terminal's lines and the bus's transactions.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "images/image_board.h"
#include "parts/terminal.h"

namespace lpcsim::testing {

// The lines of `text`, each ended by CR LF; what follows the last CR LF is dropped.
inline std::vector<std::string> crlfLines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
    out.push_back(text.substr(from, at - from));
    from = at + 2;
  }
  return out;
}

// The bus traffic as one summary per transaction ("S 1D+W A 32 A P").
inline std::vector<std::string> busTransactions(const I2cBus& bus) { return i2cTransactionSummaries(bus.records()); }

struct ConsoleBoard {
  // `path`: the image's .elf; `board`: its board file (empty: the image's own); `settings` as
  // --set gives them.
  explicit ConsoleBoard(const std::string& path, const std::string& board = "",
                        const std::vector<std::string>& settings = {})
      : b(path, board, settings), bus(b.part<I2cBus>("i2c")), terminal(b.part<Terminal>("terminal")) {}
  // Runs until the terminal holds `n` complete lines or `limit` has passed; whether it does.
  bool runUntilLines(size_t n, Ticks limit) {
    return b.board->runUntil([&] { return crlfLines(terminal.text()).size() >= n; }, limit);
  }
  std::vector<std::string> lines() const { return crlfLines(terminal.text()); }
  // When each line the console printed that starts with `prefix` began on the wire.
  std::vector<Ticks> lineStarts(const std::string& prefix) const {
    std::vector<Ticks> starts;
    const std::string text = terminal.text();
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
      if (at == 0 || text[at - 1] == '\n') starts.push_back(terminal.received()[at].start);
    return starts;
  }
  // `count` such lines, each begun more than `period` after the one before and less than
  // `period` + `slack` (the wait, then the measurement and the printing).
  void expectLinesEvery(const std::string& prefix, size_t count, Ticks period, Ticks slack) const {
    const std::vector<Ticks> starts = lineStarts(prefix);
    ASSERT_EQ(starts.size(), count) << prefix;
    for (size_t i = 1; i < starts.size(); ++i) {
      EXPECT_GT(starts[i] - starts[i - 1], period) << prefix << " line " << i;
      EXPECT_LT(starts[i] - starts[i - 1], period + slack) << prefix << " line " << i;
    }
  }
  // The function the core is executing, from the image's symbols.
  std::string function() {
    const uint32_t pc = b.cpu().reg(15) & ~1u;
    for (const auto& [name, sym] : b.elf.symbols())
      if (sym.function && pc >= (sym.value & ~1u) && pc < (sym.value & ~1u) + sym.size) return name;
    return "";
  }

  ImageBoard b;
  I2cBus& bus;
  Terminal& terminal;
};

}  // namespace lpcsim::testing
