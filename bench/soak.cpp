// Long runs of the shipped images on their boards: memory in use after the first simulated
// second and after the whole run (it must not grow with simulated time), and the speed.
//
//   build/bench/soak [--seconds N] [IMAGE...]     (default: 3600 s, every image with a board)
//
// Prints one line an image: "blinkdelay  3600s  12000x real time  heap +0 KB after 1 s".
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/boardfile.h"
#include "board/boards.h"
#include "board/session.h"

using namespace lpcsim;

namespace {

size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

std::string imagePath(const std::string& image) {
  return std::string(LPC_IMAGE_DIR) + "/" + image + "/" + image + ".elf";
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seconds = 3600;
  std::vector<std::string> images;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::strtoull(argv[++i], nullptr, 10);
    else images.push_back(argv[i]);
  }
  if (images.empty())
    for (const std::string& f : boardFiles()) {
      BoardFile b = BoardFile::load(f);
      if (b.chips().size() == 1 && !b.chips()[0].image.empty()) images.push_back(b.chips()[0].image);
    }
  int status = 0;
  for (const std::string& image : images) {
    try {
      BoardFile f = BoardFile::load(boardFileFor(imagePath(image)));
      Session s(f, optionsFor(f, imagePath(image)));
      bool faulted = false;
      s.onFault([&](size_t, const Cpu::FaultReport&) { faulted = true; });
      s.powerOn();
      s.runUntil(lpcsim::seconds(1));
      const size_t first = heapInUse();
      const auto t0 = std::chrono::steady_clock::now();
      // In slices, as the command line runs it.
      for (Ticks t = lpcsim::seconds(1); t < lpcsim::seconds(seconds) && !faulted; t += millis(100))
        s.runUntil(t + millis(100));
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const long grew = long(heapInUse()) - long(first);
      const double speed = double(seconds - 1) / wall;
      std::printf("%-14s %llus  %10.*fx real time  heap %+ld KB after the first second%s\n", image.c_str(),
                  static_cast<unsigned long long>(seconds), speed < 10 ? 2 : 0, speed, grew / 1024,
                  faulted ? "  FAULT" : "");
      std::fflush(stdout);
      if (faulted) status = 1;
    } catch (const std::exception& e) {
      std::printf("%-14s %s\n", image.c_str(), e.what());
      status = 1;
    }
  }
  return status;
}
