// Speed of whole boards: the core together with the pin layer, the nets, the peripherals and the
// parts, on images whose pins move a lot (counter "x_realtime": simulated seconds per host
// second).
//
//   build/bench/board_bench
//
//   Levelnode   the comparator delta-sigma loop (ACMP_O through an RC network back to the
//               comparator, the SCT counting the ones) on levelnode's own board; the loop runs
//               in closed form while the core sleeps (board/fastloop.h); LPCSIM_EDGE_BY_EDGE=1
//               in the environment measures it with every edge simulated
//   Levelpanel  levelpanel reading levelnode once a second and showing the value on the LCD; the
//               node's loop runs in closed form while the panel's core stalls in its MRT wait
//               or polls its bus master's status between the bus's events
//   I2cSlave    the register-window slave (i2csprobe) served on its interrupt, a scriptable
//               master on the bus writing one byte and reading two at 100 kHz, back to back
//   Cookclock   the kitchen timer on its board: SPI to the shift-register display, the MRT
//   Blinkwake   an LED blinking from deep sleep, woken by the self-wake timer
//   Heatpanel   two chips on one bus, both mostly waiting: heatpanel at 24 MHz in its MRT
//               stalls, cyclenode at 30 MHz counting a thermistor oscillator's edges on the SCT
//   Serialdemo  the console waiting for a key: the ROM's get-character loop polling the USART
//   Beamscope   the IR console waiting for a key, the same loop
//   Beamcatcher the servo driven from the MRT while rc_receive polls the receiver pin against
//               MRT channel 1's count
//   Irbench     three chips in one room: beamthrower asleep, beamscope waiting for a key,
//               beamcatcher polling for a frame
// Polling loops run at the speed of sleep (core/cpu.h); LPCSIM_NO_POLL_SKIP=1 in the environment
// measures them stepped instruction by instruction.
//
//   Board/NAME  every board of boards/ as `lpcsim run --board NAME` runs it: its own images, its
//               parts at their defaults, nobody at the keys or the buttons; powered on and run
//               for 600 ms first (past every image's start-up: the boost stage's ramp, the
//               panels' first readings), then measured in slices of 100 ms. A board without an
//               image of its own (bare.toml, for the user's) has no row. The named rows above
//               measure particular stretches (a panel's reading, a console's wait); these are
//               what a user sees who runs a board as it comes
//               (--benchmark_filter=Board/ for these alone).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/boardfile.h"
#include "board/boards.h"
#include "board/session.h"
#include "proto/i2cbus.h"
#include "chip/lpc810.h"
#include "parts/i2cmaster.h"

namespace {

using namespace lpcsim;

std::string imagePath(const std::string& image) {
  return std::string(LPC_IMAGE_DIR) + "/" + image + "/" + image + ".elf";
}
std::string testImagePath(const std::string& image) {
  return std::string(LPC_IMAGE_DIR) + "/tests/" + image + "/" + image + ".elf";
}

// An image programmed into the chip of its board (as `lpcsim run` does), not yet powered.
struct Bench {
  Bench(const std::string& path, const std::string& boardName) {
    std::string file = boardName.empty() ? boardFileFor(path) : boardFile(boardName);
    if (file.empty()) throw std::runtime_error("no board for " + path);
    BoardFile f = BoardFile::load(file);
    session = std::make_unique<Session>(f, optionsFor(f, path));
    board = &session->board();
  }
  std::unique_ptr<Session> session;
  Board* board;
};

void report(benchmark::State& st, Ticks simulated) {
  st.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(simulated) / kTicksPerSecond, benchmark::Counter::kIsRate);
}

// A board's own image run in slices of `slice` after a first stretch to let it settle.
void runImage(benchmark::State& st, const std::string& image, Ticks slice) {
  Bench b(imagePath(image), "");
  b.session->powerOn();
  b.board->runFor(millis(50));
  Ticks simulated = 0;
  for (auto _ : st) {
    const Ticks from = b.board->now();
    b.board->runFor(slice);
    simulated += b.board->now() - from;
  }
  report(st, simulated);
}

void BM_Levelnode(benchmark::State& st) { runImage(st, "levelnode", millis(100)); }
void BM_Levelpanel(benchmark::State& st) { runImage(st, "levelpanel", millis(500)); }
void BM_Cookclock(benchmark::State& st) { runImage(st, "cookclock", millis(500)); }
void BM_Blinkwake(benchmark::State& st) { runImage(st, "blinkwake", seconds(2)); }
void BM_Heatpanel(benchmark::State& st) { runImage(st, "heatpanel", seconds(2)); }
void BM_Serialdemo(benchmark::State& st) { runImage(st, "serialdemo", seconds(1)); }
void BM_Beamscope(benchmark::State& st) { runImage(st, "beamscope", seconds(1)); }
void BM_Beamcatcher(benchmark::State& st) { runImage(st, "beamcatcher", seconds(1)); }

void BM_Irbench(benchmark::State& st) {
  Bench b(imagePath("beamscope"), "irbench");
  b.session->powerOn();
  b.board->runFor(millis(50));
  Ticks simulated = 0;
  for (auto _ : st) {
    const Ticks from = b.board->now();
    b.board->runFor(millis(500));
    simulated += b.board->now() - from;
  }
  report(st, simulated);
}

void BM_I2cSlave(benchmark::State& st) {
  Bench b(testImagePath("i2csprobe"), "bare");
  auto& bus = b.board->add<I2cBus>(*b.board, "i2c");
  auto& master = b.board->add<I2cMaster>("master", bus);
  bus.attach(b.board->chip(0), 0, 1);
  master.setRate(100'000);
  b.session->powerOn();
  b.board->runFor(millis(20));
  const I2cTransfer xfer = I2cTransfer::writeRead(0x29, {0x5A}, 2);
  Ticks simulated = 0;
  for (auto _ : st) {
    const Ticks from = b.board->now();
    for (int i = 0; i < 20; ++i) {
      master.run(xfer, b.board->now());
      if (!b.board->runUntil([&] { return !master.busy(); }, b.board->now() + millis(40)) || !master.outcome().ok()) {
        st.SkipWithError("transfer failed");
        return;
      }
      b.board->runFor(micros(50));
    }
    simulated += b.board->now() - from;
  }
  report(st, simulated);
}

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
  report(st, simulated);
}

BENCHMARK(BM_Levelnode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Levelpanel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_I2cSlave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cookclock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blinkwake)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Heatpanel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Serialdemo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Beamscope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Beamcatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Irbench)->Unit(benchmark::kMillisecond);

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
