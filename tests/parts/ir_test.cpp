// The IR parts as a person on the bench sees them: a receiver module's output against the light
// it is shown (delays, the least burst, the band-pass), a remote's frames, the meters' readings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "base/net.h"
#include "base/scheduler.h"
#include "parts/carriermeter.h"
#include "parts/ir.h"
#include "parts/servometer.h"

namespace lpcsim {
namespace {

// A receiver on its own output net, with a hand-held emitter flashing into the air.
struct IrBench : ::testing::Test {
  Scheduler sched;
  Net light{"air"};
  IrAir air{light};
  Net out{"PIO0_2"};
  IrReceiver rx{"receiver", out, light, sched};
  int lamp = air.addEmitter(1.0, "lamp");
  struct Edge {
    Ticks when;
    bool high;
  };
  std::vector<Edge> edges;

  void SetUp() override {
    out.onChange([this](Ticks w, bool l) { edges.push_back({w, l}); });
  }
  // `cycles` flashes of a carrier of `hz` (duty 1/3) from `start`; returns the last flash's end.
  Ticks burst(Ticks start, double hz, unsigned cycles) {
    const double p = double(kTicksPerSecond) / hz;
    Ticks off = start;
    for (unsigned k = 0; k < cycles; ++k) {
      const Ticks on = start + Ticks(std::llround(k * p));
      off = start + Ticks(std::llround(k * p + p / 3));
      sched.runDue(on);
      air.emit(lamp, true, on);
      sched.runDue(off);
      air.emit(lamp, false, off);
    }
    return off;
  }
  void settle(Ticks t) { sched.runDue(t); }
};

TEST_F(IrBench, OutputFollowsABurstWithTheModulesDelays) {
  EXPECT_TRUE(out.level()) << "idle output is pulled up";
  const double p = double(kTicksPerSecond) / 38000;
  const Ticks end = burst(millis(1), 38000, 23);  // about 600 us of carrier
  settle(millis(3));
  ASSERT_EQ(edges.size(), 2u);
  // Low after ten carrier periods (about 263 us), high again 300 us after the last flash.
  EXPECT_FALSE(edges[0].high);
  EXPECT_EQ(edges[0].when, millis(1) + Ticks(std::llround(10 * p)));
  EXPECT_TRUE(edges[1].high);
  EXPECT_EQ(edges[1].when, end + micros(300));
  const double markUs = double(edges[1].when - edges[0].when) / kTicksPerUs;
  const double lightUs = double(end - millis(1)) / kTicksPerUs;
  EXPECT_NEAR(markUs - lightUs, 37, 2) << "the mark comes out longer than the light";
}

TEST_F(IrBench, BurstsShorterThanTenCyclesAndFarOffCentreGiveNothing) {
  struct Case {
    double hz;
    unsigned cycles;
    bool mark;
    unsigned fallFrom, fallTo;  // the flashes at which the output may fall
  } cases[] = {
      {38000, 9, false, 0, 0},    {38000, 10, false, 0, 0}, {38000, 11, true, 10, 10},
      {34200, 30, true, 15, 20},  // 10 % low: about half the response, nearly twice the cycles
      {41800, 30, true, 15, 20},  {32300, 60, false, 0, 0},  // 15 % low: below the threshold
      {56000, 60, false, 0, 0},
  };
  Ticks t = millis(1);
  for (const Case& c : cases) {
    edges.clear();
    burst(t, c.hz, c.cycles);
    settle(t + millis(5));
    if (!c.mark) {
      EXPECT_TRUE(edges.empty()) << c.hz << " Hz x " << c.cycles;
    } else {
      ASSERT_EQ(edges.size(), 2u) << c.hz << " Hz x " << c.cycles;
      const double p = double(kTicksPerSecond) / c.hz;
      const double flash = double(edges[0].when - t) / p;
      EXPECT_GE(flash, c.fallFrom - 0.01) << c.hz;
      EXPECT_LE(flash, c.fallTo + 0.01) << c.hz;
    }
    t += millis(10);
  }
  EXPECT_NEAR(rx.response(34200, 1.0), 0.5, 0.02);
  EXPECT_NEAR(rx.response(41800, 1.0), 0.5, 0.05);
}

TEST_F(IrBench, AGapShorterThanTheReleaseContinuesTheMark) {
  const Ticks end1 = burst(millis(1), 38000, 20);
  burst(end1 + micros(200), 38000, 20);  // back before the output rose
  settle(millis(4));
  ASSERT_EQ(edges.size(), 2u) << "one mark";
  edges.clear();
  const Ticks end2 = burst(millis(10), 38000, 20);
  burst(end2 + micros(500), 38000, 20);
  settle(millis(14));
  EXPECT_EQ(edges.size(), 4u) << "two marks";
}

TEST_F(IrBench, ACarrierThatNeverStopsIsShutOutByTheGainControl) {
  // A stuck LED: 120 ms of carrier, then after a pause a burst of a frame's size.
  const Ticks end = burst(millis(1), 38000, 4560);
  settle(end + millis(1));
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_NEAR(double(edges[1].when - edges[0].when) / kTicksPerMs, 40, 0.1) << "low for the hold, then high";
  EXPECT_TRUE(out.level());
  burst(end + millis(2), 38000, 23);
  settle(end + millis(4));
  EXPECT_EQ(edges.size(), 4u) << "the next burst is a mark again";
}

TEST_F(IrBench, EmittersAtOnceShowTheirMeanStrengthAndTheRoomGoesDarkAfter) {
  IrAir other(light);  // another part's handle on the same room
  const int weak = other.addEmitter(0.3, "weak");
  other.emit(weak, true, 10);
  EXPECT_NEAR(air.strength(), 0.3, 1e-6);
  air.emit(lamp, true, 20);
  EXPECT_NEAR(air.strength(), 0.65, 1e-6);
  air.emit(lamp, false, 30);
  EXPECT_NEAR(other.strength(), 0.3, 1e-6);
  other.emit(weak, false, 40);
  EXPECT_FALSE(air.lit());
  EXPECT_FALSE(other.lit());
}

// Marks and spaces of the receiver's output, in microseconds.
struct Pulses {
  std::vector<double> marks, spaces;
};
Pulses pulsesOf(const std::vector<IrBench::Edge>& edges) {
  Pulses p;
  for (size_t i = 1; i < edges.size(); ++i) {
    const double us = double(edges[i].when - edges[i - 1].when) / kTicksPerUs;
    (edges[i - 1].high ? p.spaces : p.marks).push_back(us);
  }
  return p;
}

TEST_F(IrBench, ARemotesNecFrameComesOutOfTheReceiverAsItsBytes) {
  IrRemote remote("remote", light, sched);
  remote.send(millis(1), "NEC:00FF30CF");
  settle(millis(100));
  const Pulses p = pulsesOf(edges);
  ASSERT_EQ(p.marks.size(), 34u) << "leader, 32 bits, closing mark";
  EXPECT_NEAR(p.marks[0], 9000 + 37, 40);
  EXPECT_NEAR(p.spaces[0], 4500 - 37, 40);
  std::vector<uint8_t> bytes(4);
  for (size_t i = 0; i < 32; ++i) {
    EXPECT_NEAR(p.marks[i + 1], 562.5 + 20, 40) << i;
    const bool one = p.spaces[i + 1] > 2 * p.marks[i + 1];
    EXPECT_NEAR(p.spaces[i + 1], (one ? 1687.5 : 562.5) - 20, 40) << i;
    bytes[i / 8] = uint8_t(bytes[i / 8] << 1 | one);
  }
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0xFF, 0x30, 0xCF}));
}

TEST(IrRemote, FramesFromText) {
  const Ticks T = micros(1) * 5625 / 10;
  auto nec = IrRemote::pulsesOf("nec:80*3");
  // Frame: leader, 8 bits, closing mark; then two repeat codes (16 T, 4 T, a mark) 108 ms apart.
  ASSERT_EQ(nec.size(), 10u + 2 + 2);
  EXPECT_EQ(nec[0].mark, 16 * T);
  EXPECT_EQ(nec[1].space, 3 * T) << "bit 7 of 0x80 first";
  EXPECT_EQ(nec[2].space, T);
  EXPECT_EQ(nec[10].mark, 16 * T);
  EXPECT_EQ(nec[10].space, 4 * T);
  Ticks start = 0, second = 0;
  for (size_t i = 0; i < 10; ++i) second += nec[i].mark + nec[i].space;
  EXPECT_EQ(second - start, millis(108));

  auto ieha = IrRemote::pulsesOf("IEHA:01/02");
  ASSERT_EQ(ieha.size(), 20u);
  EXPECT_EQ(ieha[0].mark, 8 * micros(432));
  EXPECT_EQ(ieha[0].space, 4 * micros(432));
  EXPECT_EQ(ieha[9].space, millis(20)) << "the second frame 20 ms after the closing mark";
  EXPECT_EQ(ieha[10].mark, 8 * micros(432));

  for (const char* bad : {"", "NEC", "RC5:00", "NEC:0", "NEC:0G", "NEC:00*0", "NEC:00*x", "NEC:/00"})
    EXPECT_THROW(IrRemote::pulsesOf(bad), std::invalid_argument) << bad;
}

TEST(IrRemote, JitterMovesEdgesByAFewMicrosecondsAndRepeatsWithItsSeed) {
  auto run = [](uint32_t seed) {
    Scheduler sched;
    Net light{"air"};
    IrAir air{light};
    std::vector<Ticks> ons;
    bool was = false;
    air.watch([&](Ticks w, bool lit, double) {
      if (lit && !was) ons.push_back(w);
      was = lit;
    });
    IrRemote::Params p;
    p.seed = seed;
    IrRemote remote("remote", light, sched, p);
    remote.sendPulses(0, {{micros(500), micros(500)}, {micros(500), micros(500)}, {micros(500), 0}});
    sched.runDue(millis(5));
    return ons;
  };
  const auto a = run(1), b = run(1), c = run(2);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  ASSERT_EQ(a.size(), 3u * 19);  // 500 us of 38 kHz is 19 cycles
  // The second mark starts about 1 ms after the first, within the jitter of two lengths and a
  // carrier cycle's rounding.
  EXPECT_NEAR(double(a[19] - a[0]) / kTicksPerUs, 1000, 20 + 27);
}

TEST(CarrierMeter, ReadsFrequencyDutyAndBursts) {
  Scheduler sched;
  Net led{"PIO0_0"};
  const auto id = led.attach("sct");
  CarrierMeter meter("carrier", led, sched);
  // Two bursts of a 789-clock period at 30 MHz (high 395 clocks), 1 ms apart.
  const Ticks period = 790 * 8, high = 395 * 8;
  Ticks t = millis(1);
  for (int b = 0; b < 2; ++b) {
    for (int k = 0; k < 20; ++k) {
      led.drive(id, Drive::high(), t + k * period);
      led.drive(id, Drive::low(), t + k * period + high);
    }
    t += millis(2);
  }
  ASSERT_EQ(meter.bursts().size(), 2u);
  EXPECT_NEAR(meter.hz(), 30e6 / 790, 1e-6);
  EXPECT_NEAR(meter.duty(), 395.0 / 790, 1e-9);
  EXPECT_EQ(meter.bursts()[0].cycles, 20u);
  EXPECT_EQ(meter.bursts()[0].length(), 19 * period + high);
  EXPECT_EQ(meter.spaceBefore(1), millis(2) - (19 * period + high));
}

// A meter on a drive net fed burst by burst, with what it tells.
struct MeterBench {
  Scheduler sched;
  Net led{"PIO0_0"};
  Net::DriverId id = led.attach("sct");
  CarrierMeter meter{"carrier", led, sched};
  std::vector<std::string> told;
  MeterBench() {
    meter.setObserver([this](Ticks, const std::string& s) { told.push_back(s); });
  }
  // `cycles` periods of `period` ticks, high for `high`, from `start`; returns the last fall.
  Ticks burst(Ticks start, Ticks period, Ticks high, unsigned cycles) {
    for (unsigned k = 0; k < cycles; ++k) {
      sched.runDue(start + k * period);
      led.drive(id, Drive::high(), start + k * period);
      led.drive(id, Drive::low(), start + k * period + high);
    }
    return start + (cycles - 1) * period + high;
  }
};

TEST(CarrierMeter, ALongRunKeepsTheLatestBurstsAndMeasuresThemAll) {
  // Trains of 50 bursts of 10 cycles 1 ms apart, 40 ms between trains: the first half of the
  // trains on a 790-clock carrier, the rest on 632 clocks, each high for half of 790 clocks.
  MeterBench m;
  const Ticks slow = 790 * 8, fast = 632 * 8, high = 395 * 8;
  const unsigned trains = 2 * (CarrierMeter::kKept / 50 + 1);
  Ticks t = millis(1);
  uint64_t expected = 0;
  std::vector<uint64_t> trainAt;  // the number of each train's first burst
  for (unsigned n = 0; n < trains; ++n) {
    trainAt.push_back(m.meter.burstCount());
    const Ticks start = t;
    for (unsigned k = 0; k < 50; ++k) t = m.burst(start + millis(k), n < trains / 2 ? slow : fast, high, 10);
    expected += 50;
    ASSERT_EQ(m.meter.burstCount(), expected);
    ASSERT_LE(m.meter.bursts().size(), CarrierMeter::kKept);
    const auto since = m.meter.burstsSince(trainAt[n]);
    ASSERT_EQ(since.size(), 50u) << "train " << n;
    EXPECT_EQ(since.front().start, start);
    t += millis(40);
  }
  m.sched.runDue(t);
  EXPECT_GE(m.meter.bursts().size(), CarrierMeter::kKept / 2);
  EXPECT_GT(m.meter.firstKept(), 0u) << "bursts were forgotten";
  EXPECT_EQ(m.meter.firstKept() + m.meter.bursts().size(), m.meter.burstCount());
  // The carrier and duty are those of every burst: half the periods at each carrier.
  EXPECT_NEAR(m.meter.hz(), 2.0 * double(kTicksPerSecond) / double(slow + fast), 1e-6);
  EXPECT_NEAR(m.meter.duty(), 2.0 * double(high) / double(slow + fast), 1e-9);
  // Each train told once, whole.
  ASSERT_EQ(m.told.size(), trains);
  EXPECT_EQ(m.told.front(), "50 bursts in " + formatTime(millis(49) + 9 * slow + high) +
                                ", carrier 37.975 kHz, duty 50.0%, first burst " + formatTime(9 * slow + high));
  EXPECT_EQ(m.told.back(), "50 bursts in " + formatTime(millis(49) + 9 * fast + high) +
                               ", carrier 47.468 kHz, duty 62.5%, first burst " + formatTime(9 * fast + high));
}

TEST(CarrierMeter, AnEndlessTrainIsToldWholeWhenItEnds) {
  // Bursts 500 us apart that never pause for the train's end: a first one of 20 cycles, then
  // bursts of 5, the first half of them on a 790-clock carrier, the rest on 632 clocks.
  MeterBench m;
  const Ticks slow = 790 * 8, fast = 632 * 8, high = 395 * 8;
  const Ticks first = m.burst(millis(1), slow, high, 20) - millis(1);
  const unsigned n = CarrierMeter::kKept * 2 + 100;
  Ticks t = millis(2), last = 0;
  for (unsigned k = 1; k < n; ++k, t += micros(500)) last = m.burst(t, k < n / 2 ? slow : fast, high, 5);
  m.sched.runDue(last + millis(30));
  // 19 + 4 (n - 1) periods, n / 2 - 1 bursts of 4 on the slow carrier after the first.
  const double slowPeriods = 19 + 4.0 * (n / 2 - 1), fastPeriods = 4.0 * (n - n / 2);
  const double hz = double(kTicksPerSecond) * (slowPeriods + fastPeriods) /
                    (slowPeriods * double(slow) + fastPeriods * double(fast));
  const double duty = double(high) * (slowPeriods + fastPeriods + n) /
                      ((slowPeriods + n / 2) * double(slow) + (fastPeriods + n - n / 2) * double(fast));
  char expected[160];
  std::snprintf(expected, sizeof expected, "%u bursts in %s, carrier %.3f kHz, duty %.1f%%, first burst %s", n,
                formatTime(last - millis(1)).c_str(), hz / 1000, 100 * duty, formatTime(first).c_str());
  ASSERT_EQ(m.told.size(), 1u);
  EXPECT_EQ(m.told[0], expected);
  EXPECT_EQ(m.meter.burstCount(), n);
  EXPECT_LE(m.meter.bursts().size(), CarrierMeter::kKept);
}

TEST(ServoMeter, ReadsWidthAndPeriodOfAnOpenDrainLine) {
  Scheduler sched;
  Net line{"PIO0_3"};
  const auto od = line.attach("pin");
  line.drive(od, Drive::low(), 0);
  ServoMeter servo("servo", line, sched);
  std::vector<std::string> told;
  servo.setObserver([&](Ticks, const std::string& s) { told.push_back(s); });
  line.drive(od, Drive::low(), 0);
  for (int i = 0; i < 5; ++i) {
    const Ticks rise = millis(20) * (i + 1);
    sched.runDue(rise);
    line.drive(od, Drive::off(), rise);  // released: the pull-up lifts the line
    line.drive(od, Drive::low(), rise + micros(i < 2 ? 1500 : 1600));
  }
  EXPECT_DOUBLE_EQ(servo.widthUs(), 1600);
  EXPECT_DOUBLE_EQ(servo.periodMs(), 20);
  EXPECT_EQ(servo.widthsUs(0, millis(50)), (std::vector<double>{1500, 1500}));
  EXPECT_EQ(told, (std::vector<std::string>{"pulse 1500.0 us every 20.00 ms", "pulse 1600.0 us every 20.00 ms"}));
}

}  // namespace
}  // namespace lpcsim
