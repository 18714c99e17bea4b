#include "board/boards.h"

#include <algorithm>
#include <filesystem>

#ifndef LPC_BOARDS_DIR
#define LPC_BOARDS_DIR "boards"
#endif

namespace lpcsim {

namespace fs = std::filesystem;

std::string boardsDir() { return LPC_BOARDS_DIR; }

std::vector<std::string> boardFiles() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(boardsDir(), ec))
    if (e.path().extension() == ".toml") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string boardFile(const std::string& nameOrPath) {
  if (fs::path(nameOrPath).extension() == ".toml") return nameOrPath;
  return (fs::path(boardsDir()) / (nameOrPath + ".toml")).string();
}

std::string imageName(const std::string& imagePath) {
  std::string base = fs::path(imagePath).filename().string();
  auto dot = base.find('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

std::string boardFileFor(const std::string& imagePath) {
  const std::string file = boardFile(imageName(imagePath));
  std::error_code ec;
  return fs::is_regular_file(file, ec) ? file : std::string();
}

Session::Options optionsFor(const BoardFile& board, const std::string& imagePath) {
  Session::Options o;
  const std::string name = imageName(imagePath);
  size_t slot = 0;
  for (size_t i = 0; i < board.chips().size(); ++i)
    if (imageName(board.chips()[i].image) == name) {
      slot = i;
      break;
    }
  o.images.resize(slot + 1);
  o.images[slot] = imagePath;
  // An image of a build sits in <firmware dir>/<name>/<name>.elf: its companions are there too.
  const fs::path dir = fs::path(imagePath).parent_path();
  if (dir.filename() == name && !dir.parent_path().empty()) o.firmwareDir = dir.parent_path().string();
  return o;
}

}  // namespace lpcsim
