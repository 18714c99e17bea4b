// heatpanel at 24 MHz with cyclenode at 30 MHz on one bus (both on PIO0_0 and PIO0_1), the
// thermometer's oscillator into the node's PIO0_4: the temperature at the table's rows, between
// them and past both ends, the degree ring, the activity output, every transfer on the bus as
// each chip's firmware saw it, and the node unplugged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "images/panel_board.h"
#include "images/stack_log.h"
#include "parts/thermoosc.h"

namespace lpcsim::testing {
namespace {

struct HeatPanel : PanelBoard {
  explicit HeatPanel(const std::string& celsius) : PanelBoard("heatpanel", {"temperature=" + celsius}) {
    osc = find<ThermoOsc>("oscillator");
    start();
  }
  // The screen's line 2 for `tenths` of a degree: six positions, the ring, then the first
  // character of "*C)".
  static std::string shown(int tenths) {
    char s[16];
    std::snprintf(s, sizeof s, "%4d.%d", tenths / 10, (tenths < 0 ? -tenths : tenths) % 10);
    if (tenths < 0 && tenths > -10) s[2] = '-';  // "-0.5": the sign before the zero
    return std::string(s) + "\u2462*";
  }
  // Runs on until a read has come `settle` after `from` and been shown.
  void showAfter(Ticks from) { b.runUntil(from + millis(4200)); }
  ThermoOsc* osc = nullptr;
};

// The table checked against its own rows as the thermometer's description gives them: the node
// counts exactly the row's frequency (the oscillator held at it), and the panel shows the row's
// temperature. These figures stand here on their own, so a wrong curve, in the firmware's table
// or in the oscillator the other tests use, shows.
TEST(HeatPanelTest, EachRowOfTheTableShowsItsTemperatureAtItsFrequency) {
  struct Row {
    double hz;
    int tenths;
  };
  const Row rows[] = {
      {361, -410},  {612, -310},  {1006, -210}, {1602, -110}, {2485, -10},   {2592, 0},     {3064, 40},   {3750, 90},
      {4563, 140},  {5512, 190},  {6617, 240},  {7893, 290},  {9361, 340},   {11023, 390},  {12087, 419},
  };
  HeatPanel t("0degC");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.hz);
    t.osc->setFrequency(r.hz, t.b.board->now());
    t.showAfter(t.b.board->now());
    EXPECT_EQ(t.line(1), HeatPanel::shown(r.tenths));
  }
}

TEST(HeatPanelTest, TemperaturesAtTheRowsBetweenThemAndPastBothEnds) {
  struct Case {
    double celsius;
    int tenths;  // what the panel shows
  };
  const Case cases[] = {
      {0.0, 0},       {-41.0, -410}, {-31.0, -310}, {-1.0, -10}, {19.0, 190},
      {24.0, 240},    {41.9, 419},   {0.05, 1},     {-0.5, -5},  {-55.0, -410},
      {60.0, 420},
  };
  HeatPanel t("0degC");
  t.b.runUntil(millis(1500));
  EXPECT_EQ(t.line(0), "Temperat");
  EXPECT_EQ(t.line(1), "Wait....");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.celsius);
    char setting[32];
    std::snprintf(setting, sizeof setting, "temperature=%gdegC", c.celsius);
    t.b.session->set(setting);
    t.showAfter(t.b.board->now());
    EXPECT_EQ(t.line(1), HeatPanel::shown(c.tenths));
  }
  EXPECT_EQ(t.line(0), "Temperat");
  // The degree ring, user character 3.
  const uint8_t ring[8] = {0x07, 0x05, 0x07, 0, 0, 0, 0, 0};
  for (unsigned row = 0; row < 8; ++row) EXPECT_EQ(t.lcd.cgram(3 * 8 + row), ring[row]) << row;
  EXPECT_FALSE(t.alarm->lit());
  EXPECT_TRUE(t.lcd.incidents().empty()) << t.lcd.incidents().front().text();
  EXPECT_TRUE(t.b.faults.empty());
  logStackDepth(t.b, "heatpanel");
}

TEST(HeatPanelTest, EveryTransferOnTheBusIsWhatBothChipsSawAtTheirOwnClocks) {
  HeatPanel t("24degC");
  // The node's window as its firmware holds it when each read of it begins.
  std::vector<std::vector<uint8_t>> windows;
  t.bus.onRecord([&](const I2cRecord& r) {
    if (r.kind == I2cRecord::Kind::Address && r.byte == (0x24 << 1 | 1)) {
      std::vector<uint8_t> w;
      for (unsigned i = 0; i < 4; ++i) {
        uint32_t v = 0;
        EXPECT_TRUE(t.node->cpu().peek(t.nodeElf->address("i2csTxBuf") + i, 1, v));
        w.push_back(uint8_t(v));
      }
      windows.push_back(w);
    }
  });
  t.b.session->at(millis(5000), "temperature=-20degC");
  t.b.runUntil(millis(12500));
  EXPECT_EQ(t.b.word("SystemCoreClock"), 24'000'000u);
  EXPECT_EQ(t.nodeWord("SystemCoreClock"), 30'000'000u);
  // The table the panel looks the count up in, from its own flash.
  auto entry = [&](unsigned i) { return t.b.read(t.b.elf.address("tmp_hz_tbl") + 2 * i, 2); };
  const auto& r = t.bus.records();
  size_t reads = 0;
  for (size_t i = 0; i + 5 < r.size(); ++i) {
    if (r[i].kind != I2cRecord::Kind::Address || r[i].byte != (0x24 << 1 | 1)) continue;
    ASSERT_TRUE(r[i].ack);
    std::vector<uint8_t> got;
    for (unsigned k = 1; k <= 4; ++k) {
      ASSERT_EQ(r[i + k].kind, I2cRecord::Kind::Data);
      EXPECT_EQ(r[i + k].ack, k < 4) << "the panel ACKs all but the last";
      got.push_back(r[i + k].byte);
    }
    ASSERT_EQ(r[i + 5].kind, I2cRecord::Kind::Stop);
    ASSERT_LT(reads, windows.size());
    EXPECT_EQ(got, windows[reads]) << "the node sent its window as it held it";
    // What the panel made of it: the first entry not below the count, on the screen after it.
    const uint32_t freq = bigEndian(got);
    unsigned idx = 0;
    while (idx < 830 && freq > entry(idx)) ++idx;
    const Screen* s = t.screenAt(r[i + 5].when + millis(100));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->line2, HeatPanel::shown(int(idx) - 410)) << freq << " Hz";
    ++reads;
  }
  EXPECT_GE(reads, 5u);
  // Every byte the LCD's controller took is one the bus carried to it (control byte, payload),
  // in order, and none was lost.
  std::vector<std::pair<bool, uint8_t>> carried, taken;
  for (size_t i = 0; i + 2 < r.size(); ++i)
    if (r[i].kind == I2cRecord::Kind::Address && r[i].byte == (0x3E << 1))
      carried.push_back({(r[i + 1].byte & 0x40) != 0, r[i + 2].byte});
  for (const auto& x : t.lcd.taken()) taken.push_back({x.data, x.byte});
  EXPECT_EQ(carried, taken);
  EXPECT_GT(taken.size(), 30u);
}

TEST(HeatPanelTest, TheTableRisesThroughEveryRow) {
  ImageBoard b(imagePath("heatpanel"), "bare");
  ASSERT_EQ(b.elf.symbols().at("tmp_hz_tbl").size, 830u * 2);
  auto entry = [&](unsigned i) { return b.read(b.elf.address("tmp_hz_tbl") + 2 * i, 2); };
  const std::pair<unsigned, unsigned> rows[] = {{0, 361},    {100, 612},  {200, 1006}, {300, 1602}, {400, 2485},
                                                {410, 2592}, {450, 3064}, {500, 3750}, {550, 4563}, {600, 5512},
                                                {650, 6617}, {700, 7893}, {750, 9361}, {800, 11023}, {829, 12087}};
  for (auto [i, hz] : rows) EXPECT_EQ(entry(i), hz) << i;
  for (unsigned i = 1; i < 830; ++i) {
    ASSERT_GT(entry(i), entry(i - 1)) << i;
    // And it is the oscillator's curve the simulator runs.
    EXPECT_EQ(entry(i), unsigned(ThermoOsc::hzAt((int(i) - 410) / 10.0) + 0.5)) << i;
  }
}

TEST(HeatPanelTest, TheActivityOutputAndANodeUnplugged) {
  HeatPanel t("19degC");
  t.b.runUntil(millis(4500));
  ASSERT_EQ(t.line(1), HeatPanel::shown(190));
  std::vector<Led::Change> ch;
  for (const Led::Change& c : t.active->changes())
    if (c.lit || !ch.empty()) ch.push_back(c);
  ASSERT_GE(ch.size(), 4u);
  // A second of the panel's 24 MHz clock (and the wait's own set-up: a division, some calls).
  EXPECT_GE(ch[1].when - ch[0].when, seconds(1));
  EXPECT_LT(ch[1].when - ch[0].when, seconds(1) + micros(50));
  t.unplugNodeAt(millis(5000));
  t.b.runUntil(millis(7000));
  EXPECT_TRUE(t.alarm->lit());
  EXPECT_EQ(t.line(1), HeatPanel::shown(190));
}

}  // namespace
}  // namespace lpcsim::testing
