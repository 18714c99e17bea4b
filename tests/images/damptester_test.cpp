// damptester and dampnode on one bus (the tester's SDA PIO0_2 and SCL PIO0_3, the node's PIO0_0
// and PIO0_5), the humidity oscillator on the node, the terminal on the tester's console: each
// line pairs the range written with the frequency the node measured in it, the transfers on the
// bus, and a node missing at start or unplugged while the tester runs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "images/console_board.h"
#include "images/stack_log.h"
#include "parts/humidityosc.h"

namespace lpcsim::testing {
namespace {

struct DampTester : ConsoleBoard {
  explicit DampTester(const std::vector<std::string>& settings = {})
      : ConsoleBoard(imagePath("damptester"), "", settings), osc(b.part<HumidityOsc>("oscillator")) {}
  // What the node's gate counts in range `r`.
  double hz(unsigned r) const {
    std::array<bool, 3> low{};
    low[r] = true;
    return osc.frequencyFor(osc.humidity(), low);
  }
  HumidityOsc& osc;
};

// "Lange=<r>, Freq=<n>": the range and the frequency.
std::pair<int, long> parse(const std::string& line) {
  int r = -1;
  long f = -1;
  if (std::sscanf(line.c_str(), "Lange=%d, Freq=%ld", &r, &f) != 2) return {-1, -1};
  return {r, f};
}

TEST(DampTester, EachLinePairsTheRangeWrittenWithTheFrequencyMeasuredInIt) {
  DampTester t;
  t.b.boot();
  ASSERT_TRUE(t.runUntilLines(7, seconds(14)));
  const std::vector<std::string> lines = t.lines();
  EXPECT_EQ(lines[0], "dampnode write/read details.");
  for (size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const auto [range, freq] = parse(lines[i]);
    ASSERT_EQ(range, int((i - 1) % 3)) << "the ranges cycle 0, 1, 2, 0, ...";
    EXPECT_NEAR(double(freq), t.hz(unsigned(range)), 1.5) << "counted in the range just written";
  }
  // The three ranges are far apart, so a frequency from the wrong range could not pass.
  EXPECT_GT(t.hz(1), 2 * t.hz(0));
  EXPECT_GT(t.hz(2), 2 * t.hz(1));
  EXPECT_EQ(t.terminal.framingErrors(), 0u);
  EXPECT_TRUE(t.b.faults.empty());
  logStackDepth(t.b, "damptester");
}

TEST(DampTester, MoreHumidityShowsAsALowerFrequencyInEveryRange) {
  DampTester dry({"humidity=20%"}), wet({"humidity=90%"});
  for (DampTester* t : {&dry, &wet}) {
    t->b.boot();
    ASSERT_TRUE(t->runUntilLines(4, seconds(8)));
  }
  for (size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto [rd, fd] = parse(dry.lines()[i]);
    const auto [rw, fw] = parse(wet.lines()[i]);
    EXPECT_EQ(rd, rw);
    EXPECT_GT(fd, fw);
    EXPECT_NEAR(double(fw), wet.hz(unsigned(rw)), 1.5);
  }
}

// A faster timing resistor in range 2 takes its count past 16 bits: the four bytes are joined
// most significant first.
TEST(DampTester, AFrequencyAbove65535HzKeepsItsUpperBytesInOrder) {
  DampTester t({"oscillator.r2=30kohm"});
  ASSERT_GT(t.hz(2), 65536.0) << "the fixture needs a count with a third byte";
  t.b.boot();
  ASSERT_TRUE(t.runUntilLines(4, seconds(8)));
  const auto [range, freq] = parse(t.lines()[3]);
  ASSERT_EQ(range, 2);
  EXPECT_NEAR(double(freq), t.hz(2), 1.5);
}

TEST(DampTester, WritesTheRangeThenReadsTheFourBytesTwoSecondsLater) {
  DampTester t;
  t.b.boot();
  ASSERT_TRUE(t.runUntilLines(4, seconds(8)));
  const std::vector<std::string> tx = busTransactions(t.bus);
  ASSERT_GE(tx.size(), 6u);
  for (int k = 0; k < 3; ++k) {
    char want[32];
    std::snprintf(want, sizeof want, "S 24+W A %02X A P", k);
    EXPECT_EQ(tx[2 * k], want);
    EXPECT_EQ(tx[2 * k + 1].substr(0, 8), "S 24+R A");
    EXPECT_EQ(tx[2 * k + 1].size(), std::string("S 24+R A 00 A 00 A 07 A 1C N P").size()) << tx[2 * k + 1];
  }
  // Write STOP to read START: the tester's 2000 ms wait.
  std::vector<Ticks> starts, stops;
  for (const I2cRecord& r : t.bus.records()) {
    if (r.kind == I2cRecord::Kind::Start) starts.push_back(r.when);
    if (r.kind == I2cRecord::Kind::Stop) stops.push_back(r.when);
  }
  ASSERT_GE(starts.size(), 2u);
  EXPECT_GE(starts[1] - stops[0], millis(2000));
  EXPECT_LT(starts[1] - stops[0], millis(2000) + micros(100));
}

}  // namespace
}  // namespace lpcsim::testing
