// The AM2321 and LPS25H drivers, built into small probe images, on a bus with the real sensor
// parts or a scripted target that sends chosen bytes: CRC and sign handling of the AM2321
// reply, the LPS25H conversions, the transfers and waits each measurement puts on the bus.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "images/image_board.h"
#include "parts/am2321.h"
#include "parts/i2ctarget.h"
#include "parts/lps25h.h"

namespace lpcsim::testing {
namespace {

// A probe image with the bus on PIO0_0 (SDA) and PIO0_1 (SCL).
struct Probe {
  explicit Probe(const std::string& image) : b(testImagePath(image), "bare"), bus(b.board->add<I2cBus>(*b.board, "i2c")) {
    bus.attach(b.chip(), 0, 1);
  }
  // Runs until `n` more measurements are done.
  bool measure(unsigned n = 1, Ticks limit = seconds(2)) {
    const uint32_t target = b.word("calls") + n;
    return b.board->runUntil([&] { return b.word("calls") >= target; }, b.board->now() + limit);
  }
  int value(const char* name) { return int(b.word(name)); }
  float real(const char* name) { return std::bit_cast<float>(b.word(name)); }
  // Each transaction on the bus since record `from`, as a summary.
  std::vector<std::string> transactions(uint64_t from = 0) { return i2cTransactionSummaries(bus.recordsSince(from)); }
  ImageBoard b;
  I2cBus& bus;
};

std::vector<uint8_t> withCrc(std::vector<uint8_t> head) {
  uint16_t crc = Am2321::crc16(head.data(), head.size());
  head.push_back(uint8_t(crc));
  head.push_back(uint8_t(crc >> 8));
  return head;
}

TEST(Am2321Driver, RepliesBecomeTenthsOrAreRefusedByTheirCrc) {
  struct Case {
    const char* what;
    std::vector<uint8_t> reply;
    int ret, hum, tmp;
  };
  std::vector<uint8_t> flipped = withCrc({0x03, 0x04, 0x01, 0xF4, 0x00, 0xFA});
  flipped[4] ^= 0x10;
  std::vector<uint8_t> badCrc = withCrc({0x03, 0x04, 0x01, 0xF4, 0x00, 0xFA});
  badCrc[7] ^= 0x80;
  const Case cases[] = {
      {"50.0 %, 25.0 degrees", withCrc({0x03, 0x04, 0x01, 0xF4, 0x00, 0xFA}), 0, 500, 250},
      {"sign bit: -10.1 degrees", withCrc({0x03, 0x04, 0x02, 0x5D, 0x80, 0x65}), 0, 605, -101},
      {"largest magnitude", withCrc({0x03, 0x04, 0x03, 0xE8, 0xFF, 0xFF}), 0, 1000, -32767},
      {"high humidity byte", withCrc({0x03, 0x04, 0xFF, 0xFF, 0x7F, 0xFF}), 0, 65535, 32767},
      {"the CRC covers the header too: accepted", withCrc({0x13, 0x07, 0x00, 0x64, 0x00, 0x0A}), 0, 100, 10},
      {"a bit flipped in the temperature", flipped, -1, 7777, 7777},
      {"a bit flipped in the CRC", badCrc, -1, 7777, 7777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Probe p("aosprobe");
    auto& sensor = p.b.board->add<I2cTarget>("am2321", p.bus, 0x5C);
    sensor.setReadData(c.reply);
    p.b.boot();
    ASSERT_TRUE(p.measure());
    EXPECT_EQ(p.value("ret"), c.ret);
    EXPECT_EQ(p.value("hum"), c.hum);
    EXPECT_EQ(p.value("tmp"), c.tmp);
    EXPECT_EQ(p.value("otherCalls"), 0);
  }
}

TEST(Am2321Driver, WakeCommandAndReadWithTheirWaitsOnTheSensor) {
  Probe p("aosprobe");
  auto& sensor = p.b.board->add<Am2321>("am2321", p.bus, Am2321::Params{60.5, -1.5});
  p.b.boot();
  ASSERT_TRUE(p.measure(3));
  EXPECT_EQ(p.value("ret"), 0);
  EXPECT_EQ(p.value("hum"), 605);
  EXPECT_EQ(p.value("tmp"), -15);
  // Every call wakes a sleeping sensor: one tolerated not-acknowledge per call.
  EXPECT_EQ(p.value("nakCalls"), p.value("calls"));
  EXPECT_EQ(p.value("otherCalls"), 0);
  EXPECT_EQ(sensor.replies(), p.b.word("calls"));
  // The three transfers of one call, and the driver's waits between them.
  auto t = p.transactions();
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t[0], "S 5C+W N P");
  EXPECT_EQ(t[1], "S 5C+W A 03 A 00 A 04 A P");
  EXPECT_EQ(t[2].substr(0, 10), "S 5C+R A 0");
  std::vector<Ticks> starts, stops;
  for (const I2cRecord& r : p.bus.records()) {
    if (r.kind == I2cRecord::Kind::Start) starts.push_back(r.when);
    if (r.kind == I2cRecord::Kind::Stop) stops.push_back(r.when);
  }
  EXPECT_GE(starts[1] - stops[0], micros(1000));
  EXPECT_GE(starts[2] - stops[1], micros(1500));
}

TEST(Am2321Driver, ACorruptReplyLeavesTheValuesAndAStuckSensorOnlyNacks) {
  Probe p("aosprobe");
  auto& sensor = p.b.board->add<Am2321>("am2321", p.bus, Am2321::Params{40.0, 21.0});
  p.b.boot();
  ASSERT_TRUE(p.measure());
  ASSERT_EQ(p.value("hum"), 400);
  sensor.setHumidity(70.0);
  sensor.setCrcFaults(1);
  ASSERT_TRUE(p.measure());
  EXPECT_EQ(p.value("ret"), -1);
  EXPECT_EQ(p.value("hum"), 400);
  EXPECT_EQ(p.value("tmp"), 210);
  // Polled every 20 ms, the sensor measures the new air only 2 s after its last measurement,
  // and the reply after that carries it.
  const Ticks measured = sensor.measuredAt();
  ASSERT_TRUE(p.b.board->runUntil([&] { return p.value("hum") != 400; }, p.b.board->now() + seconds(3)));
  EXPECT_EQ(p.value("ret"), 0);
  EXPECT_EQ(p.value("hum"), 700);
  EXPECT_GE(sensor.measuredAt(), measured + Am2321::kMeasureEvery);
  EXPECT_GT(p.b.board->now(), sensor.measuredAt()) << "one reply later";

  // A sensor that stays asleep NACKs the command and the read too; all three reach the
  // handler as not-acknowledges of 0xB8, and the values stay.
  sensor.setStuckAsleep(true);
  const uint32_t naks = p.b.word("nakCalls");
  ASSERT_TRUE(p.measure(2));
  EXPECT_EQ(p.b.word("nakCalls") - naks, 6u);
  EXPECT_EQ(p.value("hum"), 700);
  EXPECT_EQ(p.value("otherCalls"), 0);
}

TEST(Lps25hDriver, PressureAndTemperatureFromTheSensor) {
  struct Case {
    double hpa, celsius;
    float atm, tmp;
  };
  const Case cases[] = {
      {1016.0, 42.5, 1016.0f, 42.5f},
      {1013.9, 26.633333, 4152934 / 4096.0f, -7616 / 480.0f + 42.5f},
      {260.0, -20.0, 260.0f, -30000 / 480.0f + 42.5f},
      {1260.0, 85.0, 1260.0f, 20400 / 480.0f + 42.5f},
  };
  Probe p("lpsprobe");
  auto& sensor = p.b.board->add<Lps25h>("lps25h", p.bus);
  p.b.boot();
  ASSERT_TRUE(p.measure());
  EXPECT_EQ(p.b.word("whoami"), 0xBDu);
  EXPECT_EQ(sensor.reg(0x20), 0x80) << "powered up in one-shot mode";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hpa);
    sensor.setPressure(c.hpa);
    sensor.setTemperature(c.celsius);
    ASSERT_TRUE(p.measure(2));
    EXPECT_FLOAT_EQ(p.real("atm"), c.atm);
    EXPECT_FLOAT_EQ(p.real("dum"), c.tmp);
  }
  // One measurement: the one-shot, status polls until both bits are set, the burst read.
  const uint64_t from = p.bus.recordCount();
  ASSERT_TRUE(p.measure());
  auto t = p.transactions(from);
  ASSERT_GE(t.size(), 5u);
  EXPECT_EQ(t[0], "S 5D+W A 21 A 01 A P");
  size_t i = 1;
  for (; i + 1 < t.size() && t[i] == "S 5D+W A 27 A P"; i += 2) EXPECT_EQ(t[i + 1].substr(0, 10), "S 5D+R A 0");
  EXPECT_GT(i, 3u) << "the conversion takes several polls";
  EXPECT_EQ(t[i], "S 5D+W A A8 A P");
  EXPECT_EQ(t[i + 1].substr(0, 8), "S 5D+R A");
}

TEST(Lps25hDriver, SignedRawValuesAndAStatusWithOneBitKeepsItPolling) {
  // A scripted target sends the same bytes to every read: the status poll sees the first one.
  // The pressure word has the address byte 0xBA below the 24 bits and is divided by 256
  // truncating toward zero, so a negative raw value comes out one count nearer zero.
  struct Case {
    std::vector<uint8_t> bytes;  // status and PRESS_OUT_XL, L, H, TEMP_OUT_L, H
    float atm, tmp;
  };
  const Case cases[] = {
      {{0x03, 0x80, 0x3F, 0x40, 0xE2}, 0x3F8003 / 4096.0f, -7616 / 480.0f + 42.5f},
      {{0x03, 0x00, 0x80, 0x00, 0x80}, -8388604 / 4096.0f, -32768 / 480.0f + 42.5f},  // raw 0x800003
      {{0x03, 0xFF, 0xFF, 0xFF, 0x7F}, -252 / 4096.0f, 32767 / 480.0f + 42.5f},       // raw 0xFFFF03
  };
  for (const Case& c : cases) {
    Probe p("lpsprobe");
    auto& sensor = p.b.board->add<I2cTarget>("lps25h", p.bus, 0x5D);
    sensor.setReadData(c.bytes);
    p.b.boot();
    ASSERT_TRUE(p.measure());
    EXPECT_FLOAT_EQ(p.real("atm"), c.atm);
    EXPECT_FLOAT_EQ(p.real("dum"), c.tmp);
  }
  for (uint8_t status : {0x01, 0x02, 0x00}) {
    Probe p("lpsprobe");
    auto& sensor = p.b.board->add<I2cTarget>("lps25h", p.bus, 0x5D);
    sensor.setReadData({status});
    p.b.boot();
    EXPECT_FALSE(p.measure(1, millis(200))) << "status " << int(status);
    EXPECT_GT(sensor.transactions().size(), 100u) << "still polling";
  }
}

}  // namespace
}  // namespace lpcsim::testing
