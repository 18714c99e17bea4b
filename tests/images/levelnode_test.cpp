// levelnode: the window's low time of the comparator output, read high byte first. On a bench
// whose PIO0_0 is a square wave locked to the window: 1597 at half duty, full scale with the
// input above the threshold throughout, 0 below it, and no disturbance when the high-time
// counter wraps past 65535. On its own board, through the delta-sigma network, the value
// follows the input voltage as the network's current balance gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "images/image_board.h"
#include "images/stack_log.h"
#include "parts/rcnetwork.h"
#include "parts/i2cmaster.h"
#include "parts/nodereader.h"
#include "parts/signalsource.h"

namespace lpcsim::testing {
namespace {

constexpr Ticks kWindow = 3194 * 12 * 8;  // prescaled clocks * prescale * ticks per clock
constexpr uint32_t kSctCountL = 0x50004040;

I2cOutcome transfer(ImageBoard& b, I2cMaster& master, I2cBus& bus, Ticks when, const I2cTransfer& t,
                    std::string* seen = nullptr) {
  b.runUntil(when);
  const uint64_t from = bus.recordCount();
  master.run(t, b.board->now());
  EXPECT_TRUE(b.board->runUntil([&] { return !master.busy(); }, b.board->now() + millis(40))) << "transfer did not end";
  if (seen) *seen = i2cSummary(bus.recordsSince(from));
  return master.outcome();
}

// The bare chip with a square wave on PIO0_0 (0 V or 3.3 V around the 1.6 V threshold) whose
// period is one window, and a master on the bus (SDA PIO0_4, SCL PIO0_1).
class LevelBench : public ::testing::Test {
 protected:
  LevelBench()
      : b(imagePath("levelnode"), "bare"),
        bus(b.board->add<I2cBus>(*b.board, "i2c")),
        master(b.board->add<I2cMaster>("master", bus)) {
    bus.attach(b.chip(), 4, 1);
    master.setStuckTimeout(millis(2));
  }
  void wave(double pinHighDuty) {
    SignalSource::Params p;
    p.hz = double(kTicksPerSecond) / double(kWindow);
    p.duty = pinHighDuty;
    b.board->add<SignalSource>("wave", b.board->net("PIO0_0"), b.board->scheduler(), p);
  }
  void level(bool high) {
    Net& n = b.board->net("PIO0_0");
    n.drive(n.attach("input"), high ? Drive::high() : Drive::low(), 0);
  }
  uint16_t value() { return uint16_t(b.byte("i2csTxBuf", 0) << 8 | b.byte("i2csTxBuf", 1)); }

  ImageBoard b;
  I2cBus& bus;
  I2cMaster& master;
};

TEST_F(LevelBench, HalfDutyReads1597EveryWindowAcrossTheCounterWrap) {
  wave(0.5);
  b.boot();
  EXPECT_EQ(value(), 0) << "nothing before the first window has ended";
  b.runUntil(millis(3));
  // Over 120 windows the high-time counter (1597 a window) wraps past 65535 twice.
  std::vector<uint16_t> values;
  uint32_t lastCount = 0;
  int wraps = 0;
  for (int i = 0; i < 120; ++i) {
    b.runFor(kWindow);
    values.push_back(value());
    const uint32_t count = b.read(kSctCountL, 2);
    if (count < lastCount) ++wraps;
    lastCount = count;
  }
  EXPECT_GE(wraps, 2);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], 1597) << "window " << i;
  std::string seen;
  EXPECT_EQ(transfer(b, master, bus, b.board->now(), I2cTransfer::readFrom(0x25, 2), &seen).data,
            (std::vector<uint8_t>{0x06, 0x3D}));
  EXPECT_EQ(seen, "S 25+R A 06 A 3D N P");
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "levelnode");
}

// What the pins and the bus cannot show of the set-up: the comparator powered with its register
// clock off again (its registers, like the switch matrix's, read 0 from here on), and the SCT's
// clock on. The split counters, their prescale and their three events show in the values read
// and the feedback pin in the tests around this one.
TEST_F(LevelBench, SetUpLeavesTheComparatorPoweredWithItsRegisterClockOff) {
  level(false);
  b.boot();
  b.runUntil(millis(5));
  EXPECT_EQ(b.read(0x40048080, 4) & (1u << 19), 0u) << "SYSAHBCLKCTRL: comparator register clock off";
  EXPECT_EQ(b.read(0x40048080, 4) & (1u << 8), 1u << 8) << "SYSAHBCLKCTRL: SCT clocked";
  EXPECT_EQ(b.read(0x40048238, 4) & (1u << 15), 0u) << "PDRUNCFG: comparator powered";
}

TEST_F(LevelBench, InputAboveTheThresholdThroughoutIsFullScale) {
  level(true);
  b.boot();
  b.runUntil(millis(10));
  EXPECT_EQ(value(), 3194);
  std::string seen;
  transfer(b, master, bus, millis(20), I2cTransfer::readFrom(0x25, 2), &seen);
  EXPECT_EQ(seen, "S 25+R A 0C A 7A N P");
}

TEST_F(LevelBench, FirstValueCountsOnlyFromTheCounterStart) {
  level(false);  // the comparator output high as soon as the comparator is set up
  b.boot();
  // The window counter runs from the SCT set-up; the high-time counter only from the
  // comparator output's first rise, which the comparator set-up makes later in that window.
  ASSERT_TRUE(b.board->runUntil([this] { return value() != 0; }, millis(5)));
  const uint16_t first = value();
  EXPECT_GT(first, 0);
  EXPECT_LT(first, 3194);
  b.runFor(kWindow);
  EXPECT_EQ(value(), 0) << "a whole window high from the second on";
}

TEST_F(LevelBench, InputBelowTheThresholdThroughoutIsZeroAcrossTheWrap) {
  level(false);
  b.boot();
  // The counter runs all the time: it wraps every 65536 / 3194 = 20.5 windows.
  for (Ticks t = millis(5); t < millis(80); t += kWindow) {
    b.runUntil(t);
    ASSERT_EQ(value(), 0) << "at " << formatTime(t);
  }
}

TEST_F(LevelBench, FeedbackPinCopiesTheComparatorOutput) {
  wave(0.5);
  std::vector<std::pair<Ticks, bool>> acmp, feedback;
  b.board->net("PIO0_3").onChange([&](Ticks w, bool l) { acmp.push_back({w, l}); });
  b.board->net("PIO0_2").onChange([&](Ticks w, bool l) { feedback.push_back({w, l}); });
  b.boot();
  b.runUntil(millis(20));
  // Comparator output (ACMP_O on PIO0_3) high while the input is low, and CTOUT_0 on PIO0_2
  // following it a few clocks later through CTIN_0 and events 1 and 2.
  std::vector<std::pair<Ticks, bool>> a, f;
  for (auto& e : acmp) if (e.first > millis(2)) a.push_back(e);
  for (auto& e : feedback) if (e.first > millis(2)) f.push_back(e);
  ASSERT_GE(a.size(), 20u);
  ASSERT_EQ(a.size(), f.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].second, f[i].second);
    EXPECT_GT(f[i].first, a[i].first);
    EXPECT_LT(f[i].first - a[i].first, micros(1)) << "change " << i;
  }
  for (size_t i = 1; i < a.size(); ++i) EXPECT_EQ(a[i].first - a[i - 1].first, kWindow / 2);
}

TEST_F(LevelBench, WriteIsRefusedAndChangesNothing) {
  wave(0.5);
  b.boot();
  b.runUntil(millis(10));
  std::string seen;
  transfer(b, master, bus, millis(10), I2cTransfer::writeTo(0x25, {0x12}), &seen);
  EXPECT_EQ(seen, "S 25+W A 12 N P");
  b.runUntil(millis(20));
  EXPECT_EQ(value(), 1597);
}

// On its own board: 100 kohm from the input and from the feedback pin, 10 nF. At the threshold
// vth the currents balance when the feedback pin is high for vfb / 3.3 of the time, with
// vfb = vth - (vin - vth); the value is the low fraction of 3194.
class LevelNode : public ::testing::TestWithParam<double> {};

double expectedValue(double vin) {
  const double vth = 3.3 * 15 / 31;
  const double high = std::clamp((vth - (vin - vth)) / 3.3, 0.0, 1.0);
  return 3194 * (1 - high);
}

TEST_P(LevelNode, ValueFollowsTheInputVoltage) {
  ImageBoard b(imagePath("levelnode"));
  const double vin = GetParam();
  b.part<RcNetwork>("network").setInputVolts(vin, 0);
  b.boot();
  // The capacitor settles within a few of its 0.5 ms time constants; then every window agrees.
  for (Ticks t = millis(20); t < millis(30); t += kWindow) {
    b.runUntil(t);
    EXPECT_NEAR(double(b.byte("i2csTxBuf", 0) << 8 | b.byte("i2csTxBuf", 1)), expectedValue(vin), 4.0)
        << vin << " V at " << formatTime(t);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, LevelNode, ::testing::Values(0.2, 1.0, 1.65, 2.5, 3.3));

TEST(LevelNodeBoard, ReaderReadsTheValueAfterOneSecond) {
  ImageBoard b(imagePath("levelnode"));
  NodeReader& reader = b.part<NodeReader>("reader");
  b.boot();
  b.runUntil(millis(1010));
  ASSERT_EQ(reader.readings().size(), 1u);
  for (const NodeReader::Reading& r : reader.readings()) {
    ASSERT_TRUE(r.acked);
    ASSERT_EQ(r.bytes.size(), 2u);
    EXPECT_NEAR(double(r.bytes[0] << 8 | r.bytes[1]), expectedValue(1.65), 4.0);  // the board's default input
  }
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "levelnode");
}

}  // namespace
}  // namespace lpcsim::testing
