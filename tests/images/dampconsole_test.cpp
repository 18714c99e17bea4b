// dampconsole with an AM2321 on its bus and a terminal on its console: the title and a line of
// humidity and temperature every 2 s for the values the sensor measures (signs and widths), the
// sensor's transfers, "CRC error." for a damaged reply, a sensor that never answers, and a bus
// failure the handler does not let pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/console_board.h"
#include "images/stack_log.h"
#include "parts/am2321.h"

namespace lpcsim::testing {
namespace {

struct DampConsole : ConsoleBoard {
  DampConsole(double hum, double tmp)
      : ConsoleBoard(imagePath("dampconsole"), "",
                     {"humidity=" + std::to_string(hum), "temperature=" + std::to_string(tmp)}),
        sensor(b.part<Am2321>("sensor")) {}
  Am2321& sensor;
};

TEST(DampConsole, PrintsHumidityAndTemperatureEveryTwoSeconds) {
  DampConsole d(60.5, 25.3);
  d.b.boot();
  ASSERT_TRUE(d.runUntilLines(4, seconds(6)));
  d.b.runFor(millis(2));
  EXPECT_EQ(d.terminal.text(), "Hygrometer\r\nHUM:60.5%, TMP:25.3*C\r\nHUM:60.5%, TMP:25.3*C\r\nHUM:60.5%, TMP:25.3*C\r\n");
  d.expectLinesEvery("HUM", 3, seconds(2), millis(40));
  EXPECT_EQ(d.terminal.framingErrors(), 0u);
  EXPECT_TRUE(d.b.faults.empty());
  logStackDepth(d.b, "dampconsole");
}

// Two integer positions with one decimal; the values two positions cannot hold with their sign
// or their hundreds get a third, so no sign or digit is lost.
TEST(DampConsole, ShowsEachValueWithItsSignAndEveryDigit) {
  struct Case {
    double hum, tmp;
    const char* line;
  };
  const Case cases[] = {
      {60.5, 25.3, "HUM:60.5%, TMP:25.3*C"},
      {45.0, -5.3, "HUM:45.0%, TMP:-5.3*C"},
      {5.0, -0.4, "HUM: 5.0%, TMP:-0.4*C"},
      {0.0, 0.0, "HUM: 0.0%, TMP: 0.0*C"},
      {99.9, -9.9, "HUM:99.9%, TMP:-9.9*C"},
      {30.2, -10.0, "HUM:30.2%, TMP:-10.0*C"},  // the first value two positions cannot hold
      {30.2, -10.1, "HUM:30.2%, TMP:-10.1*C"},
      {100.0, -40.0, "HUM:100.0%, TMP:-40.0*C"},
      {12.3, 80.0, "HUM:12.3%, TMP:80.0*C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DampConsole d(c.hum, c.tmp);
    d.b.boot();
    ASSERT_TRUE(d.runUntilLines(2, seconds(2)));
    EXPECT_EQ(d.lines()[1], c.line);
  }
}

// The sensor answers with the measurement it made at the command before, so new air shows one
// line later, as on the real part.
TEST(DampConsole, ANewReadingShowsOneLineLaterAndADamagedReplyAsCrcError) {
  DampConsole d(50.0, 20.0);
  d.b.boot();
  ASSERT_TRUE(d.runUntilLines(2, seconds(2)));
  d.b.session->set("humidity=70.2%");
  d.b.session->set("temperature=18.6degC");
  ASSERT_TRUE(d.runUntilLines(3, seconds(4)));
  d.b.session->set("damage=sensor");
  ASSERT_TRUE(d.runUntilLines(5, seconds(8)));
  const std::vector<std::string> lines = d.lines();
  EXPECT_EQ(lines[1], "HUM:50.0%, TMP:20.0*C");
  EXPECT_EQ(lines[2], "HUM:50.0%, TMP:20.0*C") << "measured before the change";
  EXPECT_EQ(lines[3], "CRC error.");
  EXPECT_EQ(lines[4], "HUM:70.2%, TMP:18.6*C") << "the next reply is sound again";
  EXPECT_TRUE(d.b.faults.empty());
}

TEST(DampConsole, WakesTheSensorAsksForFourRegistersAndReadsTheReply) {
  DampConsole d(50.0, 25.0);  // 500 = 0x01F4, 250 = 0x00FA
  d.b.boot();
  ASSERT_TRUE(d.runUntilLines(2, seconds(2)));
  const std::vector<std::string> tx = busTransactions(d.bus);
  ASSERT_EQ(tx.size(), 3u);
  EXPECT_EQ(tx[0], "S 5C+W N P") << "the wake-up, not acknowledged, let pass by the handler";
  EXPECT_EQ(tx[1], "S 5C+W A 03 A 00 A 04 A P");
  EXPECT_EQ(tx[2].find("S 5C+R A 03 A 04 A 01 A F4 A 00 A FA A "), 0u) << tx[2];
  EXPECT_EQ(d.lines()[1], "HUM:50.0%, TMP:25.0*C");
}

// The handler lets every not-acknowledged address of the sensor pass, so a sensor that never
// answers shows as a reply that does not check, every 2 s; any other bus failure (here the
// controller's time-out) stops the image in the handler and the console shows nothing more.
TEST(DampConsole, ASilentSensorReadsAsCrcErrorsAndABusFailureStopsTheImage) {
  {
    SCOPED_TRACE("sensor absent");
    DampConsole d(50.0, 25.0);
    d.b.session->set("unplug=sensor");
    d.b.boot();
    ASSERT_TRUE(d.runUntilLines(4, seconds(7)));
    EXPECT_EQ(d.terminal.text(), "Hygrometer\r\nCRC error.\r\nCRC error.\r\nCRC error.\r\n");
    for (const std::string& t : busTransactions(d.bus)) EXPECT_EQ(t.substr(t.size() - 3), "N P") << t;
  }
  {
    SCOPED_TRACE("the sensor holding SCL low past the controller's time-out after the first reading");
    DampConsole d(50.0, 25.0);
    d.b.boot();
    ASSERT_TRUE(d.runUntilLines(2, seconds(2)));
    d.sensor.setStretch(millis(80));  // the time-out is 65536 function clocks, some 44 ms
    d.b.runFor(seconds(5));
    EXPECT_EQ(d.lines().size(), 2u);
    EXPECT_EQ(d.terminal.currentLine(), "");
    EXPECT_EQ(d.b.cpu().state(), Cpu::State::Running);
    EXPECT_EQ(d.function(), "_Z6resumeh11ErrorCode_t");
    EXPECT_TRUE(d.b.faults.empty());
  }
}

}  // namespace
}  // namespace lpcsim::testing
