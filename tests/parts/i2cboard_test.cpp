// Two chips on one I2C bus on a board, as a panel and its node: the panel's controller as a
// polled master, the node's as an interrupt-served slave, the recorder between them.
#include <gtest/gtest.h>

#include "board/board.h"
#include "proto/i2cbus.h"
#include "chip/lpc810.h"

namespace lpcsim {
namespace {

constexpr uint32_t SWM = 0x4000C000, SYSAHBCLKCTRL = 0x40048080;
constexpr uint32_t I2C = 0x40050000;
constexpr uint32_t CFG = I2C + 0x00, STAT = I2C + 0x04, INTENSET = I2C + 0x08, CLKDIV = I2C + 0x14,
                   MSTCTL = I2C + 0x20, MSTTIME = I2C + 0x24, MSTDAT = I2C + 0x28, SLVCTL = I2C + 0x40,
                   SLVDAT = I2C + 0x44, SLVADR0 = I2C + 0x48;
constexpr unsigned kI2cIrq = 8;

uint32_t rd(Lpc810& c, uint32_t a) {
  uint32_t v = 0;
  c.read(a, 4, v);
  return v;
}
void wr(Lpc810& c, uint32_t a, uint32_t v) { c.write(a, 4, v); }

// The node's interrupt handler stand-in: keeps what it receives, sends 0x40, 0x41, ...
class Node {
 public:
  Node(Lpc810& chip, Scheduler& sched) : chip_(chip), sched_(sched), ev_("node.isr", [this](Ticks) { serve(); }) {
    chip.onIrqLine([this](unsigned n, bool level, Ticks when) {
      if (n == kI2cIrq && level) sched_.schedule(ev_, when);
    });
  }
  void serve() {
    uint32_t s = rd(chip_, STAT);
    if (!(s & (1u << 8))) return;
    unsigned state = (s >> 9) & 3;
    if (state == 1) got.push_back(static_cast<uint8_t>(rd(chip_, SLVDAT)));
    if (state == 2) wr(chip_, SLVDAT, 0x40 + sent++);
    wr(chip_, SLVCTL, 1);
  }
  std::vector<uint8_t> got;
  unsigned sent = 0;

 private:
  Lpc810& chip_;
  Scheduler& sched_;
  Event ev_;
};

TEST(I2cBoard, APanelWritesToItsNodeAndReadsItBack) {
  Board board;
  Lpc810& panel = board.addChip("panel");
  Lpc810& node = board.addChip("node");
  I2cBus bus(board, "i2c");
  bus.attach(panel, 0, 1);
  bus.attach(node, 4, 1);  // the node's SDA on PIO0_4, SCL on PIO0_1
  for (Lpc810* c : {&panel, &node}) wr(*c, SYSAHBCLKCTRL, rd(*c, SYSAHBCLKCTRL) | (1u << 5));
  wr(panel, SWM + 0x1C, 0x00FFFFFF);
  wr(panel, SWM + 0x20, 0xFFFFFF01);
  wr(node, SWM + 0x1C, 0x04FFFFFF);
  wr(node, SWM + 0x20, 0xFFFFFF01);
  wr(node, SLVADR0, 0x48 << 1);
  wr(node, INTENSET, 1u << 8);
  wr(node, CFG, 2);
  Node isr(node, board.scheduler());
  wr(panel, CLKDIV, 11);
  wr(panel, MSTTIME, 0x33);
  wr(panel, CFG, 1);

  auto wait = [&] {
    EXPECT_TRUE(board.runUntil([&] { return (rd(panel, STAT) & 1) != 0; }, board.now() + millis(5)));
    return (rd(panel, STAT) >> 1) & 7;
  };
  auto command = [&](uint32_t dat, uint32_t ctl) {
    if (ctl != 4) wr(panel, MSTDAT, dat);
    wr(panel, MSTCTL, ctl);
    return wait();
  };
  // Configuration write, then the result read, in two transactions.
  EXPECT_EQ(command(0x48 << 1, 2), 2u);
  EXPECT_EQ(command(0x07, 1), 2u);
  EXPECT_EQ(command(0x08, 1), 2u);
  EXPECT_EQ(command(0, 4), 0u);
  EXPECT_EQ(command(0x48 << 1 | 1, 2), 1u);
  std::vector<uint8_t> read{static_cast<uint8_t>(rd(panel, MSTDAT))};
  EXPECT_EQ(command(0, 1), 1u);
  read.push_back(static_cast<uint8_t>(rd(panel, MSTDAT)));
  EXPECT_EQ(command(0, 4), 0u);

  EXPECT_EQ(isr.got, (std::vector<uint8_t>{0x07, 0x08}));
  EXPECT_EQ(read, (std::vector<uint8_t>{0x40, 0x41}));
  EXPECT_EQ(bus.summary(), "S 48+W A 07 A 08 A P S 48+R A 40 A 41 N P");
  EXPECT_TRUE(bus.sda().level() && bus.scl().level());
}

}  // namespace
}  // namespace lpcsim
