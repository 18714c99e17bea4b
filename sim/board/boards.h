// Finding board files: the boards of this project's images in boards/ (one file per image,
// named after it), and files a user wrote.
#pragma once
#include <string>
#include <vector>

#include "board/session.h"

namespace lpcsim {

// The project's boards/ directory.
std::string boardsDir();
// Every board file there, sorted by name.
std::vector<std::string> boardFiles();
// "cyclenode" -> boards/cyclenode.toml; a path ending in .toml is taken as it is.
std::string boardFile(const std::string& nameOrPath);
// The board an image runs on, by the image's name ("x/blinkdelay.elf" ->
// boards/blinkdelay.toml); empty when there is no such file.
std::string boardFileFor(const std::string& imagePath);

// The name of an image file without directory and extension.
std::string imageName(const std::string& imagePath);

// Options that run `imagePath` on `board`: on the chip whose image has its name (the first
// chip when none has), the other chips' images taken from the same build's firmware directory.
Session::Options optionsFor(const BoardFile& board, const std::string& imagePath);

}  // namespace lpcsim
