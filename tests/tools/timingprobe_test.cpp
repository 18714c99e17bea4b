// The long runs' timing probes: their figures from events fed in, and on real images whose
// timing a setting changes between the two windows.
#include "tools/timingprobe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "board/boardfile.h"
#include "board/boards.h"
#include "board/session.h"
#include "parts/terminal.h"

namespace lpcsim {
namespace {

constexpr TimeWindow kEarly{0, 60'000'000};
constexpr TimeWindow kLate{1'000'000'000, 1'060'000'000};

// Event times in a window: `count` events `period` apart from `from`, each rounded down to a
// whole tick as a clock's edges are (a period that is not a whole number of ticks jitters by one).
std::vector<Ticks> times(Ticks from, double period, unsigned count, double phase = 0.0) {
  std::vector<Ticks> t;
  for (unsigned k = 0; k < count; ++k) t.push_back(from + Ticks(std::floor(phase + period * k)));
  return t;
}

// Readings of a counter over a gate: floor(rate * k + phase) - floor(rate * (k - 1) + phase),
// the 8525 / 8526 mix a count of 8525.6 edges a gate gives.
std::vector<double> counts(double perGate, unsigned count, double phase) {
  std::vector<double> v;
  for (unsigned k = 1; k <= count; ++k) v.push_back(std::floor(phase + perGate * k) - std::floor(phase + perGate * (k - 1)));
  return v;
}

struct FedCase {
  const char* what;
  ProbeSetup::Figure figure;
  std::vector<Ticks> early, late;       // Period: event times
  std::vector<double> earlyV, lateV;    // Value: readings (one a second)
  bool drifts;
};

void PrintTo(const FedCase& c, std::ostream* os) { *os << c.what; }

class FedProbe : public ::testing::TestWithParam<FedCase> {};

TEST_P(FedProbe, TellsDriftFromJitter) {
  const FedCase& c = GetParam();
  TimingProbe p({"probe", ProbeSetup::Source::Told, "x", c.figure}, kEarly, kLate);
  // Events outside both windows count for neither.
  p.event(kEarly.to + 5, 12345.0);
  p.event(kLate.to, 12345.0);
  if (c.figure == ProbeSetup::Figure::Period) {
    for (Ticks t : c.early) p.event(t);
    for (Ticks t : c.late) p.event(t);
  } else {
    for (size_t k = 0; k < c.earlyV.size(); ++k) p.event(kEarly.from + k * 1'000'000, c.earlyV[k]);
    for (size_t k = 0; k < c.lateV.size(); ++k) p.event(kLate.from + k * 1'000'000, c.lateV[k]);
  }
  const ProbeResult r = p.result();
  EXPECT_EQ(r.drifted(), c.drifts) << c.what << ": " << r.text();
  EXPECT_EQ(r.text().find("DRIFT") != std::string::npos || r.text().find("SILENT") != std::string::npos, c.drifts)
      << r.text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FedProbe,
    ::testing::Values(
        FedCase{"the same period", ProbeSetup::Figure::Period, times(0, 1'000'000, 60), times(kLate.from + 77, 1'000'000, 60),
                {}, {}, false},
        FedCase{"one tick longer in a million", ProbeSetup::Figure::Period, times(0, 1'000'000, 60),
                times(kLate.from, 1'000'001, 59), {}, {}, true},
        FedCase{"a period of fractional ticks, cut at other phases", ProbeSetup::Figure::Period,
                times(0, 1'000'000.3, 60, 0.1), times(kLate.from, 1'000'000.3, 60, 0.8), {}, {}, false},
        FedCase{"a period of fractional ticks that grew by half a tick", ProbeSetup::Figure::Period,
                times(0, 1'000'000.3, 60, 0.1), times(kLate.from, 1'000'000.8, 59, 0.1), {}, {}, true},
        FedCase{"nothing in the late window", ProbeSetup::Figure::Period, times(0, 1'000'000, 60), {}, {}, {}, true},
        FedCase{"one event in the late window", ProbeSetup::Figure::Period, times(0, 1'000'000, 60), {kLate.from + 3}, {},
                {}, true},
        FedCase{"a mixed count at another phase", ProbeSetup::Figure::Value, {}, {}, counts(8525.6, 55, 0.2),
                counts(8525.6, 55, 0.9), false},
        FedCase{"a count one edge higher", ProbeSetup::Figure::Value, {}, {}, counts(8525.6, 55, 0.2),
                counts(8526.6, 55, 0.2), true},
        FedCase{"a mixed count that moved by a tenth", ProbeSetup::Figure::Value, {}, {}, counts(8525.6, 55, 0.2),
                counts(8525.7, 55, 0.2), true}));

TEST(FedProbe, FiguresAreTheWindowsOwn) {
  TimingProbe p({"period", ProbeSetup::Source::Rise, "PIO0_2"}, kEarly, kLate);
  for (Ticks t : times(1000, 2'400'000, 25)) p.event(t);
  for (Ticks t : times(kLate.from, 2'400'002, 25)) p.event(t);
  const ProbeResult r = p.result();
  EXPECT_EQ(r.early.events, 25u);
  EXPECT_DOUBLE_EQ(r.early.mean, 2'400'000.0);
  EXPECT_DOUBLE_EQ(r.late.mean, 2'400'002.0);
  EXPECT_NEAR(r.ppm(), 2.0 / 2.4, 1e-9);
  EXPECT_EQ(r.text(), "period 0.010000000 s -> 0.010000008 s (+0.833 ppm, DRIFT)");
}

TEST(NumberAfter, ReadsTheNumberRightAfterTheLastMarker) {
  struct Case {
    const char* line;
    const char* marker;
    bool found;
    double value;
  } cases[] = {
      {"read 00 00 03 E8: 1000 edges", ": ", true, 1000},
      {"Leader ON:9020, OFF:4490", "Leader ON:", true, 9020},
      {"50 bursts in 51.623833ms, carrier 37.975 kHz", "bursts in ", true, 51.623833},
      {"Beat: -7", "Beat: ", true, -7},
      {"Beat: ---", "Beat: ", false, 0},
      {"HUM:55.0%, TMP:25.0*C", "TMP:", true, 25.0},
      {"X:   0, Y:   3", "Y:", true, 3},
      {"no number here", ": ", false, 0},
      {"Format: NEC", "Leader ON:", false, 0},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(numberAfter(c.line, c.marker, v), c.found) << c.line;
    if (c.found) EXPECT_DOUBLE_EQ(v, c.value) << c.line;
  }
}

// An image on its board with one probe, the early and late windows a few seconds apart, and
// perhaps a change of setting or of what is typed between them.
struct ImageCase {
  const char* board;
  ProbeSetup setup;
  TimeWindow early, late;
  const char* change;       // an assignment at `changeAt`, or ""
  Ticks changeAt;
  const char* earlyKeys;    // typed in each window, or ""
  const char* lateKeys;
  double earlyMean, lateMean;  // in ticks or the reading's unit, within 0.1 %
  bool drifts;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.board << (*c.change ? " with " : "") << c.change; }

class ProbedImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ProbedImage, SeesItsTimingChange) {
  const ImageCase& c = GetParam();
  Session s(BoardFile::load(boardFile(c.board)));
  bool faulted = false;
  s.onFault([&](size_t, const Cpu::FaultReport&) { faulted = true; });
  SessionProbes probes(s);
  probes.add(c.setup, c.early, c.late);
  if (*c.change) s.at(c.changeAt, c.change);
  s.powerOn();
  for (const auto& [w, keys] : {std::pair{c.early, c.earlyKeys}, std::pair{c.late, c.lateKeys}}) {
    if (!*keys) continue;
    for (Ticks t = w.from + millis(100); t < w.to; t += millis(200)) {
      s.runUntil(t);
      s.part<Terminal>("terminal").send(keys, t);
    }
  }
  s.runUntil(c.late.to);
  probes.finish(s.now());
  ASSERT_FALSE(faulted);
  const ProbeResult r = probes.results().at(0);
  EXPECT_EQ(r.drifted(), c.drifts) << r.text();
  EXPECT_NEAR(r.early.mean, c.earlyMean, c.earlyMean * 1e-3) << r.text();
  EXPECT_NEAR(r.late.mean, c.lateMean, c.lateMean * 1e-3) << r.text();
}

constexpr double kPerSecond = double(kTicksPerSecond);
const ProbeSetup kTone{"tone period", ProbeSetup::Source::Rise, "PIO0_0"};
const ProbeSetup kCount{"count", ProbeSetup::Source::Told, "reader", ProbeSetup::Figure::Value, ": ", millis(2), "edges"};
const ProbeSetup kEcho{"echo", ProbeSetup::Source::Burst, "PIO0_4", ProbeSetup::Figure::Value, "", millis(2)};
constexpr TimeWindow kToneEarly{millis(300), millis(1300)}, kToneLate{millis(1700), millis(2700)};
constexpr TimeWindow kCountEarly{seconds(1), seconds(4)}, kCountLate{seconds(5), seconds(8)};
constexpr TimeWindow kEchoEarly{millis(100), millis(1100)}, kEchoLate{millis(1200), millis(2200)};

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbedImage,
    ::testing::Values(
        // The switches select the tone: 1 kHz with none closed, 6 kHz with PIO0_2 and PIO0_4.
        ImageCase{"tonenode", kTone, kToneEarly, kToneLate, "", 0, "", "", kPerSecond / 1000, kPerSecond / 1000, false},
        ImageCase{"tonenode", kTone, kToneEarly, kToneLate, "switches=0101", millis(1400), "", "", kPerSecond / 1000,
                  kPerSecond / 6000, true},
        // The counter's reading over its one-second gate follows the signal's frequency.
        ImageCase{"cyclenode", kCount, kCountEarly, kCountLate, "", 0, "", "", 1000, 1000, false},
        ImageCase{"cyclenode", kCount, kCountEarly, kCountLate, "freq=2kHz", seconds(4), "", "", 1000, 2000, true},
        // The echo of a key from its start bit to its last edge: 'U' (01010101) ends with the
        // stop bit, 9 bits at 9600 baud; 0x80 rises into its last data bit, 8 bits.
        ImageCase{"serialdemo", kEcho, kEchoEarly, kEchoLate, "", 0, "U", "U", kPerSecond * 9 / 9600,
                  kPerSecond * 9 / 9600, false},
        ImageCase{"serialdemo", kEcho, kEchoEarly, kEchoLate, "", 0, "U", "\x80", kPerSecond * 9 / 9600,
                  kPerSecond * 8 / 9600, true}));

}  // namespace
}  // namespace lpcsim
