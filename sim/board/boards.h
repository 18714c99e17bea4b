// The named boards: each image's own bench set-up (the parts its job needs, wired to its pins),
// used by `lpcsim run` and by the tests.
#pragma once
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.h"

namespace lpcsim {

// Settings a person gives a board ("--set distance=850mm"): what the parts on it measure or
// see. Each board says which it takes; values are text, read by the board's own parser.
using BoardSettings = std::map<std::string, std::string>;

struct BoardSetting {
  std::string name;         // "distance"
  std::string description;  // "the echo's distance, e.g. 850mm (default 500mm)"
};

struct BoardInfo {
  std::string name;
  std::string description;
  std::vector<BoardSetting> settings;
};

// Every named board.
std::vector<BoardInfo> boardList();
// The board an image runs on by default, from its file name ("blinkdelay.elf" -> "blinkdelay");
// "bare" (a chip alone) when no board is named after the image.
std::string defaultBoardFor(const std::string& imagePath);
// A new board with its chip named "lpc810" (the first chip) and its parts; nullptr if unknown.
// Throws BoardSettingError for a setting the board does not take or a value it cannot read.
std::unique_ptr<Board> makeBoard(const std::string& name, const BoardSettings& settings = {});

struct BoardSettingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reading setting values: "850mm", "1kHz", "1.65V", "72" (with the unit the board expects; a
// bare number is taken in that unit). Throw BoardSettingError when the text is not such a value.
double settingValue(const std::string& name, const std::string& text, const std::string& unit);

}  // namespace lpcsim
