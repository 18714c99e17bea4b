// sonarnode on its board (the transducer pair on PIO0_2/PIO0_3, the receiver into PIO0_0, the
// reader on the bus): the 40 kHz push-pull burst, the distance of the echo in the window high
// byte first, -1 without an echo, -2 without a signal after the blanking, the ladder threshold
// set by a plain write (bits 7..6 ignored) and not by a combined transfer, 0 before the first
// measurement.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "images/bus_transfer.h"
#include "images/image_board.h"
#include "images/stack_log.h"
#include "parts/i2cmaster.h"
#include "parts/nodereader.h"
#include "parts/ultrasonic.h"

namespace lpcsim::testing {
namespace {

constexpr uint32_t kLad = 0x40024004;        // comparator ladder register
constexpr uint32_t kMrt2Timer = 0x40004024;  // MRT channel 2 TIMER

class SonarNode : public ::testing::Test {
 protected:
  SonarNode()
      : b(imagePath("sonarnode")),
        bus(b.part<I2cBus>("i2c")),
        sonar(b.part<Ultrasonic>("sonar")),
        reader(b.part<NodeReader>("reader")),
        master(b.board->add<I2cMaster>("master", bus)) {
    master.setStuckTimeout(millis(2));
    p.rangeMm = 17000;
    // A detector that answers within a microsecond, so that the echo's time is the reading's.
    p.soundSpeed = 340;
    p.echoRise = micros(1) / 10;
    p.step = micros(1);
    sonar.setParams(p);
  }
  void setDistance(double mm) {
    p.distanceMm = mm;
    sonar.setParams(p);
  }
  // Runs into the next burst and places the target so that the comparator falls `ms` after the
  // measurement started: the start read back from MRT channel 2, the node's own stopwatch
  // (3,000,000 clocks of 8 ticks each, counting down).
  void echoAfter(double ms) {
    ASSERT_TRUE(b.board->runUntil([this] { return sonar.radiating(); }, b.board->now() + seconds(2)));
    const Ticks start = b.board->now() - (3'000'000 - Ticks(b.read(kMrt2Timer, 4))) * 8;
    const Ticks fall = start + Ticks(ms * double(kTicksPerMs));
    const double flight = double(fall - p.step - sonar.driveStart()) / double(kTicksPerSecond);
    sonar.setDistanceMm(flight * p.soundSpeed / 2 * 1000);
  }
  I2cOutcome at(Ticks when, const I2cTransfer& t, std::string* seen = nullptr) {
    const I2cOutcome out = transferAt(b, bus, master, when, t, seen);
    b.runFor(micros(20));  // the node's completion callback after the STOP
    return out;
  }
  int16_t window() { return int16_t(b.byte("i2csTxBuf", 0) << 8 | b.byte("i2csTxBuf", 1)); }

  ImageBoard b;
  I2cBus& bus;
  Ultrasonic& sonar;
  NodeReader& reader;
  I2cMaster& master;
  Ultrasonic::Params p;
};

TEST_F(SonarNode, EchoFiveMillisecondsAfterTheBurstStartReads850) {
  setDistance(850);
  b.boot();
  std::string seen;
  // Before the first measurement is stored the window reads 0.
  EXPECT_EQ(at(b.board->now() + micros(200), I2cTransfer::readFrom(0x29, 2), &seen).data,
            (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(seen, "S 29+R A 00 A 00 N P");
  echoAfter(5.0);
  b.runUntil(millis(20));
  ASSERT_EQ(sonar.bursts(), 1u) << "one burst that makes the transducer radiate";
  // 320 us of 40 kHz (12.8 periods), and the wake-up from the sleep that times it.
  EXPECT_GE(sonar.burstEnd() - sonar.burstStart(), micros(300));
  EXPECT_LE(sonar.burstEnd() - sonar.burstStart(), micros(345));
  EXPECT_EQ(window(), 850);
  EXPECT_EQ(at(millis(500), I2cTransfer::readFrom(0x29, 2), &seen).data, (std::vector<uint8_t>{0x03, 0x52}));
  EXPECT_EQ(seen, "S 29+R A 03 A 52 N P");
  // Once a second a new measurement and burst, the target where it was (850 mm at 340 m/s
  // lies 5 ms away from the first drive edge).
  b.runUntil(millis(3500));
  EXPECT_EQ(sonar.bursts(), 4u);
  ASSERT_EQ(reader.readings().size(), 3u);
  for (const NodeReader::Reading& r : reader.readings()) {
    ASSERT_EQ(r.bytes.size(), 2u);
    const int d = r.bytes[0] << 8 | r.bytes[1];
    EXPECT_GE(d, 850);
    EXPECT_LE(d, 860);
  }
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "sonarnode");
}

TEST_F(SonarNode, BurstIsFortyKilohertzPushPullOnPio02AndPio03OnceASecond) {
  struct Edge {
    Ticks when;
    int pin;
    bool high;
  };
  std::vector<Edge> edges;
  b.board->net("PIO0_2").onChange([&](Ticks w, bool l) { edges.push_back({w, 2, l}); });
  b.board->net("PIO0_3").onChange([&](Ticks w, bool l) { edges.push_back({w, 3, l}); });
  b.boot();
  b.runUntil(millis(50));
  // The set-up takes both pins from their pull-ups to the SCT's low outputs.
  ASSERT_GE(edges.size(), 2u);
  EXPECT_FALSE(edges[0].high);
  EXPECT_FALSE(edges[1].high);
  edges.erase(edges.begin(), edges.begin() + 2);
  ASSERT_GE(edges.size(), 20u);
  EXPECT_EQ(edges[0].pin, 3);
  EXPECT_TRUE(edges[0].high);
  // Anti-phase: wherever one output rises the other falls at the same moment (after the first
  // half period, in which output 1 alone rises), and the rises of one output are one period of
  // 751 clocks apart (match 0 = 750 as the counter's limit).
  std::vector<Ticks> rises2;
  for (size_t i = 1; i + 1 < edges.size(); i += 2) {
    const Edge& x = edges[i];
    const Edge& y = edges[i + 1];
    EXPECT_EQ(x.when, y.when) << "edge " << i;
    EXPECT_NE(x.pin, y.pin);
    EXPECT_NE(x.high, y.high);
    if (x.pin == 2 && x.high) rises2.push_back(x.when);
    if (y.pin == 2 && y.high) rises2.push_back(y.when);
  }
  ASSERT_GE(rises2.size(), 10u);
  for (size_t i = 1; i < rises2.size(); ++i) EXPECT_EQ(rises2[i] - rises2[i - 1], Ticks(751 * 8));
  const Ticks length = edges.back().when - edges.front().when;
  EXPECT_GE(length, micros(300));
  EXPECT_LE(length, micros(345));
  // The next burst a second (plus the measurement) later.
  const size_t first = edges.size();
  b.runUntil(millis(1100));
  ASSERT_GT(edges.size(), first);
  const Ticks gap = edges[first].when - edges.front().when;
  EXPECT_GT(gap, seconds(1));
  EXPECT_LT(gap, seconds(1) + millis(10));
}

// What the pins and the bus cannot show of the set-up: the SCT's conflict resolution (events 0
// and 1 never fall together, so no burst depends on it), its counter cleared after a burst (the
// outputs keep their last levels, so the next burst's first edges carry no trace of where the
// count stood), the comparator's 10 mV of hysteresis (the simulated echo crosses the threshold
// cleanly) and the ladder's step before any write. The transmitter's matches, events and
// outputs show in the burst at the pins above, the comparator's inputs in the distances read
// below.
TEST_F(SonarNode, BetweenBurstsTheCounterIsClearedAndTheSetUpKeepsWhatNoPinShows) {
  setDistance(850);
  b.boot();
  b.runUntil(millis(500));
  EXPECT_EQ(b.read(0x50004058, 4) & 0x3, 1u) << "RES: output 0 set on a conflict";
  EXPECT_EQ(b.read(0x50004040, 4), 0u) << "COUNT: cleared after the burst";
  EXPECT_EQ(b.read(0x40024000, 4) & 0x06000000, 0x04000000u) << "CMP CTRL: 10 mV hysteresis";
  EXPECT_EQ(b.read(0x40024004, 4), (15u << 1) | 1) << "LAD: step 15 of the supply before any write";
}

TEST_F(SonarNode, ReadingFollowsTheDistance) {
  struct Case {
    double ms;
    int mm;
  };
  // The reading is the elapsed time from the burst start times 170 mm/ms, truncated.
  const Case cases[] = {{0.5, 85}, {2.5, 425}, {11.765, 2000}, {58.8, 9996}, {99.9, 16983}};
  b.boot();
  for (const Case& c : cases) {
    echoAfter(c.ms);
    b.runUntil(b.board->now() + millis(101));
    EXPECT_EQ(window(), c.mm) << c.ms << " ms";
  }
}

TEST_F(SonarNode, NoEchoWithinTheWindowReadsMinusOne) {
  setDistance(p.rangeMm + 1000);
  b.boot();
  b.runUntil(millis(99));
  EXPECT_EQ(window(), 0) << "still waiting for the echo";
  b.runUntil(millis(110));
  EXPECT_EQ(window(), -1);
  std::string seen;
  at(millis(200), I2cTransfer::readFrom(0x29, 2), &seen);
  EXPECT_EQ(seen, "S 29+R A FF A FF N P");
}

TEST_F(SonarNode, NoSignalAfterTheBlankingReadsMinusTwo) {
  // A transducer that rings for long: the comparator is already 0 when the blanking ends.
  p.ringTau = micros(100);
  setDistance(850);
  b.boot();
  b.runUntil(millis(2));
  EXPECT_EQ(window(), -2) << "stored right after the blanking";
  // A threshold below the receiver's idle level does the same.
  p.ringTau = micros(10);
  sonar.setParams(p);
  EXPECT_TRUE(at(millis(500), I2cTransfer::writeTo(0x29, {5})).ok());  // 5/31 of 3.3 V < 1 V idle
  b.runUntil(millis(1005) + millis(5));
  EXPECT_EQ(window(), -2);
  std::string seen;
  at(millis(1500), I2cTransfer::readFrom(0x29, 2), &seen);
  EXPECT_EQ(seen, "S 29+R A FF A FE N P");
}

TEST_F(SonarNode, PlainWriteSetsTheLadderStepIgnoringBits7And6) {
  b.boot();
  b.runUntil(millis(10));
  EXPECT_EQ(b.read(kLad, 4), (15u << 1) | 1) << "step 15, supply reference, enabled";
  struct Case {
    uint8_t written;
    uint32_t lad;
  };
  const Case cases[] = {{20, (20u << 1) | 1},
                        {0x8F, (15u << 1) | 1},          // bits 7..6 ignored
                        {0xFF, (31u << 1) | 0x40 | 1},   // bit 5: the VDDCMP reference
                        {0x00, 1}};
  Ticks t = millis(100);
  for (const Case& c : cases) {
    std::string seen;
    EXPECT_TRUE(at(t, I2cTransfer::writeTo(0x29, {c.written}), &seen).ok());
    char expect[32];
    std::snprintf(expect, sizeof expect, "S 29+W A %02X A P", c.written);
    EXPECT_EQ(seen, expect);
    EXPECT_EQ(b.read(kLad, 4), c.lad) << "written " << int(c.written);
    t += millis(50);
  }
  // A second byte is not acknowledged, and the first is taken over.
  std::string seen;
  at(t, I2cTransfer::writeTo(0x29, {18, 19}), &seen);
  EXPECT_EQ(seen, "S 29+W A 12 A 13 N P");
  EXPECT_EQ(b.read(kLad, 4), (18u << 1) | 1);
}

TEST_F(SonarNode, CombinedTransferIsNotAWrite) {
  b.boot();
  echoAfter(5.0);
  b.runUntil(millis(20));
  std::string seen;
  const I2cOutcome o = at(millis(100), I2cTransfer::writeRead(0x29, {20}, 2), &seen);
  EXPECT_EQ(o.data, (std::vector<uint8_t>{0x03, 0x52}));
  EXPECT_EQ(seen, "S 29+W A 14 A Sr 29+R A 03 A 52 N P");
  b.runUntil(millis(110));
  EXPECT_EQ(b.read(kLad, 4), (15u << 1) | 1) << "threshold unchanged";
}

}  // namespace
}  // namespace lpcsim::testing
