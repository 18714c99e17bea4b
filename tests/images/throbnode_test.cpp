// throbnode on its board (a pulse sensor into PIO0_0, the buzzer on PIO0_3, the reader on the
// bus): the rate of every beat in the one-byte window, low 8 bits; a 50 ms click per beat; the
// threshold and mute byte written by a master, and what a combined transfer does with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "images/image_board.h"
#include "images/stack_log.h"
#include "parts/buzzer.h"
#include "parts/i2cmaster.h"
#include "parts/nodereader.h"
#include "parts/pulsesensor.h"

namespace lpcsim::testing {
namespace {

constexpr uint32_t kLadAddress = 0x40024004;  // the comparator's LAD register
constexpr uint32_t kLadDefault = 20u << 1 | 1u;  // step 20 of the supply, enabled

class ThrobNode : public ::testing::Test {
 protected:
  ThrobNode()
      : b(imagePath("throbnode")),
        bus(b.part<I2cBus>("i2c")),
        pulse(b.part<PulseSensor>("pulse")),
        buzzer(b.part<Buzzer>("buzzer")),
        reader(b.part<NodeReader>("reader")),
        master(b.board->add<I2cMaster>("master", bus)) {
    master.setStuckTimeout(millis(2));
    b.board->net("PIO0_2").onChange([this](Ticks when, bool high) {
      if (high) comparatorRises.push_back(when);
    });
  }
  // The sensor's rate from its first beat on, then the chip started.
  void start(double bpm) {
    pulse.setRate(bpm, 0);
    b.boot();
  }

  // Runs `t` at board time `when` to its end; `seen` gets what the bus recorder saw of it.
  I2cOutcome at(Ticks when, const I2cTransfer& t, std::string* seen = nullptr) {
    b.runUntil(when);
    const uint64_t from = bus.recordCount();
    master.run(t, b.board->now());
    EXPECT_TRUE(b.board->runUntil([&] { return !master.busy(); }, b.board->now() + millis(40))) << "transfer did not end";
    if (seen) *seen = i2cSummary(bus.recordsSince(from));
    // The node's completion callback runs once the controller has seen the STOP.
    b.runFor(micros(50));
    return master.outcome();
  }
  uint32_t lad() { return b.read(kLadAddress, 4); }

  ImageBoard b;
  I2cBus& bus;
  PulseSensor& pulse;
  Buzzer& buzzer;
  NodeReader& reader;
  I2cMaster& master;
  std::vector<Ticks> comparatorRises;  // ACMP_O on PIO0_2
};

TEST_F(ThrobNode, SixtyBeatsPerMinuteReadAs60WithAFiftyMillisecondClickPerBeat) {
  start(60);
  std::string seen;
  EXPECT_EQ(at(millis(40), I2cTransfer::readFrom(0x26, 1), &seen).data, (std::vector<uint8_t>{0}))
      << "0 until the first beat";
  EXPECT_EQ(seen, "S 26+R A 00 N P");

  b.runUntil(seconds(5) + millis(500));
  // One comparator edge per beat, exactly one beat apart.
  ASSERT_EQ(comparatorRises.size(), 6u);
  for (size_t i = 1; i < comparatorRises.size(); ++i)
    EXPECT_EQ(comparatorRises[i] - comparatorRises[i - 1], seconds(1));
  EXPECT_EQ(at(b.board->now(), I2cTransfer::readFrom(0x26, 1), &seen).data, (std::vector<uint8_t>{60}));
  EXPECT_EQ(seen, "S 26+R A 3C N P");

  // The reader, every second from 1 s: the first beat is timed from the counter's start, the
  // rest read 60.
  ASSERT_EQ(reader.readings().size(), 5u);
  EXPECT_TRUE(reader.readings()[0].acked);
  EXPECT_NE(reader.readings()[0].bytes, (std::vector<uint8_t>{60}));
  for (size_t i = 1; i < reader.readings().size(); ++i) {
    EXPECT_TRUE(reader.readings()[i].acked);
    EXPECT_EQ(reader.readings()[i].bytes, (std::vector<uint8_t>{60})) << formatTime(reader.readings()[i].when);
  }

  // A click per beat, once the handler has worked out the rate (a software division) after the
  // comparator's edge; 50 ms long, counted from the one-shot's start a few microseconds later.
  ASSERT_EQ(buzzer.clicks().size(), comparatorRises.size());
  for (size_t i = 0; i < buzzer.clicks().size(); ++i) {
    const Buzzer::Click& c = buzzer.clicks()[i];
    EXPECT_GT(c.start, comparatorRises[i]);
    EXPECT_LT(c.start - comparatorRises[i], micros(30));
    EXPECT_GE(c.length, millis(50));
    EXPECT_LT(c.length, millis(50) + micros(30));
  }
  EXPECT_EQ(lad(), kLadDefault);
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "throbnode");
}

// What the pins and the bus cannot show of the set-up: the comparator's 10 mV of hysteresis
// (the simulated pulse crosses the threshold cleanly, so no reading depends on it). The period
// timer's capture, its restart and its interrupt show in the rates read above, the comparator's
// inputs in which part of the wave is counted (below).
TEST_F(ThrobNode, SetUpGivesTheComparatorItsHysteresis) {
  start(60);
  b.runUntil(millis(500));
  EXPECT_EQ(b.read(0x40024000, 4) & 0x06000000, 0x04000000u) << "CMP CTRL: 10 mV hysteresis";
}

TEST_F(ThrobNode, TheWindowHoldsTheLowEightBitsOfTheRate) {
  struct Case {
    double bpm;
    uint8_t read;
  };
  // 300 per minute is 300 - 256 = 44 in one byte; the period is 6,000,000 clocks.
  for (const Case& c : {Case{300, 44}, Case{255, 255}, Case{256, 0}, Case{72, 72}, Case{45, 45}}) {
    SCOPED_TRACE(::testing::Message() << c.bpm << " bpm");
    ImageBoard node(imagePath("throbnode"));
    node.part<PulseSensor>("pulse").setRate(c.bpm, 0);
    node.boot();
    node.runUntil(std::max(4 * PulseSensor::periodOf(c.bpm) + PulseSensor::periodOf(c.bpm) / 2, millis(1100)));
    EXPECT_EQ(node.byte("i2csTxBuf"), c.read);
    const std::vector<NodeReader::Reading>& r = node.part<NodeReader>("reader").readings();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().bytes, (std::vector<uint8_t>{c.read}));
  }
}

TEST_F(ThrobNode, AWrittenByteSetsTheThresholdAndItsTopBitMutesTheBuzzer) {
  start(60);
  std::string seen;
  // Muted, threshold unchanged at step 20: the rate goes on, the buzzer is silent.
  EXPECT_TRUE(at(millis(1500), I2cTransfer::writeTo(0x26, {0x94}), &seen).ok());
  EXPECT_EQ(seen, "S 26+W A 94 A P");
  EXPECT_EQ(lad(), kLadDefault);
  const size_t clicks = buzzer.clicks().size();
  b.runUntil(millis(4500));
  EXPECT_EQ(buzzer.clicks().size(), clicks) << "muted";
  EXPECT_EQ(comparatorRises.size(), 5u) << "still measuring";
  EXPECT_EQ(b.byte("i2csTxBuf"), 60u);

  // 0x14: the same threshold with the buzzer on again.
  EXPECT_TRUE(at(millis(4500), I2cTransfer::writeTo(0x26, {0x14})).ok());
  b.runUntil(millis(6500));
  EXPECT_EQ(buzzer.clicksBetween(millis(4500), millis(6500)), 2u);
  EXPECT_EQ(lad(), kLadDefault);
}

TEST_F(ThrobNode, TheLadderStepDecidesWhichPartOfTheWaveIsCounted) {
  struct Case {
    uint8_t written;
    uint32_t lad;
    size_t edgesPerBeat;
    const char* why;
  };
  const Case cases[] = {
      // 1.92 V lies below the diastolic wave (2.0 V) and above the dicrotic notch: two per beat.
      {18, 18u << 1 | 1u, 2, "a threshold under the diastolic wave counts it too"},
      {31, 31u << 1 | 1u, 0, "3.3 V is never reached"},
      {5, 5u << 1 | 1u, 0, "0.53 V is always exceeded: the output stays high"},
      // Bit 5 selects VDDCMP, which is not bonded here: the ladder gives 0 V.
      {0x34, 0x40u | 20u << 1 | 1u, 0, "the VDDCMP reference reads 0 V"},
      {20, kLadDefault, 1, "step 20 sees the systolic wave alone"},
  };
  start(60);
  Ticks t = millis(1500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_TRUE(at(t, I2cTransfer::writeTo(0x26, {c.written})).ok());
    EXPECT_EQ(lad(), c.lad);
    // Settle for a beat, then count the edges of three whole beats.
    b.runUntil(t + seconds(1));
    const size_t from = comparatorRises.size();
    b.runUntil(t + seconds(4));
    EXPECT_EQ(comparatorRises.size() - from, 3 * c.edgesPerBeat);
    t += seconds(4);
  }
  EXPECT_EQ(b.byte("i2csTxBuf"), 60u) << "back to one edge per beat";
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "throbnode");
}

TEST_F(ThrobNode, ACombinedWriteAndReadMutesButLeavesTheThreshold) {
  start(60);
  std::string seen;
  const I2cOutcome out = at(millis(1500), I2cTransfer::writeRead(0x26, {0x80}, 1), &seen);
  EXPECT_EQ(seen, "S 26+W A 80 A Sr 26+R A 3C N P");
  EXPECT_EQ(out.data, (std::vector<uint8_t>{60}));
  EXPECT_EQ(lad(), kLadDefault) << "step 0 was not taken over";
  const size_t clicks = buzzer.clicks().size();
  b.runUntil(millis(4500));
  EXPECT_EQ(buzzer.clicks().size(), clicks) << "the mute bit is read at every beat";
  EXPECT_EQ(comparatorRises.size(), 5u) << "step 20 still counts every beat";
}

TEST_F(ThrobNode, ASecondWrittenByteIsRefusedAndTheFirstStillCounts) {
  start(60);
  std::string seen;
  const I2cOutcome out = at(millis(1500), I2cTransfer::writeTo(0x26, {0x9F, 0x14}), &seen);
  EXPECT_EQ(seen, "S 26+W A 9F A 14 N P");
  EXPECT_EQ(out.writeAcks, (std::vector<bool>{true, false}));
  EXPECT_EQ(lad(), 31u << 1 | 1u);
  b.runUntil(millis(4500));
  EXPECT_EQ(buzzer.clicksBetween(millis(1500), millis(4500)), 0u) << "no beat crosses step 31, and muted";
  EXPECT_EQ(b.byte("i2csTxBuf"), 60u) << "the last rate stays";
}

}  // namespace
}  // namespace lpcsim::testing
