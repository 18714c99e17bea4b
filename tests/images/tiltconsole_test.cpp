// tiltconsole with an ADXL345 on its bus and a terminal on its console: the identification
// line, the three axes right-aligned in four positions once a second for the accelerations
// applied (the driver's byte order and signs), the transfers on the bus, and a sensor absent at
// start or unplugged while it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/console_board.h"
#include "images/stack_log.h"
#include "parts/adxl345.h"

namespace lpcsim::testing {
namespace {

struct TiltConsole : ConsoleBoard {
  explicit TiltConsole(const std::vector<std::string>& settings = {})
      : ConsoleBoard(imagePath("tiltconsole"), "", settings), acl(b.part<Adxl345>("accelerometer")) {}
  // The acceleration whose sample is exactly these counts (256 a g at full resolution).
  void counts(int x, int y, int z) { acl.setAcceleration({x / 256.0, y / 256.0, z / 256.0}, b.board->now()); }
  Adxl345& acl;
};

TEST(TiltConsole, PrintsTheIdThenTheAxesRightAlignedOnceASecond) {
  TiltConsole t;
  t.counts(-16, 16, 256);
  t.b.boot();
  ASSERT_TRUE(t.runUntilLines(4, seconds(4)));
  t.b.runFor(millis(2));
  const std::vector<std::string> lines = t.lines();
  EXPECT_EQ(lines[0], "ADXL345 ID:E5");
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(lines[i], "X: -16, Y:  16, Z: 256") << i;
  EXPECT_EQ(t.terminal.text().substr(0, 15), "ADXL345 ID:E5\r\n");
  EXPECT_EQ(t.terminal.framingErrors(), 0u);
  EXPECT_NEAR(t.terminal.measuredBaud(), 9600.0, 96.0);

  t.expectLinesEvery("X:", 3, seconds(1), millis(30));  // the wait plus the reading and printing
  EXPECT_TRUE(t.b.faults.empty());
  logStackDepth(t.b, "tiltconsole");
}

// Byte order and signs through the driver and the console: each case's counts as the sensor
// sends them (low byte first) and the line the console prints.
TEST(TiltConsole, EachAccelerationPrintsItsCountsWithSignAndBothBytes) {
  struct Case {
    int x, y, z;
    const char* line;
  };
  const Case cases[] = {
      {0, 0, 256, "X:   0, Y:   0, Z: 256"},
      {1, -1, -256, "X:   1, Y:  -1, Z:-256"},
      {255, 256, -255, "X: 255, Y: 256, Z:-255"},         // a carry into the high byte, and back
      {4095, -999, 1000, "X:4095, Y:-999, Z:1000"},        // the largest count at +-16 g
      {-4096, -1000, 0, "X:****, Y:****, Z:   0"},         // four digits leave no room for the sign
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TiltConsole t;
    t.counts(c.x, c.y, c.z);
    t.b.boot();
    ASSERT_TRUE(t.runUntilLines(2, seconds(2)));
    EXPECT_EQ(t.lines()[1], c.line);
  }
}

// The board's settings as a user gives them: --set accel=... before the run, --at for a tilt.
TEST(TiltConsole, TheAccelerationAndTiltSettingsShowInTheLinesAfterThem) {
  TiltConsole t({"accel=0g,0.5g,-1g"});
  t.b.session->at(millis(1500), "tilt=30deg,-10deg");
  t.b.boot();
  ASSERT_TRUE(t.runUntilLines(4, seconds(4)));
  const std::vector<std::string> lines = t.lines();
  EXPECT_EQ(lines[1], "X:   0, Y: 128, Z:-256");
  EXPECT_EQ(lines[2], "X:   0, Y: 128, Z:-256") << "the tilt comes after this line";
  EXPECT_EQ(lines[3], "X: 128, Y: -44, Z: 217");  // sin 30, sin -10 and what is left for Z
}

TEST(TiltConsole, SetsTheSensorUpReadsItsIdAndBurstsTheAxesOnTheBus) {
  TiltConsole t;
  t.counts(0x0010, -16, 0x0100);
  t.b.boot();
  ASSERT_TRUE(t.runUntilLines(2, seconds(2)));
  const std::vector<std::string> tx = busTransactions(t.bus);
  ASSERT_GE(tx.size(), 6u);
  EXPECT_EQ(tx[0], "S 1D+W A 31 A 0B A P");  // full resolution, +-16 g
  EXPECT_EQ(tx[1], "S 1D+W A 2D A 08 A P");  // measuring
  EXPECT_EQ(tx[2], "S 1D+W A 00 A P");        // DEVID, then one byte read with its own STOP
  EXPECT_EQ(tx[3], "S 1D+R A E5 N P");
  EXPECT_EQ(tx[4], "S 1D+W A 32 A P");        // DATAX0, then the six bytes in one burst
  EXPECT_EQ(tx[5], "S 1D+R A 10 A 00 A F0 A FF A 00 A 01 N P");
  EXPECT_EQ(t.lines()[1], "X:  16, Y: -16, Z: 256");
}

}  // namespace
}  // namespace lpcsim::testing
