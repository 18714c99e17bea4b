// The deepest stack an image test drives, for the stack measurement (tools/stack-depth): with
// LPC_STACK_LOG naming a file, each call appends "<image> <bytes>" to it. A plain test run sets
// no LPC_STACK_LOG and writes nothing, so the size table's figure never depends on which tests
// happened to run.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "images/image_board.h"

namespace lpcsim::testing {

inline void logStackDepth(ImageBoard& b, const std::string& image) {
  const char* log = std::getenv("LPC_STACK_LOG");
  if (!log || !*log) return;
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%s %u\n", image.c_str(), b.stackDepth());
    std::fclose(f);
  }
}

}  // namespace lpcsim::testing
