// Speed of the output devices' boards (counter "x_realtime": simulated seconds per host second),
// where parts follow fast pins:
//
//   build/bench/output_boards_bench
//
//   Boostnode   the switched boost stage in closed form between the 24 kHz gate edges
//               (LPCSIM_BOOST_STEPPED=1: integrated in steps of 0.5 us), the SCT interrupt
//               every period, regulating at 9.9 V into 1 kohm
//   Tiltnode    four 20 kHz PWM outputs into four pulse meters and two motors, the ADXL345
//               read every 200 ms
//   Huedemo     a frame of 96 bits to the LED chain every 500 ms, the core stalled in between
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "board/board.h"
#include "board/boards.h"
#include "board/session.h"

namespace {

using namespace lpcsim;

void runImage(benchmark::State& st, const std::string& image, const std::string& setting, Ticks slice) {
  const std::string path = std::string(LPC_IMAGE_DIR) + "/" + image + "/" + image + ".elf";
  BoardFile f = BoardFile::load(boardFileFor(path));
  Session::Options o = optionsFor(f, path);
  if (!setting.empty()) o.settings = {setting};
  Session s(f, o);
  s.powerOn();
  s.runFor(millis(600));  // past the boost stage's ramp
  Ticks simulated = 0;
  for (auto _ : st) {
    const Ticks from = s.now();
    s.runFor(slice);
    simulated += s.now() - from;
  }
  st.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(simulated) / kTicksPerSecond, benchmark::Counter::kIsRate);
}

void BM_Boostnode(benchmark::State& st) { runImage(st, "boostnode", "", millis(100)); }
void BM_Tiltnode(benchmark::State& st) { runImage(st, "tiltnode", "tilt=20deg,-10deg", millis(100)); }
void BM_Huedemo(benchmark::State& st) { runImage(st, "huedemo", "", seconds(1)); }

BENCHMARK(BM_Boostnode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tiltnode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Huedemo)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
