// pressconsole with an LPS25H on its bus and a terminal on its console: the title, then one
// line of pressure and temperature for every measurement, 2 s apart; the sensor's one-shot
// transfers on the bus; a sensor absent at start or unplugged while it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/console_board.h"
#include "images/stack_log.h"
#include "parts/lps25h.h"

namespace lpcsim::testing {
namespace {

struct PressConsole : ConsoleBoard {
  PressConsole(double hpa, double celsius)
      : ConsoleBoard(imagePath("pressconsole"), "",
                     {"pressure=" + std::to_string(hpa), "temperature=" + std::to_string(celsius)}),
        sensor(b.part<Lps25h>("sensor")) {}
  Lps25h& sensor;
};

TEST(PressConsole, PrintsItsTitleThenOneLinePerMeasurementEveryTwoSeconds) {
  PressConsole p(1013.25, 25.0);
  p.b.boot();
  ASSERT_TRUE(p.runUntilLines(4, seconds(6)));
  p.b.runFor(millis(2));
  EXPECT_EQ(p.terminal.text(), "Barometer\r\nP:1013.2hPa, T:25.0*C\r\nP:1013.2hPa, T:25.0*C\r\nP:1013.2hPa, T:25.0*C\r\n");
  EXPECT_EQ(p.sensor.conversions(), 3u);
  p.expectLinesEvery("P:", 3, seconds(2), millis(40));
  EXPECT_EQ(p.terminal.framingErrors(), 0u);
  EXPECT_TRUE(p.b.faults.empty());
  logStackDepth(p.b, "pressconsole");
}

// Values the sensor's counts hold exactly (pressure in 1/4096 hPa, temperature in 1/480 degree
// steps from 42.5), so each line shows the tenths the formatter truncates to.
TEST(PressConsole, ShowsPressureAndTemperatureWithoutLeadingSpacesAndWithTheirSigns) {
  struct Case {
    double hpa, celsius;
    const char* line;
  };
  const Case cases[] = {
      {1013.25, 25.0, "P:1013.2hPa, T:25.0*C"},
      {998.75, -10.5, "P:998.7hPa, T:-10.5*C"},
      {1100.5, 0.0, "P:1100.5hPa, T:0.0*C"},
      {260.0, 42.5, "P:260.0hPa, T:42.5*C"},
      {1016.0, -0.25, "P:1016.0hPa, T:-0.2*C"},
      {1260.0, 105.0, "P:1260.0hPa, T:105.0*C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    PressConsole p(c.hpa, c.celsius);
    p.b.boot();
    ASSERT_TRUE(p.runUntilLines(2, seconds(2)));
    EXPECT_EQ(p.lines()[1], c.line);
  }
}

TEST(PressConsole, ANewPressureShowsInTheNextLine) {
  PressConsole p(1013.25, 25.0);
  p.b.boot();
  ASSERT_TRUE(p.runUntilLines(2, seconds(2)));
  p.b.session->set("pressure=990.5hPa");
  p.b.session->set("temperature=21degC");
  ASSERT_TRUE(p.runUntilLines(3, seconds(4)));
  EXPECT_EQ(p.lines()[2], "P:990.5hPa, T:21.0*C");
}

TEST(PressConsole, PowersTheSensorUpThenStartsPollsAndBurstsEachMeasurement) {
  PressConsole p(1016.0, 42.5);  // raw 0x3F8000, temperature 0
  p.b.boot();
  ASSERT_TRUE(p.runUntilLines(2, seconds(2)));
  const std::vector<std::string> tx = busTransactions(p.bus);
  ASSERT_GE(tx.size(), 6u);
  EXPECT_EQ(tx[0], "S 5D+W A 20 A 80 A P");  // powered up, one-shot
  EXPECT_EQ(tx[1], "S 5D+W A 21 A 01 A P");  // one measurement
  // The status polled until both results are ready, then the five outputs in one burst.
  size_t i = 2;
  for (; i + 1 < tx.size() && tx[i] == "S 5D+W A 27 A P"; i += 2) EXPECT_EQ(tx[i + 1].substr(0, 8), "S 5D+R A");
  ASSERT_GT(i, 2u) << "at least one poll";
  EXPECT_EQ(tx[i - 1], "S 5D+R A 03 N P") << "the last poll saw both ready bits";
  ASSERT_EQ(tx.size(), i + 2);
  EXPECT_EQ(tx[i], "S 5D+W A A8 A P");
  EXPECT_EQ(tx[i + 1], "S 5D+R A 00 A 80 A 3F A 00 A 00 N P");
  EXPECT_EQ(p.lines()[1], "P:1016.0hPa, T:42.5*C");
}

}  // namespace
}  // namespace lpcsim::testing
