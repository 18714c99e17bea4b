/*
 * Feeds a slow and a fast net into one log and checks that the slow one gets a line per change
 * while the fast one is summed up in a single line. The nets must be watched before they are
 * driven and the log flushed before its lines are counted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/net.h"
#include "tools/pinlog.h"

namespace lpcsim {
namespace {

struct Logged {
  Ticks when;
  std::string text;
};

TEST(PinLog, SlowChangesGetALineEachAndFastTogglingOneLinePerBusyStretch) {
  std::vector<Logged> out;
  PinLog log([&](Ticks t, const std::string& s) { out.push_back({t, s}); });
  Net led("PIO0_2"), clk("PIO0_3");
  auto a = led.attach("chip"), b = clk.attach("chip");
  log.watch(led, "PIO0_2");
  log.watch(clk, "PIO0_3");
  // The LED toggles every 500 ms; the clock runs 1000 edges 1 us apart from 1 s on.
  for (int i = 1; i <= 4; ++i) led.drive(a, i % 2 ? Drive::high() : Drive::low(), millis(500) * i);
  // Edges from 1 s to 1.000999 s; the summary line is expected to carry the first of these times.
  for (int i = 0; i < 1000; ++i) clk.drive(b, i % 2 ? Drive::low() : Drive::high(), seconds(1) + micros(1) * i);
  log.flush(seconds(3), true);

  std::vector<Logged> ledLines, clkLines;
  // Both nets share one output, so lines are sorted by the name they begin with.
  for (const Logged& l : out) (l.text.rfind("PIO0_2", 0) == 0 ? ledLines : clkLines).push_back(l);
  ASSERT_EQ(ledLines.size(), 4u);
  EXPECT_EQ(ledLines[0].when, millis(500));
  EXPECT_EQ(ledLines[0].text, "PIO0_2 high");
  EXPECT_EQ(ledLines[1].text, "PIO0_2 low");
  ASSERT_EQ(clkLines.size(), 1u);
  EXPECT_EQ(clkLines[0].when, seconds(1));
  EXPECT_NE(clkLines[0].text.find("1000 changes"), std::string::npos) << clkLines[0].text;
  EXPECT_NE(clkLines[0].text.find("shortest step 1us"), std::string::npos) << clkLines[0].text;
}

}  // namespace
}  // namespace lpcsim
