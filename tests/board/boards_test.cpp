#include <gtest/gtest.h>

#include "board/boards.h"

namespace lpcsim {
namespace {

TEST(BoardSettings, ValuesAreReadWithTheirUnitAndPrefix) {
  struct Case {
    const char* text;
    const char* unit;
    double value;
  } cases[] = {{"850mm", "m", 0.85}, {"1kHz", "Hz", 1000}, {"1.65V", "V", 1.65}, {"72", "bpm", 72},
               {"72bpm", "bpm", 72},  {"40us", "s", 40e-6}, {"2.2kohm", "ohm", 2200}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(settingValue("x", c.text, c.unit), c.value) << c.text;
  for (const char* bad : {"", "mm", "850 mm", "1kV", "5xHz"})
    EXPECT_THROW(settingValue("x", bad, bad[0] == '1' ? "Hz" : "m"), BoardSettingError) << bad;
}

TEST(BoardSettings, ABoardRefusesASettingItDoesNotTake) {
  EXPECT_THROW(makeBoard("blinkdelay", {{"distance", "850mm"}}), BoardSettingError);
  EXPECT_NE(makeBoard("blinkdelay"), nullptr);
  EXPECT_EQ(makeBoard("no such board"), nullptr);
}

}  // namespace
}  // namespace lpcsim
