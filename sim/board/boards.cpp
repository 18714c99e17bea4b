#include "board/boards.h"

#include <functional>
#include <map>

#include "chip/lpc810.h"
#include "parts/led.h"
#include "parts/shiftdisplay.h"
#include "parts/terminal.h"

namespace lpcsim {

namespace {
struct Entry {
  std::string description;
  std::function<void(Board&)> build;  // adds the chip's parts (the chip exists already)
};

void ledOnPio02(Board& b) { b.add<Led>("led", b.net("PIO0_2")); }

const std::map<std::string, Entry>& registry() {
  static const std::map<std::string, Entry> boards = {
      {"bare", {"an LPC810 alone, nothing on its pins", [](Board&) {}}},
      {"blinkdelay", {"an LED from PIO0_2 to ground", ledOnPio02}},
      {"blinkrepeat", {"an LED from PIO0_2 to ground", ledOnPio02}},
      {"blinktick", {"an LED from PIO0_2 to ground", ledOnPio02}},
      {"blinkwake", {"an LED from PIO0_2 to ground", ledOnPio02}},
      {"cookclock",
       {"the kitchen timer: shift register on SPI0 (SCK PIO0_2, MOSI PIO0_4, latch on SSEL PIO0_3) "
        "driving a three-digit LED display",
        [](Board& b) { b.add<ShiftDisplay>("display", b.net("PIO0_2"), b.net("PIO0_4"), b.net("PIO0_3")); }}},
      {"serialdemo",
       {"a 9600 8N1 terminal on USART0: the chip's TXD (PIO0_4) to its RX, its TX to the chip's RXD (PIO0_0)",
        [](Board& b) { b.add<Terminal>("terminal", b.scheduler(), b.net("PIO0_4"), b.net("PIO0_0")); }}},
  };
  return boards;
}
}  // namespace

std::vector<BoardInfo> boardList() {
  std::vector<BoardInfo> out;
  for (const auto& [name, e] : registry()) out.push_back({name, e.description});
  return out;
}

std::string defaultBoardFor(const std::string& imagePath) {
  std::string base = imagePath.substr(imagePath.find_last_of('/') + 1);
  auto dot = base.find('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  return registry().count(base) ? base : "bare";
}

std::unique_ptr<Board> makeBoard(const std::string& name) {
  auto it = registry().find(name);
  if (it == registry().end()) return nullptr;
  auto board = std::make_unique<Board>(name);
  board->addChip("lpc810");
  it->second.build(*board);
  return board;
}

}  // namespace lpcsim
