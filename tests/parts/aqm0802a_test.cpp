// The AQM0802A LCD part, driven by the scriptable master: the control-byte protocol, both
// instruction tables, execution times (instructions lost while the controller is busy and during
// power-on), DDRAM addressing and the window, CGRAM glyphs, the text view, what the observer is
// told, and the PNG picture decoded back to its pixels.
#include "parts/aqm0802a.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "parts/i2cmaster.h"
#include "tools/picture.h"
#include "tools/png.h"

namespace lpcsim {
namespace {

using Kind = Aqm0802a::Incident::Kind;

class Lcd : public ::testing::Test {
 protected:
  Lcd() {
    lcd.setObserver([this](Ticks when, const std::string& what) { told.push_back({when, what}); });
  }

  Ticks now() const { return sched.lastFired(); }
  // Lets board time pass with nothing on the bus.
  void wait(Ticks d) {
    Event e("wait");
    Ticks t = now() + d;
    sched.schedule(e, t);
    sched.runDue(t);
  }
  // One write transaction to the LCD: the bytes after the address byte.
  I2cOutcome send(std::vector<uint8_t> bytes) {
    master.run(I2cTransfer::writeTo(Aqm0802a::kAddress, std::move(bytes)), now());
    EXPECT_TRUE(sched.runUntil([&] { return !master.busy(); }, now() + millis(100)));
    return master.outcome();
  }
  void command(uint8_t c) { send({0x00, c}); }
  void data(const std::string& s) {
    for (char ch : s) send({0x40, static_cast<uint8_t>(ch)});
  }
  // Past power-on, set up as the driver does it: 2 lines, display on, cleared.
  void init() {
    wait(Aqm0802a::kPowerOn);
    for (uint8_t c : {0x38, 0x39, 0x14, 0x70, 0x56, 0x6C}) command(c);
    wait(Aqm0802a::kFollowerSettle);
    for (uint8_t c : {0x38, 0x0C, 0x01}) command(c);
    wait(Aqm0802a::kClear);
    ASSERT_TRUE(lcd.incidents().empty()) << lcd.incidents().front().text();
  }

  struct Told {
    Ticks when;
    std::string what;
  };

  Scheduler sched;
  Net sdaNet{"SDA"}, sclNet{"SCL"};
  I2cBus bus{"i2c", sdaNet, sclNet, sched};
  I2cMaster master{"master", bus};
  Aqm0802a lcd{"lcd", bus};
  std::vector<Told> told;
};

TEST_F(Lcd, TakesNothingDuringTheFortyMillisecondsAfterPowerOn) {
  wait(millis(30));
  EXPECT_TRUE(send({0x00, 0x38}).ok());  // the interface answers, the controller ignores it
  send({0x00, 0x0C});
  EXPECT_TRUE(lcd.taken().empty());
  ASSERT_EQ(lcd.incidents().size(), 2u);
  EXPECT_EQ(lcd.incidents()[0].kind, Kind::PowerOn);
  EXPECT_EQ(lcd.incidents()[0].byte, 0x38);
  EXPECT_FALSE(lcd.twoLines());
  EXPECT_FALSE(lcd.displayOn());

  wait(millis(10));  // now past 40 ms
  send({0x00, 0x38});
  EXPECT_EQ(lcd.lost(), 2u);
  ASSERT_EQ(lcd.taken().size(), 1u);
  EXPECT_TRUE(lcd.twoLines());

  // Power applied again: the count starts over, memory as after reset.
  lcd.powerOn(now());
  send({0x00, 0x0C});
  EXPECT_EQ(lcd.lost(), 3u);
  EXPECT_FALSE(lcd.twoLines());
}

// Bytes of one transaction follow one another by nine SCL periods: at 100 kHz 90 us, which
// outlasts an ordinary instruction (26.3 us) but not clear display (1.08 ms).
TEST_F(Lcd, LosesWhatArrivesWhileThePreviousInstructionExecutes) {
  init();
  struct Case {
    const char* what;
    uint32_t hz;
    double speed;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> lost;
  };
  const std::vector<Case> cases = {
      {"data stream at 100 kHz", 100'000, 1.0, {0x40, 'a', 'b', 'c'}, {}},
      {"data stream at 400 kHz (22.5 us a byte)", 400'000, 1.0, {0x40, 'a', 'b', 'c'}, {'b'}},
      {"100 kHz on an oscillator at a quarter speed", 100'000, 0.25, {0x40, 'a', 'b', 'c'}, {'b'}},
      {"clear, then data 180 us later", 100'000, 1.0, {0x80, 0x01, 0x40, 'x', 'y'}, {'x', 'y'}},
      {"return home, then a command", 100'000, 1.0, {0x80, 0x02, 0x00, 0x0F}, {0x0F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lcd.clearIncidents();
    master.setRate(c.hz);
    lcd.setSpeed(c.speed);
    send(c.bytes);
    std::vector<uint8_t> lost;
    for (const auto& i : lcd.incidents()) {
      EXPECT_EQ(i.kind, Kind::Busy);
      lost.push_back(i.byte);
    }
    EXPECT_EQ(lost, c.lost);
    wait(millis(2));
  }
  master.setRate(100'000);
  lcd.setSpeed(1.0);
  EXPECT_FALSE(lcd.cursorOn());  // 0x0F after return home was lost
  lcd.clearIncidents();
  // A command after the clear's full time is taken.
  send({0x80, 0x01});
  wait(Aqm0802a::kClear);
  send({0x40, 'z'});
  EXPECT_EQ(lcd.line(0), "z       ");
  EXPECT_EQ(lcd.incidents().size(), 0u);
  EXPECT_NE(told.end(), std::find_if(told.begin(), told.end(), [](const Told& t) {
              return t.what.find("lost data 0x62") != std::string::npos;
            }));
}

TEST_F(Lcd, ALongRunKeepsTheSetUpAndTheLatestBytesAndCountsThemAll) {
  init();
  const std::vector<uint8_t> setup = {0x38, 0x39, 0x14, 0x70, 0x56, 0x6C, 0x38, 0x0C, 0x01};
  // Display data in long transactions, more bytes than the part keeps; byte k is k's low bits.
  const size_t n = Aqm0802a::kTakenKept + 5000, chunk = 500;
  for (size_t k = 0; k < n; k += chunk) {
    std::vector<uint8_t> bytes{0x40};
    for (size_t j = k; j < std::min(n, k + chunk); ++j) bytes.push_back(uint8_t(j * 13 + 5));
    ASSERT_TRUE(send(bytes).ok());
  }
  ASSERT_TRUE(lcd.incidents().empty()) << "all taken";
  EXPECT_EQ(lcd.takenCount(), setup.size() + n);
  const auto& t = lcd.taken();
  ASSERT_LE(t.size(), Aqm0802a::kTakenKept);
  ASSERT_GE(t.size(), Aqm0802a::kTakenKept / 2);
  EXPECT_GT(lcd.takenForgotten(), 0u);
  EXPECT_EQ(lcd.takenForgotten() + t.size(), lcd.takenCount());
  for (size_t i = 0; i < setup.size(); ++i) {
    EXPECT_FALSE(t[i].data) << i;
    EXPECT_EQ(t[i].byte, setup[i]) << i;
  }
  // After the kept set-up, the latest bytes in order, each where its number says.
  for (size_t i = Aqm0802a::kSetupKept; i < t.size(); ++i) {
    const uint64_t k = i + lcd.takenForgotten() - setup.size();
    ASSERT_TRUE(t[i].data) << i;
    ASSERT_EQ(t[i].byte, uint8_t(k * 13 + 5)) << i;
    ASSERT_GT(t[i].when, t[i - 1].when) << i;
  }
  EXPECT_EQ(t.back().byte, uint8_t((n - 1) * 13 + 5));
}

TEST_F(Lcd, ManyLostBytesKeepTheLatestIncidentsAndCountThemAll) {
  init();
  // At 400 kHz on a controller at a quarter of its speed, a byte arrives every 22.5 us and
  // takes 105 us: most are lost.
  master.setRate(400'000);
  lcd.setSpeed(0.25);
  const size_t chunk = 512, n = Aqm0802a::kIncidentsKept * 2;
  Ticks firstEnd = 0, lastStart = 0;
  for (size_t k = 0; k < n; k += chunk) {
    lastStart = now();
    send(std::vector<uint8_t>(chunk + 1, 0x40));
    if (k == 0) firstEnd = now();
    wait(millis(1));
  }
  const uint64_t taken = lcd.takenCount() - 9;
  EXPECT_EQ(lcd.lost() + taken, n) << "every byte taken or lost";
  EXPECT_GT(lcd.lost(), Aqm0802a::kIncidentsKept);
  EXPECT_EQ(lcd.incidentCount(), lcd.lost());
  ASSERT_LE(lcd.incidents().size(), Aqm0802a::kIncidentsKept);
  ASSERT_GE(lcd.incidents().size(), Aqm0802a::kIncidentsKept / 2);
  EXPECT_GT(lcd.incidents().front().when, firstEnd) << "the oldest forgotten";
  EXPECT_GT(lcd.incidents().back().when, lastStart) << "the latest kept";
  lcd.clearIncidents();
  EXPECT_EQ(lcd.lost(), 0u);
  EXPECT_EQ(lcd.incidentCount(), 0u);
}

TEST_F(Lcd, ControlBytesSelectTheRegisterAndWhetherMoreControlBytesFollow) {
  init();
  // Co set: command, data, command, data pairs; then Co clear: the rest is a data stream, where
  // 0x80 and 0x40 are characters and not control bytes.
  send({0x80, 0x80 | 0x02, 0xC0, 'H', 0x80, 0x80 | 0x40, 0x40, 'i', 0x80, '@'});
  EXPECT_EQ(lcd.line(0), "  H     ");
  EXPECT_EQ(lcd.line(1), "i\u00B7@     ");
  // A STOP ends the stream: the next transaction starts with a control byte again.
  send({0x00, 0x80 | 0x05});
  send({0x40, '!'});
  EXPECT_EQ(lcd.line(0), "  H  !  ");
  EXPECT_TRUE(lcd.incidents().empty());
}

TEST_F(Lcd, FunctionSetAndTheExtendedInstructionTable) {
  wait(Aqm0802a::kPowerOn);
  command(0x39);  // 8-bit, 2 lines, IS
  EXPECT_TRUE(lcd.extendedTable());
  EXPECT_TRUE(lcd.twoLines());
  command(0x14);  // bias 1/5, F = 4
  EXPECT_FALSE(lcd.bias14());
  EXPECT_EQ(lcd.oscillator(), 4);
  command(0x1B);
  EXPECT_TRUE(lcd.bias14());
  EXPECT_EQ(lcd.oscillator(), 3);
  command(0x70 | 0x0A);
  command(0x54 | 0x02);  // booster on, icons off, C5 C4 = 10
  EXPECT_EQ(lcd.contrast(), 0x2A);
  EXPECT_TRUE(lcd.booster());
  EXPECT_FALSE(lcd.icons());
  command(0x59);  // icons on, booster off, C5 C4 = 01
  EXPECT_EQ(lcd.contrast(), 0x1A);
  EXPECT_FALSE(lcd.booster());
  EXPECT_TRUE(lcd.icons());
  command(0x6C);
  EXPECT_TRUE(lcd.follower());
  EXPECT_EQ(lcd.followerRatio(), 4);
  // With IS set, 0x4x is the icon address, and data goes to the icon RAM, not CGRAM.
  command(0x43);
  send({0x40, 0xFF, 0x11});
  EXPECT_EQ(lcd.iconRam(3), 0x1F);
  EXPECT_EQ(lcd.iconRam(4), 0x11);
  EXPECT_EQ(lcd.cgram(3), 0);
  // 0x14 in the normal table is a cursor shift, not the oscillator.
  command(0x38);
  EXPECT_FALSE(lcd.extendedTable());
  command(0x80);
  command(0x14);
  EXPECT_EQ(lcd.addressCounter(), 1);
  EXPECT_EQ(lcd.oscillator(), 3);
  command(0x34);  // 1 line, double height
  EXPECT_FALSE(lcd.twoLines());
  EXPECT_TRUE(lcd.doubleHeight());
  command(0x20);  // 4-bit interface
  EXPECT_FALSE(lcd.eightBit());
}

TEST_F(Lcd, DisplayOnBeforeTheFollowerSettledIsNoted) {
  wait(Aqm0802a::kPowerOn);
  for (uint8_t c : {0x39, 0x6C}) command(c);
  wait(millis(100));
  command(0x38);
  command(0x0C);
  ASSERT_EQ(lcd.incidents().size(), 1u);
  EXPECT_EQ(lcd.incidents()[0].kind, Kind::FollowerUnsettled);
  EXPECT_EQ(lcd.lost(), 0u);  // noted, but the display is on
  EXPECT_TRUE(lcd.displayOn());
  lcd.clearIncidents();
  command(0x08);  // off, and on again after the follower settled: nothing noted
  wait(millis(100));
  command(0x0F);
  EXPECT_TRUE(lcd.incidents().empty());
  EXPECT_TRUE(lcd.cursorOn());
  EXPECT_TRUE(lcd.blinkOn());
}

TEST_F(Lcd, DdramAddressesAndTheEightColumnWindow) {
  init();
  // Address 0x27 runs on to 0x40, 0x67 to 0x00.
  command(0x80 | 0x26);
  data("ab");
  EXPECT_EQ(lcd.addressCounter(), 0x40);
  data("c");
  EXPECT_EQ(lcd.ddram(0x26), 'a');
  EXPECT_EQ(lcd.ddram(0x27), 'b');
  EXPECT_EQ(lcd.ddram(0x40), 'c');
  command(0x80 | 0x67);
  data("de");
  EXPECT_EQ(lcd.ddram(0x00), 'e');
  EXPECT_EQ(lcd.line(0), "e       ");
  EXPECT_EQ(lcd.line(1), "c       ");
  // Beyond the eighth column: in DDRAM, not in the window.
  command(0x80 | 0x08);
  data("X");
  EXPECT_EQ(lcd.ddram(0x08), 'X');
  EXPECT_EQ(lcd.line(0), "e       ");
  // Display shift left twice moves the window on by two; right brings it back; the window
  // wraps within each line's 40 bytes.
  command(0x18);
  command(0x18);
  EXPECT_EQ(lcd.shift(), 2u);
  EXPECT_EQ(lcd.line(0), "      X ");
  command(0x1C);
  command(0x1C);
  command(0x1C);
  EXPECT_EQ(lcd.shift(), 39u);
  EXPECT_EQ(lcd.line(0), "be      ");
  EXPECT_EQ(lcd.line(1), "dc      ");
  // Return home: address 0 and no shift, DDRAM kept.
  command(0x02);
  wait(Aqm0802a::kClear);
  EXPECT_EQ(lcd.shift(), 0u);
  EXPECT_EQ(lcd.addressCounter(), 0);
  EXPECT_EQ(lcd.ddram(0x08), 'X');
  // Cursor shifts move the address alone.
  command(0x14);
  command(0x14);
  command(0x10);
  EXPECT_EQ(lcd.addressCounter(), 1);
  // Entry mode decrement: writes go leftwards; from 0 on to 0x67.
  command(0x80 | 0x03);
  command(0x04);
  data("321");
  EXPECT_EQ(lcd.line(0), "e123    ");
  command(0x80);
  data("<");
  EXPECT_EQ(lcd.addressCounter(), 0x67);
  // Entry mode with display shift: the window follows every write.
  command(0x06 | 0x01);
  command(0x80 | 0x48);
  data("mn");
  EXPECT_EQ(lcd.shift(), 2u);
  EXPECT_EQ(lcd.line(1), "      mn");
  // Clear: spaces everywhere, address 0, increment, no shift.
  command(0x01);
  wait(Aqm0802a::kClear);
  EXPECT_EQ(lcd.ddram(0x08), ' ');
  EXPECT_EQ(lcd.shift(), 0u);
  EXPECT_TRUE(lcd.increment());
  EXPECT_EQ(lcd.addressCounter(), 0);
}

TEST_F(Lcd, OneLineModeAddressesEightyBytesInARow) {
  init();
  command(0x30);  // one line
  command(0x80 | 0x27);
  data("ab");
  EXPECT_EQ(lcd.ddram(0x28), 'b');  // no jump to 0x40
  command(0x80 | 0x4F);
  data("cd");
  EXPECT_EQ(lcd.addressCounter(), 0x01);
  EXPECT_EQ(lcd.ddram(0x00), 'd');
  EXPECT_EQ(lcd.line(0), "d       ");
  EXPECT_EQ(lcd.line(1), "        ");  // one line shows nothing on the second
}

TEST_F(Lcd, UserGlyphsFromCgramShowWhereTheirCodesAreWritten) {
  init();
  const std::vector<uint8_t> heart = {0x00, 0x0A, 0x1F, 0x1F, 0x1F, 0x0E, 0x04, 0x00};
  std::vector<uint8_t> bytes = {0x00, 0x40 + 3 * 8};
  send(bytes);
  bytes = {0x40};
  bytes.insert(bytes.end(), heart.begin(), heart.end());
  send(bytes);
  for (unsigned r = 0; r < 8; ++r) EXPECT_EQ(lcd.cgram(3 * 8 + r), heart[r]);
  EXPECT_EQ(lcd.addressCounter(), 32);  // the CGRAM address moved on
  // Data now goes to CGRAM until a DDRAM address is set.
  EXPECT_EQ(lcd.line(0), "        ");
  command(0x80 | 0x42);
  send({0x40, 3, 11, 4, 0x80, 0xFF});  // 11 repeats code 3; 4 is glyph 4 (all blank)
  EXPECT_EQ(lcd.cell(2, 1), 3);
  EXPECT_EQ(lcd.line(1), "  \u2462\u2462\u2463\u00B7\u00B7 ");
  auto g = lcd.glyph(3);
  EXPECT_EQ(std::vector<uint8_t>(g.begin(), g.end()), heart);
  EXPECT_EQ(lcd.glyph(11), g);
  for (unsigned py = 0; py < 8; ++py)
    for (unsigned px = 0; px < 5; ++px) {
      EXPECT_EQ(lcd.dot(2, 1, px, py), ((heart[py] >> (4 - px)) & 1) != 0) << px << "," << py;
      EXPECT_FALSE(lcd.dot(4, 1, px, py));
    }
  // Only the low five bits are dots.
  command(0x40 + 7 * 8);
  send({0x40, 0xE0, 0xFF});
  EXPECT_EQ(lcd.glyph(7)[0], 0x00);
  EXPECT_EQ(lcd.glyph(7)[1], 0x1F);
}

TEST_F(Lcd, ShowsBlankLinesWhileTheDisplayIsOff) {
  init();
  data("on");
  EXPECT_EQ(lcd.text(), "on      \n        ");
  command(0x08);
  EXPECT_EQ(lcd.text(), "        \n        ");
  EXPECT_FALSE(lcd.dot(0, 0, 1, 2));
  EXPECT_EQ(lcd.ddram(0), 'o');  // memory kept
  command(0x0E);                 // on again, with the cursor
  EXPECT_EQ(lcd.line(0), "on      ");
  for (unsigned px = 0; px < 5; ++px) EXPECT_TRUE(lcd.dot(2, 0, px, 7));  // underline at address 2
  EXPECT_FALSE(lcd.dot(1, 0, 0, 7));
}

TEST_F(Lcd, TellsTheScreenOnceItHasSettled) {
  init();
  told.clear();
  Ticks first = now();
  data("Hello");
  Ticks last = lcd.taken().back().when;
  EXPECT_TRUE(told.empty());  // still changing
  wait(Aqm0802a::kSettle);
  ASSERT_EQ(told.size(), 4u);
  EXPECT_EQ(told[0].what, "+--------+");
  EXPECT_EQ(told[1].what, "|Hello   |");
  EXPECT_EQ(told[2].what, "|        |");
  EXPECT_EQ(told[3].what, "+--------+");
  EXPECT_EQ(told[1].when, last);  // at the last change
  EXPECT_GT(told[1].when, first);
  // A write that changes nothing on the screen is not told again.
  command(0x80);
  data("H");
  wait(millis(50));
  EXPECT_EQ(told.size(), 4u);
}

TEST_F(Lcd, CharacterRomCoversPrintableAsciiWithDistinctPatterns) {
  for (int c = 0x21; c <= 0x7E; ++c) {
    auto g = Aqm0802a::romGlyph(static_cast<uint8_t>(c));
    uint8_t any = 0;
    for (uint8_t row : g) {
      EXPECT_EQ(row & ~0x1F, 0) << char(c);
      any |= row;
    }
    EXPECT_NE(any, 0) << "no dots for " << char(c);
    EXPECT_EQ(g[7], 0) << "the cursor row is used by " << char(c);
    for (int d = 0x20; d < c; ++d) EXPECT_NE(g, Aqm0802a::romGlyph(static_cast<uint8_t>(d))) << char(c) << char(d);
  }
  EXPECT_EQ(Aqm0802a::romGlyph(' '), (std::array<uint8_t, 8>{}));
  EXPECT_EQ(Aqm0802a::romGlyph(0x80), (std::array<uint8_t, 8>{}));
}

// --- Pictures ------------------------------------------------------------------------------

TEST_F(Lcd, ThePictureHasEveryGlyphsDots) {
  init();
  const std::vector<uint8_t> raised2 = {0x04, 0x0A, 0x02, 0x04, 0x0E, 0x00, 0x00, 0x00};
  std::vector<uint8_t> def = {0x40};
  def.insert(def.end(), raised2.begin(), raised2.end());
  command(0x40);
  send(def);
  command(0x80);
  send({0x40, 'A', 0, 'g', '~'});
  command(0xC7);
  data("#");

  RgbImage img = decodePng(encodePng(pictureOf(lcd)));
  ASSERT_EQ(img.width, Aqm0802a::pictureWidth());
  ASSERT_EQ(img.height, Aqm0802a::pictureHeight());
  for (unsigned y = 0; y < 2; ++y)
    for (unsigned x = 0; x < 8; ++x) {
      auto g = lcd.glyph(lcd.cell(x, y));
      for (unsigned py = 0; py < 8; ++py)
        for (unsigned px = 0; px < 5; ++px) {
          bool lit = (g[py] >> (4 - px)) & 1;
          EXPECT_EQ(img.at(Aqm0802a::dotX(x, px), Aqm0802a::dotY(y, py)),
                    lit ? Aqm0802a::kLitColor : Aqm0802a::kUnlitColor)
              << "cell " << x << "," << y << " dot " << px << "," << py;
        }
    }
  // The raised 2 in cell 1: row 0 has its one dot in the middle column.
  EXPECT_EQ(img.at(Aqm0802a::dotX(1, 2), Aqm0802a::dotY(0, 0)), Aqm0802a::kLitColor);
  EXPECT_EQ(img.at(Aqm0802a::dotX(1, 1), Aqm0802a::dotY(0, 0)), Aqm0802a::kUnlitColor);
  // Between the cells, the glass.
  EXPECT_EQ(img.at(Aqm0802a::dotX(0, 4) + Aqm0802a::kDot, Aqm0802a::dotY(0, 0)), Aqm0802a::kBackColor);

  // Switched off: nothing but the glass.
  command(0x08);
  RgbImage off = decodePng(encodePng(pictureOf(lcd)));
  EXPECT_EQ(off, RgbImage(Aqm0802a::pictureWidth(), Aqm0802a::pictureHeight(), Aqm0802a::kBackColor));
}

TEST_F(Lcd, WritesThePictureFileWhenTheScreenChanges) {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("aqm0802a_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".png");
  std::filesystem::remove(path);
  writePicturesOf(lcd, path.string());
  init();
  data("Hi");
  wait(Aqm0802a::kSettle);
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good());
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(decodePng(file), pictureOf(lcd));
  EXPECT_EQ(lcd.pixel(Aqm0802a::dotX(1, 2), Aqm0802a::dotY(0, 0)), Aqm0802a::kLitColor);  // the i's dot
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace lpcsim
