// dampnode on its board (the humidity oscillator on PIO0_1 with its range lines on PIO0_2 to
// PIO0_4, the reader on the bus with SDA on PIO0_0 and SCL on PIO0_5): range 1 from power-up,
// the range outputs a write selects (clamped to 2), the frequency of every one-second gate; and
// on a bare chip: released range outputs float, no signal reads 0, 1 kHz reads 1000.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "images/bus_transfer.h"
#include "images/image_board.h"
#include "images/stack_log.h"
#include "parts/humidityosc.h"
#include "parts/i2cmaster.h"
#include "parts/nodereader.h"
#include "parts/signalsource.h"

namespace lpcsim::testing {
namespace {

// "00 A 00 A 03 A E8" with `sep` " A ".
std::string hexBytes(const std::vector<uint8_t>& v, const std::string& sep = " ") {
  std::string s;
  char h[4];
  for (uint8_t x : v) {
    std::snprintf(h, sizeof h, "%02X", x);
    s += (s.empty() ? "" : sep) + h;
  }
  return s;
}

// A master on the node's bus, and what the recorder saw of each of its transfers.
struct Bench {
  explicit Bench(ImageBoard& b, I2cBus& bus) : b(b), bus(bus), master(b.board->add<I2cMaster>("master", bus)) {
    master.setStuckTimeout(millis(2));
  }
  I2cOutcome at(Ticks when, const I2cTransfer& t) {
    const I2cOutcome out = transferAt(b, bus, master, when, t, &seen);
    stop = bus.records().empty() ? 0 : bus.records().back().when;
    return out;
  }
  ImageBoard& b;
  I2cBus& bus;
  I2cMaster& master;
  std::string seen;
  Ticks stop = 0;
};

class DampNode : public ::testing::Test {
 protected:
  DampNode()
      : b(imagePath("dampnode")),
        osc(b.part<HumidityOsc>("oscillator")),
        reader(b.part<NodeReader>("reader")),
        bench(b, b.part<I2cBus>("i2c")) {
    b.boot();
    b.runFor(millis(1));  // through main's set-up
  }
  // Levels of PIO0_2, PIO0_3, PIO0_4.
  std::array<bool, 3> rangeLines() {
    return {b.board->net("PIO0_2").level(), b.board->net("PIO0_3").level(), b.board->net("PIO0_4").level()};
  }
  double rangeHz(size_t r) {
    std::array<bool, 3> low{};
    low[r] = true;
    return osc.frequencyFor(osc.humidity(), low);
  }

  ImageBoard b;
  HumidityOsc& osc;
  NodeReader& reader;
  Bench bench;
};

TEST_F(DampNode, StartsInRangeOneAndServesTheFrequencyOfEveryGate) {
  EXPECT_EQ(rangeLines(), (std::array<bool, 3>{true, false, true})) << "PIO0_3 pulled low, the others released";
  EXPECT_EQ(b.byte("i2csRxBuf", 1), 1u);
  EXPECT_EQ(osc.selected(), (std::array<bool, 3>{false, true, false}));
  EXPECT_NEAR(osc.frequency(), 8525.66, 0.01);

  EXPECT_EQ(bench.at(millis(500), I2cTransfer::readFrom(0x24, 4)).data, (std::vector<uint8_t>{0, 0, 0, 0}))
      << "nothing before the first gate has ended";
  EXPECT_EQ(bench.seen, "S 24+R A 00 A 00 A 00 A 00 N P");

  b.runUntil(millis(3600));
  ASSERT_EQ(reader.readings().size(), 3u);
  for (const NodeReader::Reading& r : reader.readings()) {
    EXPECT_TRUE(r.acked);
    EXPECT_NEAR(double(bigEndian(r.bytes)), osc.frequency(), 1.0) << "read at " << formatTime(r.when);
  }
  const std::vector<uint8_t> last = reader.readings().back().bytes;
  EXPECT_EQ(bench.at(millis(3700), I2cTransfer::readFrom(0x24, 4)).data, last);
  EXPECT_EQ(bench.seen, "S 24+R A " + hexBytes(last, " A ") + " N P");
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "dampnode");
}

// Masked port writes reach the range outputs alone. Nothing outside shows this: the node's
// other pins are no GPIO outputs, so a wider mask would change only latches no pin follows.
TEST_F(DampNode, MaskedPortWritesReachOnlyTheRangeOutputs) {
  EXPECT_EQ(b.read(0xA0002080, 4) & 0x3FFFF, 0x3FFE3u) << "MASK0 (18 pins)";
}

TEST_F(DampNode, AWriteSwitchesTheRangeOutputsAtOnceAndValuesAboveTwoSelectRangeTwo) {
  struct Case {
    uint8_t value;
    size_t range;
  };
  const Case cases[] = {{0, 0}, {2, 2}, {1, 1}, {7, 2}, {0, 0}, {255, 2}, {3, 2}, {1, 1}};
  Ticks t = millis(1200);
  size_t range = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "write " << int(c.value));
    EXPECT_TRUE(bench.at(t, I2cTransfer::writeTo(0x24, {c.value})).ok());
    char h[4];
    std::snprintf(h, sizeof h, "%02X", c.value);
    EXPECT_EQ(bench.seen, std::string("S 24+W A ") + h + " A P");
    b.runFor(micros(100));
    std::array<bool, 3> lines{true, true, true};
    lines[c.range] = false;
    EXPECT_EQ(rangeLines(), lines);
    if (c.range != range) {
      const Ticks switched = b.board->net(c.range == 0 ? "PIO0_2" : c.range == 1 ? "PIO0_3" : "PIO0_4").lastChange();
      EXPECT_GT(switched, bench.stop);
      EXPECT_LT(switched - bench.stop, micros(100)) << "in the I2C interrupt after the write";
      range = c.range;
    }
    EXPECT_EQ(b.byte("i2csRxBuf", 1), c.value) << "the byte is kept as written";
    // As the tester does: 2 s later the value belongs to the new range.
    const I2cOutcome got = bench.at(b.board->now() + millis(2000), I2cTransfer::readFrom(0x24, 4));
    EXPECT_NEAR(double(bigEndian(got.data)), rangeHz(c.range), 1.0);
    t = b.board->now() + millis(250);  // clear of the reader's reads at 1.5 s, 2.5 s ...
  }
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "dampnode");
}

TEST_F(DampNode, AValueReadWithinASecondOfARangeChangeWasCountedPartlyUnderTheOldRange) {
  // The gates end about 1 s, 2 s, ... after start-up; switch to range 2 in the middle of one.
  EXPECT_TRUE(bench.at(millis(2400), I2cTransfer::writeTo(0x24, {2})).ok());
  b.runFor(micros(100));
  const Ticks switched = b.board->net("PIO0_4").lastChange();
  ASSERT_GT(switched, bench.stop);
  // The reader reads at 1.5 s, 2.5 s (range 1 still), 3.5 s and 4.5 s.
  b.runUntil(millis(4600));
  ASSERT_EQ(reader.readings().size(), 4u);
  const double f1 = rangeHz(1), f2 = rangeHz(2);
  const uint32_t mixed = bigEndian(reader.readings()[2].bytes);
  const uint32_t after = bigEndian(reader.readings()[3].bytes);
  EXPECT_GT(double(mixed), f1 + 1);
  EXPECT_LT(double(mixed), f2 - 1);
  // The gate ran from about 2 s to 3 s; its count is the old rate up to the switch, the new one after.
  const double share = double(switched - seconds(2)) / double(kTicksPerSecond);
  EXPECT_NEAR(double(mixed), f1 * share + f2 * (1 - share), f2 * 0.001);
  EXPECT_NEAR(double(after), f2, 1.0);
}

TEST_F(DampNode, TheHumidityShowsInTheFrequency) {
  b.runUntil(millis(1200));
  osc.setHumidity(90.0);
  const I2cOutcome got = bench.at(millis(3200), I2cTransfer::readFrom(0x24, 4));
  EXPECT_NEAR(double(bigEndian(got.data)), rangeHz(1), 1.0);
  EXPECT_LT(rangeHz(1), 8000.0) << "wetter air, more capacitance, a lower frequency";
}

// On a chip with nothing but the bus: the range outputs are open drain without pull resistors,
// and the count is exactly the rising edges that arrive on PIO0_1 in a second, past 16 bits.
TEST(DampNodeBare, TheRangeOutputsFloatWhenReleasedAndTheCountIsWhatArrives) {
  struct Case {
    double hz;  // 0: nothing on PIO0_1
    uint32_t count;
  };
  for (const Case& c : {Case{0.0, 0}, Case{1000.0, 1000}, Case{100000.0, 100000}}) {
    SCOPED_TRACE(::testing::Message() << c.hz << " Hz");
    ImageBoard b(imagePath("dampnode"), "bare");
    I2cBus& bus = b.board->add<I2cBus>(*b.board, "i2c");
    bus.attach(b.chip(), 0, 5);
    if (c.hz > 0) b.board->add<SignalSource>("signal", b.board->net("PIO0_1"), b.board->scheduler(), c.hz);
    Bench bench(b, bus);
    b.boot();
    b.runFor(millis(1));
    EXPECT_TRUE(b.board->net("PIO0_2").floating()) << "released, no pull-up";
    EXPECT_TRUE(b.board->net("PIO0_4").floating());
    EXPECT_FALSE(b.board->net("PIO0_3").floating());
    EXPECT_FALSE(b.board->net("PIO0_3").level());
    for (int s = 1; s <= 3; ++s) {
      const I2cOutcome got = bench.at(millis(500) + seconds(s), I2cTransfer::readFrom(0x24, 4));
      EXPECT_TRUE(got.ok());
      if (c.count) {
        EXPECT_NEAR(double(bigEndian(got.data)), double(c.count), 1.0) << hexBytes(got.data);
      } else {
        EXPECT_EQ(got.data, (std::vector<uint8_t>{0, 0, 0, 0}));
      }
    }
    EXPECT_TRUE(b.faults.empty());
  }
}

}  // namespace
}  // namespace lpcsim::testing
