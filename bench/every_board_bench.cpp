// Speed of every board of boards/ as `lpcsim run --board NAME` runs it: the board's own images,
// its parts at their defaults, nobody at the keys or the buttons (counter "x_realtime":
// simulated seconds per host second). One row a board, named after its file:
//
//   build/bench/every_board_bench [--benchmark_filter=Board/tiltnode]
//
// Each board is powered on and run for 600 ms first (past the start-up of every image: the boost
// stage's ramp, the panels' first readings), then measured in slices of 100 ms. A board without
// an image of its own (bare.toml, for the user's) has no row. The rows of board_bench and
// output_boards_bench measure particular stretches (a panel's reading, a console's wait); these
// are what a user sees who runs a board as it comes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "board/board.h"
#include "board/boardfile.h"
#include "board/boards.h"
#include "board/session.h"

namespace {

using namespace lpcsim;

bool hasImages(const BoardFile& f) {
  for (const auto& chip : f.chips())
    if (chip.image.empty()) return false;
  return !f.chips().empty();
}

void runBoard(benchmark::State& st, const std::string& file) {
  Session::Options o;
  o.firmwareDir = LPC_IMAGE_DIR;
  Session s(BoardFile::load(file), o);
  s.powerOn();
  s.runFor(millis(600));
  Ticks simulated = 0;
  for (auto _ : st) {
    const Ticks from = s.now();
    s.runFor(millis(100));
    simulated += s.now() - from;
  }
  st.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(simulated) / kTicksPerSecond, benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  for (const std::string& file : boardFiles()) {
    if (!hasImages(BoardFile::load(file))) continue;
    const std::string name = "Board/" + std::filesystem::path(file).stem().string();
    benchmark::RegisterBenchmark(name.c_str(), [file](benchmark::State& st) { runBoard(st, file); })
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
