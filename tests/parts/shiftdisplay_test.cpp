// The kitchen timer's display: bytes clocked into the shift register on its nets, latched on
// the rising slave select, decoded as the circuit shows them.
#include <gtest/gtest.h>

#include <memory>

#include "base/net.h"
#include "parts/shiftdisplay.h"

namespace lpcsim {
namespace {

class ShiftDisplayTest : public ::testing::Test {
 protected:
  ShiftDisplayTest() {
    for (auto* n : {&sck, &mosi, &ssel}) ids.push_back(n->attach("master"));
    set(sck, 0, false);
    set(mosi, 1, false);
    set(ssel, 2, true);
    // The display joins the nets once they idle, as on a board powered up with its master.
    owned = std::make_unique<ShiftDisplay>("display", sck, mosi, ssel);
  }
  void set(Net& n, int id, bool high) { n.drive(ids[id], high ? Drive::high() : Drive::low(), t); }
  // One SPI mode-0 frame, most significant bit first, 4 ticks per half bit.
  void send(uint8_t byte) {
    set(ssel, 2, false);
    for (int b = 7; b >= 0; --b) {
      set(mosi, 1, (byte >> b) & 1);
      t += 4;
      set(sck, 0, true);
      t += 4;
      set(sck, 0, false);
    }
    set(ssel, 2, true);
    t += 4;
  }
  // The images' byte for digit `d` showing `value`, with its decimal point.
  static uint8_t digitByte(unsigned d, unsigned value, bool point) {
    static const uint8_t sel[3] = {0x60, 0xA0, 0xC0};
    return static_cast<uint8_t>(sel[d] | (point ? 0x10 : 0) | (value & 0x0F));
  }
  // A refresh of all three digits at 180 bytes per second, for `duration`.
  void refresh(unsigned minutes, unsigned tens, unsigned units, Ticks duration) {
    Ticks end = t + duration;
    unsigned values[3] = {units, tens, minutes};
    while (t < end) {
      send(digitByte(seg, values[seg], seg == 2));
      t += kTicksPerSecond / 180 - 68;
      seg = (seg + 1) % 3;
    }
  }

  Net sck{"SCK"}, mosi{"MOSI"}, ssel{"SSEL"};
  std::vector<Net::DriverId> ids;
  Ticks t = 0;
  unsigned seg = 0;
  std::unique_ptr<ShiftDisplay> owned;
  ShiftDisplay& display() { return *owned; }
};

TEST_F(ShiftDisplayTest, EachByteIsLatchedAndDecoded) {
  send(0x60);
  send(0xA0 | 0x7);
  send(0xC0 | 0x10 | 0x3);
  ASSERT_EQ(display().latches().size(), 3u);
  const auto& l = display().latches();
  EXPECT_EQ(l[0].byte, 0x60);
  EXPECT_EQ(l[0].selected, 0x1) << "bit 7 low: digit 0";
  EXPECT_EQ(l[1].selected, 0x2) << "bit 6 low: digit 1";
  EXPECT_EQ(l[1].value, 7);
  EXPECT_EQ(l[2].selected, 0x4) << "bit 5 low: digit 2";
  EXPECT_TRUE(l[2].point);
  EXPECT_FALSE(l[1].point);
  EXPECT_EQ(l[2].when, 3 * 68u - 4);
  EXPECT_EQ(display().outputs(), 0xD3);
}

TEST_F(ShiftDisplayTest, ReadsAsAPersonSeesTheMultiplexedDigits) {
  refresh(3, 0, 0, millis(100));
  EXPECT_EQ(display().reading(t), "3.00");
  refresh(2, 5, 9, millis(100));
  EXPECT_EQ(display().reading(t), "2.59");
  EXPECT_EQ(display().digit(1, t), '5');
  EXPECT_TRUE(display().point(2, t));
  EXPECT_FALSE(display().point(0, t));
}

TEST_F(ShiftDisplayTest, ADigitNotRefreshedGoesBlank) {
  refresh(3, 0, 0, millis(100));
  // From now on only digits 0 and 1 are refreshed.
  for (int i = 0; i < 30; ++i) {
    send(digitByte(i % 2, 4, false));
    t += millis(3);
  }
  EXPECT_EQ(display().reading(t), " 44");
  EXPECT_EQ(display().reading(t + millis(100)), " 4 ") << "only the digit still selected stays lit";
}

TEST_F(ShiftDisplayTest, BytesSelectingSeveralOrNoDigitsAreRecordedAsSuch) {
  send(0x20 | 0x5);  // bits 7 and 6 low: digits 0 and 1 together
  EXPECT_EQ(display().latches().back().selected, 0x3);
  EXPECT_EQ(display().reading(t), " 55");
  send(0xE0 | 0x1);  // no select low
  EXPECT_EQ(display().latches().back().selected, 0x0);
  EXPECT_EQ(display().reading(t), " 55") << "the digits just released still glow";
  EXPECT_EQ(display().reading(t + millis(60)), "   ");
}

TEST_F(ShiftDisplayTest, CodesAboveNineLightNothing) {
  send(0x60 | 0xB);
  EXPECT_EQ(display().latches().back().value, 0xB);
  EXPECT_EQ(display().digit(0, t), ' ');
}

TEST_F(ShiftDisplayTest, OnlyTheRisingSelectLatches) {
  set(ssel, 2, false);
  for (int b = 7; b >= 0; --b) {
    set(mosi, 1, (0x6F >> b) & 1);
    set(sck, 0, true);
    set(sck, 0, false);
  }
  EXPECT_TRUE(display().latches().empty()) << "nothing latched while the select is low";
  set(ssel, 2, true);
  ASSERT_EQ(display().latches().size(), 1u);
  EXPECT_EQ(display().latches()[0].byte, 0x6F);
}

TEST_F(ShiftDisplayTest, TellsTheObserverEachSettledReadingOnce) {
  std::vector<std::string> seen;
  display().setObserver([&](Ticks, const std::string& what) { seen.push_back(what); });
  refresh(3, 0, 0, millis(200));
  refresh(2, 5, 9, millis(200));
  refresh(2, 5, 8, millis(200));
  EXPECT_EQ(seen, (std::vector<std::string>{"shows \"3.00\"", "shows \"2.59\"", "shows \"2.58\""}))
      << "the digit-by-digit change of a refresh (3.09, 3.59) is not reported";
}

}  // namespace
}  // namespace lpcsim
