// The hostile-input campaign against the IR receiver: 100,000 random and mutated pulse trains
// (random lengths, truncated and mangled frames, noise bursts, glitches, overlong frames, an
// output stuck low) into rc_receive on the simulated chip (rcprobe), in ten independent boards
// of 10,000 trains each run side by side. After every call: a defined result code, no static
// byte changed outside the record and its two buffers, the stack inside its reserve, no fault,
// clean frames decoded byte for byte (see tests/images/ir_hostile.h).
//
//   build/bench/ir_hostile_bench                 the whole campaign, once
//   build/bench/ir_hostile_bench --benchmark_filter=Sample   1,000 trains
//
// Counters: trains, calls, the count of each result code, clean frames checked, violations (0
// or the run is wrong), deepest stack in bytes, simulated seconds per host second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "images/ir_hostile.h"

namespace {

using namespace lpcsim;

std::string probe() { return std::string(LPC_IMAGE_DIR) + "/tests/rcprobe/rcprobe.elf"; }

void campaign(benchmark::State& st, unsigned boards, uint64_t perBoard) {
  hostile::Stats total;
  for (auto _ : st) {
    std::vector<hostile::Stats> each(boards);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < boards; ++i)
      threads.emplace_back([&each, i, perBoard] {
        hostile::Campaign c(probe(), 1000 + i);
        each[i] = c.run(perBoard);
      });
    for (auto& t : threads) t.join();
    for (const auto& s : each) total.add(s);
  }
  st.counters["trains"] = double(total.trains);
  st.counters["calls"] = double(total.calls);
  static const char* const names[5] = {"NORMAL", "NOTFIT", "TOOLONG", "ILLEGAL", "TIMEOUT"};
  for (int i = 0; i < 5; ++i) st.counters[names[i]] = double(total.codes[i]);
  st.counters["clean_checked"] = double(total.cleanChecked);
  st.counters["violations"] = double(total.violations);
  st.counters["stack_bytes"] = double(total.deepestStack);
  st.counters["x_realtime"] =
      benchmark::Counter(double(total.simulated) / kTicksPerSecond, benchmark::Counter::kIsRate);
  for (const auto& p : total.problems) std::fprintf(stderr, "violation: %s\n", p.c_str());
  if (total.violations) st.SkipWithError("rc_receive broke a rule under hostile input");
}

void Campaign(benchmark::State& st) { campaign(st, 10, 10000); }
void Sample(benchmark::State& st) { campaign(st, 2, 500); }

}  // namespace

BENCHMARK(Campaign)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Sample)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
