// paneldemo on its board (the AQM0802A on the I2C bus, SDA PIO0_2, SCL PIO0_3): what the LCD
// shows, the two user glyphs' dots, the driver's set-up sequence with waits the controller can
// live with, every command and character in order, and an image with no LCD on the bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "images/image_board.h"
#include "images/stack_log.h"
#include "parts/aqm0802a.h"

namespace lpcsim::testing {
namespace {

const std::vector<uint8_t> kSquar = {0x04, 0x0A, 0x02, 0x04, 0x0E, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kHeart = {0x00, 0x0A, 0x1F, 0x1F, 0x1F, 0x0E, 0x04, 0x00};
const std::vector<uint8_t> kSetup = {0x38, 0x39, 0x14, 0x70, 0x56, 0x6C, 0x38, 0x0C, 0x01};

class PanelDemo : public ::testing::Test {
 protected:
  PanelDemo() : b(imagePath("paneldemo")), lcd(b.part<Aqm0802a>("lcd")), bus(b.part<I2cBus>("i2c")) {}

  // Boots and runs until the last character has been taken (the set-up alone takes 240 ms) and
  // its transfer has ended.
  bool written() {
    b.boot();
    bool all = b.board->runUntil([&] { return lcd.taken().size() >= kAllTaken; }, b.board->now() + millis(500));
    b.runFor(millis(1));
    return all;
  }

  // The bus traffic, one summary per transaction.
  std::vector<std::string> transactions() { return i2cTransactionSummaries(bus.records()); }

  // The set-up, two glyph definitions of a command and 8 bytes, 2 locates and 16 characters.
  static constexpr size_t kAllTaken = 9 + 2 * 9 + 2 + 16;

  ImageBoard b;
  Aqm0802a& lcd;
  I2cBus& bus;
};

TEST_F(PanelDemo, ShowsTheGreetingWithTheRaisedTwoAndTheHeart) {
  ASSERT_TRUE(written());
  b.runFor(millis(100));
  EXPECT_EQ(lcd.line(0), "I\u24EAC LCD\u2460");
  EXPECT_EQ(lcd.line(1), "AQM0802A");
  EXPECT_EQ(lcd.cell(1, 0), 0);
  EXPECT_EQ(lcd.cell(7, 0), 1);
  EXPECT_TRUE(lcd.displayOn());
  EXPECT_FALSE(lcd.cursorOn());
  EXPECT_FALSE(lcd.blinkOn());
  // The glyphs' dots on the screen, as the picture shows them.
  for (auto [x, glyph] : {std::pair<unsigned, const std::vector<uint8_t>*>{1, &kSquar}, {7, &kHeart}})
    for (unsigned py = 0; py < 8; ++py)
      for (unsigned px = 0; px < 5; ++px) {
        bool lit = ((*glyph)[py] >> (4 - px)) & 1;
        EXPECT_EQ(lcd.dot(x, 0, px, py), lit) << "cell " << x << " dot " << px << "," << py;
        EXPECT_EQ(lcd.pixel(Aqm0802a::dotX(x, px), Aqm0802a::dotY(0, py)),
                  lit ? Aqm0802a::kLitColor : Aqm0802a::kUnlitColor);
      }
  EXPECT_TRUE(lcd.incidents().empty()) << lcd.incidents().front().text();
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "paneldemo");
}

TEST_F(PanelDemo, SetsTheControllerUpWithWaitsItCanLiveWith) {
  ASSERT_TRUE(written());
  const auto& t = lcd.taken();
  ASSERT_GE(t.size(), kSetup.size());
  for (size_t i = 0; i < kSetup.size(); ++i) {
    EXPECT_FALSE(t[i].data) << i;
    EXPECT_EQ(t[i].byte, kSetup[i]) << i;
  }
  // Nothing sent in the power-on time, nothing lost, the display switched on after the
  // follower settled.
  EXPECT_TRUE(lcd.incidents().empty()) << lcd.incidents().front().text();
  EXPECT_GE(t[0].when, Aqm0802a::kPowerOn);
  EXPECT_GE(t[6].when - t[5].when, Aqm0802a::kFollowerSettle);
  EXPECT_LT(t[6].when - t[5].when, Aqm0802a::kFollowerSettle + millis(2));
  EXPECT_GE(t[9].when - t[8].when, Aqm0802a::kClear);
  for (size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i].when - t[i - 1].when, Aqm0802a::kInstruction) << i;
  // Each command and character is a write of its own: address, control byte, payload.
  std::vector<std::string> tx = transactions();
  ASSERT_EQ(tx.size(), kAllTaken);
  EXPECT_EQ(tx[0], "S 3E+W A 00 A 38 A P");
  EXPECT_EQ(tx[8], "S 3E+W A 00 A 01 A P");
  EXPECT_EQ(tx.back(), "S 3E+W A 40 A 41 A P");  // the last A of AQM0802A
}

TEST_F(PanelDemo, DefinesBothGlyphsBeforeAnyTextThenSetsThePositionAgain) {
  ASSERT_TRUE(written());
  struct Step {
    bool data;
    uint8_t byte;
    bool operator==(const Step&) const = default;
  };
  std::vector<Step> want;
  want.push_back({false, 0x40});  // CGRAM, glyph 0
  for (uint8_t v : kSquar) want.push_back({true, v});
  want.push_back({false, 0x48});  // glyph 1
  for (uint8_t v : kHeart) want.push_back({true, v});
  want.push_back({false, 0x80});  // line 1, column 0
  for (uint8_t c : {'I', '\0', 'C', ' ', 'L', 'C', 'D', '\1'}) want.push_back({true, c});
  want.push_back({false, 0xC0});  // line 2, column 0
  for (char c : std::string("AQM0802A")) want.push_back({true, static_cast<uint8_t>(c)});
  std::vector<Step> got;
  for (size_t i = kSetup.size(); i < lcd.taken().size(); ++i) got.push_back({lcd.taken()[i].data, lcd.taken()[i].byte});
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].data, want[i].data) << i;
    EXPECT_EQ(got[i].byte, want[i].byte) << i;
  }
  for (unsigned r = 0; r < 8; ++r) {
    EXPECT_EQ(lcd.cgram(r), kSquar[r]);
    EXPECT_EQ(lcd.cgram(8 + r), kHeart[r]);
  }
}

TEST_F(PanelDemo, SleepsOnceTheScreenIsWritten) {
  ASSERT_TRUE(written());
  b.runFor(millis(50));
  const uint64_t records = bus.recordCount();
  b.runFor(seconds(1));
  EXPECT_EQ(bus.recordCount(), records);
  EXPECT_EQ(lcd.taken().size(), kAllTaken);
  EXPECT_EQ(b.cpu().state(), Cpu::State::Sleeping);
  EXPECT_TRUE(b.faults.empty());
}

// With no LCD answering, the first command of the set-up is NACKed; the image has no error
// handler, so it stops in the transfer and never tries again.
TEST_F(PanelDemo, StopsAtTheFirstCommandWhenNoLcdAnswers) {
  lcd.setDeaf(true);
  b.boot();
  b.runFor(millis(500));
  std::vector<std::string> tx = transactions();
  ASSERT_EQ(tx.size(), 1u);
  EXPECT_EQ(tx[0], "S 3E+W N P");
  EXPECT_TRUE(lcd.taken().empty());
  EXPECT_EQ(b.cpu().state(), Cpu::State::Running);  // looping, not waiting for an interrupt
  EXPECT_TRUE(b.faults.empty());
}

// The driver's calls paneldemo leaves out, through lcdprobe on the same board.
TEST(LcdDriver, LocatesPutsNothingForAnEmptyStringAndShowsUserGlyphThree) {
  ImageBoard b(testImagePath("lcdprobe"), "paneldemo");
  auto& lcd = b.part<Aqm0802a>("lcd");
  auto& bus = b.part<I2cBus>("i2c");
  b.boot();
  ASSERT_TRUE(b.board->runUntil([&] { return b.word("done") != 0; }, b.board->now() + millis(500)));
  b.runFor(millis(1));
  const std::vector<uint8_t> box = {0x1F, 0x11, 0x15, 0x11, 0x1F, 0x00, 0x0A, 0x04};

  std::vector<std::pair<bool, uint8_t>> want = {{false, 0x80}, {false, 0xC0}, {false, 0xC5}, {false, 0x58}};
  for (uint8_t v : box) want.push_back({true, v});
  for (auto step : std::vector<std::pair<bool, uint8_t>>{{false, 0x82}, {true, 3}, {true, 'o'}, {true, 'k'}})
    want.push_back(step);
  const auto& t = lcd.taken();
  ASSERT_EQ(t.size(), kSetup.size() + want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(t[kSetup.size() + i].data, want[i].first) << i;
    EXPECT_EQ(t[kSetup.size() + i].byte, want[i].second) << i;
  }
  // One transaction for each byte taken: the empty string sent nothing.
  size_t stops = 0;
  for (const I2cRecord& r : bus.records()) stops += r.kind == I2cRecord::Kind::Stop;
  EXPECT_EQ(stops, t.size());

  EXPECT_EQ(lcd.line(0), "  \u2462ok   ");
  for (unsigned py = 0; py < 8; ++py)
    for (unsigned px = 0; px < 5; ++px) EXPECT_EQ(lcd.dot(2, 0, px, py), ((box[py] >> (4 - px)) & 1) != 0);
  EXPECT_TRUE(lcd.incidents().empty());
  EXPECT_TRUE(b.faults.empty());
}

}  // namespace
}  // namespace lpcsim::testing
