// The named boards: each image's own bench set-up (the parts its job needs, wired to its pins),
// used by `lpcsim run` and by the tests.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"

namespace lpcsim {

struct BoardInfo {
  std::string name;
  std::string description;
};

// Every named board.
std::vector<BoardInfo> boardList();
// The board an image runs on by default, from its file name ("blinkdelay.elf" -> "blinkdelay");
// "bare" (a chip alone) when no board is named after the image.
std::string defaultBoardFor(const std::string& imagePath);
// A new board with its chip named "lpc810" (the first chip) and its parts; nullptr if unknown.
std::unique_ptr<Board> makeBoard(const std::string& name);

}  // namespace lpcsim
