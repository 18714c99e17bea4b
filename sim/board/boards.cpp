#include "board/boards.h"

#include <functional>
#include <map>

#include "chip/lpc810.h"
#include "parts/led.h"
#include "parts/shiftdisplay.h"
#include "parts/terminal.h"

namespace lpcsim {

namespace {
// A board: its description, the settings it takes, and how it adds its parts to a board whose
// chip exists already. A board that takes no settings can be built from a plain function.
struct Entry {
  Entry(std::string d, std::function<void(Board&)> b)
      : description(std::move(d)), build([b](Board& board, const BoardSettings&) { b(board); }) {}
  Entry(std::string d, std::vector<BoardSetting> s, std::function<void(Board&, const BoardSettings&)> b)
      : description(std::move(d)), settings(std::move(s)), build(std::move(b)) {}
  std::string description;
  std::vector<BoardSetting> settings;
  std::function<void(Board&, const BoardSettings&)> build;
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
  for (const auto& [name, e] : registry()) out.push_back({name, e.description, e.settings});
  return out;
}

std::string defaultBoardFor(const std::string& imagePath) {
  std::string base = imagePath.substr(imagePath.find_last_of('/') + 1);
  auto dot = base.find('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  return registry().count(base) ? base : "bare";
}

std::unique_ptr<Board> makeBoard(const std::string& name, const BoardSettings& settings) {
  auto it = registry().find(name);
  if (it == registry().end()) return nullptr;
  for (const auto& [key, value] : settings) {
    bool known = false;
    for (const BoardSetting& s : it->second.settings) known |= s.name == key;
    if (!known) {
      std::string takes;
      for (const BoardSetting& s : it->second.settings) takes += (takes.empty() ? "" : ", ") + s.name;
      throw BoardSettingError("board '" + name + "' has no setting '" + key + "'" +
                              (takes.empty() ? " (it takes none)" : " (it takes " + takes + ")"));
    }
  }
  auto board = std::make_unique<Board>(name);
  board->addChip("lpc810");
  it->second.build(*board, settings);
  return board;
}

double settingValue(const std::string& name, const std::string& text, const std::string& unit) {
  size_t used = 0;
  double v = 0;
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    throw BoardSettingError(name + ": '" + text + "' is not a number");
  }
  std::string suffix = text.substr(used);
  if (suffix.empty() || suffix == unit) return v;
  // SI prefixes in front of the unit: 1kHz, 850mm, 40us, 2.2kohm ...
  static const std::map<std::string, double> prefixes = {{"G", 1e9}, {"M", 1e6}, {"k", 1e3}, {"m", 1e-3},
                                                         {"u", 1e-6}, {"n", 1e-9}, {"c", 1e-2}};
  if (suffix.size() > unit.size() && suffix.compare(suffix.size() - unit.size(), unit.size(), unit) == 0) {
    auto p = prefixes.find(suffix.substr(0, suffix.size() - unit.size()));
    if (p != prefixes.end()) return v * p->second;
  }
  throw BoardSettingError(name + ": '" + text + "' is not in " + unit);
}

}  // namespace lpcsim
