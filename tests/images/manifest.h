// The firmware build's list of the images it makes (<firmware build>/images.tsv, written by
// lpc_image()): one line per image, tab-separated, '-' for a field that is not set.
#pragma once
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lpcsim::testing {

struct ManifestImage {
  std::string name;
  bool shipped = false;  // false: a test-only image
  std::string board;     // empty: none
  unsigned flashGoal = 0;  // 0: none
  std::string elf;
  std::string stackRun;  // the lpcsim run options of its stack workload; empty: none
  std::string showTitle, showRun;  // what `make` shows of it; empty: nothing
};

inline std::ostream& operator<<(std::ostream& os, const ManifestImage& i) { return os << i.name; }

inline std::string manifestPath() { return std::string(LPC_IMAGE_DIR) + "/images.tsv"; }

// Throws std::runtime_error naming the file and line when the manifest is missing or a line is
// malformed.
inline std::vector<ManifestImage> readManifest(const std::string& path = manifestPath()) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("no image manifest " + path + " (build the firmware first)");
  std::vector<ManifestImage> images;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field == "-" ? "" : field);
    if (f.size() != 8 || f[0].empty() || f[4].empty() || (f[1] != "image" && f[1] != "test"))
      throw std::runtime_error(path + ":" + std::to_string(n) + ": malformed line");
    ManifestImage i;
    i.name = f[0];
    i.shipped = f[1] == "image";
    i.board = f[2];
    i.flashGoal = f[3].empty() ? 0 : unsigned(std::stoul(f[3]));
    i.elf = f[4];
    i.stackRun = f[5];
    i.showTitle = f[6];
    i.showRun = f[7];
    images.push_back(i);
  }
  return images;
}

}  // namespace lpcsim::testing
