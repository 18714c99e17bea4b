// The UART consoles with no error handler installed: the first transfer their device does not
// acknowledge stops the image inside it (in i2cmCheck's loop, running, no fault), and the
// console shows nothing more: with the device absent from the start, and unplugged after the
// second line of readings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/console_board.h"

namespace lpcsim::testing {
namespace {

struct Console {
  const char* image;
  const char* device;       // the part unplugged
  const char* refused;      // the transaction the device no longer answers
  const char* refusedRead;  // the same, when the console may be reading at the moment (or null)
  const char* shownFirst;   // what the terminal holds with the device absent from the start
  Ticks linesWithin, runFor;
};

class ConsoleWithoutItsDevice : public ::testing::TestWithParam<Console> {};

TEST_P(ConsoleWithoutItsDevice, StopsInsideTheTransferAndShowsNothingMore) {
  const Console& c = GetParam();
  const std::string unplug = std::string("unplug=") + c.device;
  {
    SCOPED_TRACE("absent at start");
    ConsoleBoard t(imagePath(c.image));
    t.b.session->set(unplug);
    t.b.boot();
    t.b.runFor(c.runFor);
    EXPECT_EQ(t.terminal.text(), c.shownFirst);
    EXPECT_EQ(busTransactions(t.bus), std::vector<std::string>{c.refused});
    EXPECT_EQ(t.b.cpu().state(), Cpu::State::Running);
    EXPECT_NE(t.function().find("i2cmCheck"), std::string::npos) << t.function();
    EXPECT_TRUE(t.b.faults.empty());
  }
  {
    SCOPED_TRACE("unplugged after the second line");
    ConsoleBoard t(imagePath(c.image));
    t.b.boot();
    ASSERT_TRUE(t.runUntilLines(3, c.linesWithin));
    t.b.session->set(unplug);
    const size_t before = busTransactions(t.bus).size();
    t.b.runFor(c.runFor);
    EXPECT_EQ(t.lines().size(), 3u);
    EXPECT_EQ(t.terminal.currentLine(), "");
    const std::vector<std::string> tx = busTransactions(t.bus);
    ASSERT_GT(tx.size(), before);
    EXPECT_TRUE(tx.back() == c.refused || (c.refusedRead && tx.back() == c.refusedRead)) << tx.back();
    EXPECT_EQ(t.b.cpu().state(), Cpu::State::Running);
    EXPECT_NE(t.function().find("i2cmCheck"), std::string::npos) << t.function();
    EXPECT_TRUE(t.b.faults.empty());
  }
}

// tiltconsole and pressconsole set their sensor up before the console (nothing shown);
// damptester prints its title first.
INSTANTIATE_TEST_SUITE_P(
    Consoles, ConsoleWithoutItsDevice,
    ::testing::Values(Console{"tiltconsole", "accelerometer", "S 1D+W N P", nullptr, "", seconds(3), seconds(3)},
                      Console{"pressconsole", "sensor", "S 5D+W N P", nullptr, "", seconds(4), seconds(5)},
                      Console{"damptester", "node", "S 24+W N P", "S 24+R N P", "dampnode write/read details.\r\n",
                              seconds(6), seconds(5)}),
    [](const ::testing::TestParamInfo<Console>& i) { return std::string(i.param.image); });

}  // namespace
}  // namespace lpcsim::testing
