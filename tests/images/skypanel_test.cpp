// skypanel with the LCD, the AM2321 and the LPS25H on its bus (SDA PIO0_0, SCL PIO0_1): the
// title screen, temperature and humidity rounded to whole units on line 1, whole hectopascals
// and the beating heart on line 2 every two seconds, a reply with a bad CRC leaving line 1, an
// AM2321 that never wakes, and an unexpected bus failure stopping the panel in its handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/panel_board.h"
#include "images/stack_log.h"
#include "parts/am2321.h"
#include "parts/lps25h.h"

namespace lpcsim::testing {
namespace {

// The user characters as the LCD's text shows them: 0 the raised 2, 1 the heart, 2 the small
// heart, 3 the degree ring.
const std::string kSquar = "\u24EA", kHeart = "\u2460", kSmallHeart = "\u2461", kDegree = "\u2462";
const std::string kTitle = "I" + kSquar + "C LCD" + kHeart;

struct SkyPanel : PanelBoard {
  SkyPanel(double humidity = 60.5, double celsius = 25.3, double hpa = 1013.9)
      : PanelBoard("skypanel", {"humidity=" + std::to_string(humidity) + "%", "temperature=" + std::to_string(celsius) + "degC",
                                "pressure=" + std::to_string(hpa) + "hPa"}) {
    am = find<Am2321>("am2321");
    lps = find<Lps25h>("lps25h");
    start();
  }
  // Runs to the end of update `n` (1 for the first), two seconds apart after the set-up.
  void runToUpdate(unsigned n) { b.runUntil(millis(300) + seconds(2) * n + millis(100)); }
  Am2321* am = nullptr;
  Lps25h* lps = nullptr;
};

TEST(SkyPanelTest, TitleThenReadingsWithAHeartThatBeats) {
  SkyPanel t;
  t.b.runUntil(millis(1500));
  EXPECT_EQ(t.line(0), kTitle);
  EXPECT_EQ(t.line(1), "AQM0802A");
  for (unsigned n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    t.runToUpdate(n);
    EXPECT_EQ(t.line(0), "25" + kDegree + "C 61%") << "25.3 and 60.5 rounded half away from zero";
    EXPECT_EQ(t.line(1), "1013hPa" + (n % 2 ? kSmallHeart : kHeart)) << "small heart first";
  }
  // The glyphs as defined.
  const uint8_t glyphs[4][8] = {{0x04, 0x0A, 0x02, 0x04, 0x0E, 0, 0, 0},
                                {0x00, 0x0A, 0x1F, 0x1F, 0x1F, 0x0E, 0x04, 0x00},
                                {0x00, 0x0A, 0x1F, 0x1F, 0x0E, 0x04, 0x00, 0x00},
                                {0x07, 0x05, 0x07, 0, 0, 0, 0, 0}};
  for (unsigned g = 0; g < 4; ++g)
    for (unsigned row = 0; row < 8; ++row) EXPECT_EQ(t.lcd.cgram(g * 8 + row), glyphs[g][row]) << g << "," << row;
  EXPECT_EQ(t.lps->reg(0x20), 0x80) << "powered up, one-shot";
  EXPECT_GE(t.lps->conversions(), 4u);
  EXPECT_EQ(t.am->replies(), 4u);
  EXPECT_TRUE(t.lcd.incidents().empty()) << t.lcd.incidents().front().text();
  EXPECT_TRUE(t.b.faults.empty());
  logStackDepth(t.b, "skypanel");
}

TEST(SkyPanelTest, ValuesAsTheFieldsShowThem) {
  struct Case {
    double humidity, celsius, hpa;
    std::string line1, line2start;
  };
  const Case cases[] = {
      {60.5, -1.5, 1013.9, "-2" + kDegree + "C 61%", "1013hPa"},  // halves away from zero
      {5.4, 0.4, 999.99, " 0" + kDegree + "C  5%", " 999hPa"},    // truncated pressure
      {99.9, -12.0, 1100.0, "**" + kDegree + "C 00%", "1100hPa"},  // no room for the sign, nor for 100's 1
      {45.0, 9.5, 870.2, "10" + kDegree + "C 45%", " 870hPa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line1);
    SkyPanel t(c.humidity, c.celsius, c.hpa);
    t.runToUpdate(1);
    EXPECT_EQ(t.line(0), c.line1);
    EXPECT_EQ(t.line(1), c.line2start + kSmallHeart);
  }
}

TEST(SkyPanelTest, ABadCrcLeavesLineOneAndASleepingSensorNeverReplaces) {
  {
    SkyPanel t;
    t.runToUpdate(1);
    ASSERT_EQ(t.line(0), "25" + kDegree + "C 61%");
    t.b.session->set("temperature=30degC");
    t.runToUpdate(2);
    EXPECT_EQ(t.line(0), "25" + kDegree + "C 61%") << "the sensor answers with its measurement before the change";
    t.b.session->set("crc-fault=1");
    t.runToUpdate(3);
    EXPECT_EQ(t.line(0), "25" + kDegree + "C 61%") << "the corrupt reply, with 30 degrees, is not shown";
    EXPECT_EQ(t.line(1), "1013hPa" + kSmallHeart) << "line 2 goes on";
    t.runToUpdate(4);
    EXPECT_EQ(t.line(0), "30" + kDegree + "C 61%");
  }
  {
    // Asleep for good: every transfer to it is a not-acknowledge the handler lets through, the
    // driver's CRC check refuses what the buffer holds, and the title stays on line 1.
    SkyPanel t;
    t.b.session->set("asleep=true");
    t.runToUpdate(3);
    EXPECT_EQ(t.line(0), kTitle);
    EXPECT_EQ(t.line(1), "1013hPa" + kSmallHeart);
    EXPECT_EQ(t.am->replies(), 0u);
  }
}

TEST(SkyPanelTest, AnUnexpectedFailureStopsThePanelInItsHandler) {
  for (bool atStart : {true, false}) {
    SCOPED_TRACE(atStart);
    SkyPanel t;
    if (atStart) t.b.session->set("unplug=lps25h");
    t.runToUpdate(2);
    if (!atStart) {
      ASSERT_EQ(t.line(1), "1013hPa" + kHeart);
      t.b.session->set("unplug=lps25h");
    }
    t.runToUpdate(4);
    const std::string l0 = t.line(0), l1 = t.line(1);
    const uint64_t records = t.bus.recordCount();
    t.runToUpdate(6);
    EXPECT_EQ(t.bus.recordCount(), records) << "nothing more on the bus";
    EXPECT_EQ(t.line(0), l0);
    EXPECT_EQ(t.line(1), l1);
    // Stopped in resume.
    const uint32_t pc = t.b.cpu().reg(15) & ~1u;
    std::string in;
    for (const auto& [name, sym] : t.b.elf.symbols())
      if (sym.function && pc >= (sym.value & ~1u) && pc < (sym.value & ~1u) + sym.size) in = name;
    EXPECT_NE(in.find("resume"), std::string::npos) << in;
    if (atStart) {
      EXPECT_EQ(l0, std::string(8, ' ')) << "the LPS25H's set-up fails before the LCD is set up";
    } else {
      EXPECT_EQ(l1, "1013hPa" + kHeart);
    }
  }
}

}  // namespace
}  // namespace lpcsim::testing
