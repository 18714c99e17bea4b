// A chip on its own scheduler with one net per pin, driven through its registers as the core
// would drive it (direct bus accesses at the core's time), plus helpers to watch pins and
// interrupt lines with their exact times.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "base/net.h"
#include "base/scheduler.h"
#include "base/time.h"
#include "chip/blocks.h"
#include "chip/lpc810.h"

namespace lpcsim {
// How gtest shows a pin's drive in a failure.
inline void PrintTo(const Drive& d, std::ostream* os) {
  if (!d.on) *os << "off";
  else *os << d.volts << " V through " << d.ohms << " ohm";
}
}  // namespace lpcsim

namespace lpcsim::test {

// Register addresses as the user manual gives them.
namespace reg {
constexpr uint32_t SYSCON = 0x40048000;
constexpr uint32_t SYSMEMREMAP = SYSCON + 0x000, PRESETCTRL = SYSCON + 0x004, SYSPLLCTRL = SYSCON + 0x008,
                   SYSPLLSTAT = SYSCON + 0x00C, WDTOSCCTRL = SYSCON + 0x024, IRCCTRL = SYSCON + 0x028,
                   SYSRSTSTAT = SYSCON + 0x030, SYSPLLCLKSEL = SYSCON + 0x040, SYSPLLCLKUEN = SYSCON + 0x044,
                   MAINCLKSEL = SYSCON + 0x070, MAINCLKUEN = SYSCON + 0x074, SYSAHBCLKDIV = SYSCON + 0x078,
                   SYSAHBCLKCTRL = SYSCON + 0x080, UARTCLKDIV = SYSCON + 0x094, UARTFRGDIV = SYSCON + 0x0F0,
                   UARTFRGMULT = SYSCON + 0x0F4, IRQLATENCY = SYSCON + 0x170, NMISRC = SYSCON + 0x174,
                   PINTSEL0 = SYSCON + 0x178, STARTERP0 = SYSCON + 0x204, STARTERP1 = SYSCON + 0x214,
                   PDSLEEPCFG = SYSCON + 0x230, PDAWAKECFG = SYSCON + 0x234, PDRUNCFG = SYSCON + 0x238,
                   DEVICE_ID = SYSCON + 0x3F8;
constexpr uint32_t FLASHCFG = 0x40040010;
constexpr uint32_t IOCON = 0x40044000;
constexpr uint32_t IOCON_PIO[6] = {IOCON + 0x044, IOCON + 0x02C, IOCON + 0x018,
                                   IOCON + 0x014, IOCON + 0x010, IOCON + 0x00C};
constexpr uint32_t SWM = 0x4000C000;
constexpr uint32_t PINASSIGN(unsigned n) { return SWM + 4 * n; }
constexpr uint32_t PINENABLE0 = SWM + 0x1C0;
constexpr uint32_t GPIO = 0xA0000000;
constexpr uint32_t B(unsigned n) { return GPIO + n; }
constexpr uint32_t W(unsigned n) { return GPIO + 0x1000 + 4 * n; }
constexpr uint32_t DIR0 = GPIO + 0x2000, MASK0 = GPIO + 0x2080, PIN0 = GPIO + 0x2100, MPIN0 = GPIO + 0x2180,
                   SET0 = GPIO + 0x2200, CLR0 = GPIO + 0x2280, NOT0 = GPIO + 0x2300;
constexpr uint32_t PINT = 0xA0004000;
constexpr uint32_t ISEL = PINT + 0x00, IENR = PINT + 0x04, SIENR = PINT + 0x08, CIENR = PINT + 0x0C,
                   IENF = PINT + 0x10, SIENF = PINT + 0x14, CIENF = PINT + 0x18, RISE = PINT + 0x1C,
                   FALL = PINT + 0x20, IST = PINT + 0x24, PMCTRL = PINT + 0x28;
constexpr uint32_t MRT = 0x40004000;
constexpr uint32_t INTVAL(unsigned n) { return MRT + 0x10 * n; }
constexpr uint32_t TIMER(unsigned n) { return MRT + 0x10 * n + 4; }
constexpr uint32_t CTRL(unsigned n) { return MRT + 0x10 * n + 8; }
constexpr uint32_t STAT(unsigned n) { return MRT + 0x10 * n + 12; }
constexpr uint32_t IDLE_CH = MRT + 0xF4, IRQ_FLAG = MRT + 0xF8;
constexpr uint32_t WKT = 0x40008000;
constexpr uint32_t WKT_CTRL = WKT + 0x00, WKT_COUNT = WKT + 0x0C;
constexpr uint32_t PMU = 0x40020000;
constexpr uint32_t PCON = PMU + 0x00, DPDCTRL = PMU + 0x14;
constexpr uint32_t GPREG(unsigned n) { return PMU + 4 + 4 * n; }
constexpr uint32_t SPI0 = 0x40058000;
constexpr uint32_t SPI_CFG = SPI0 + 0x00, SPI_DLY = SPI0 + 0x04, SPI_STAT = SPI0 + 0x08,
                   SPI_INTENSET = SPI0 + 0x0C, SPI_INTENCLR = SPI0 + 0x10, SPI_RXDAT = SPI0 + 0x14,
                   SPI_TXDATCTL = SPI0 + 0x18, SPI_TXDAT = SPI0 + 0x1C, SPI_TXCTL = SPI0 + 0x20,
                   SPI_DIV = SPI0 + 0x24, SPI_INTSTAT = SPI0 + 0x28;
}  // namespace reg

// The clock gates (gate::), reset lines (rst::) and interrupts (irq::) are the chip's own
// (chip/blocks.h).

// Every level change of a net, with its time.
class Trace {
 public:
  struct Edge {
    Ticks when;
    bool level;
  };
  explicit Trace(Net& n) : net_(n) {
    n.onChange([this](Ticks w, bool l) { edges_.push_back({w, l}); });
  }
  const std::vector<Edge>& edges() const { return edges_; }
  std::vector<Ticks> times(bool level) const {
    std::vector<Ticks> t;
    for (const Edge& e : edges_)
      if (e.level == level) t.push_back(e.when);
    return t;
  }
  // The level the net had at time `t` (edges at exactly `t` count).
  bool levelAt(Ticks t, bool initial) const {
    bool l = initial;
    for (const Edge& e : edges_)
      if (e.when <= t) l = e.level;
    return l;
  }
  void clear() { edges_.clear(); }

 private:
  Net& net_;
  std::vector<Edge> edges_;
};

class ChipTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kIrcHz = 12'000'000;
  static constexpr Ticks kIrcCycle = kTicksPerSecond / kIrcHz;  // 20 ticks

  ChipTest() {
    for (unsigned p = 0; p < Lpc810::kPins; ++p) {
      nets[p] = std::make_unique<Net>("PIO0_" + std::to_string(p));
      chip.connect(p, *nets[p]);
    }
    chip.onIrqLine([this](unsigned n, bool level, Ticks when) { irqEdges.push_back({n, level, when}); });
  }

  uint32_t rd(uint32_t addr, unsigned size = 4) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_TRUE(chip.read(addr, size, v)) << "read of 0x" << std::hex << addr;
    return v;
  }
  void wr(uint32_t addr, uint32_t v, unsigned size = 4) {
    EXPECT_TRUE(chip.write(addr, size, v)) << "write of 0x" << std::hex << addr;
  }
  void setBits(uint32_t addr, uint32_t bits) { wr(addr, rd(addr) | bits); }
  void clearBits(uint32_t addr, uint32_t bits) { wr(addr, rd(addr) & ~bits); }
  void clockOn(unsigned bit) { setBits(reg::SYSAHBCLKCTRL, 1u << bit); }

  Ticks now() { return chip.cpu().now(); }
  void runUntil(Ticks t) { chip.runUntil(t); }
  void runFor(Ticks d) { chip.runUntil(now() + d); }

  Net& net(unsigned pin) { return *nets[pin]; }
  // A driver of the test's own on a pin's net (a button, a load, a signal source).
  Net::DriverId attach(unsigned pin, const Drive& d, const std::string& who = "test") {
    Net::DriverId id = net(pin).attach(who);
    net(pin).drive(id, d, now());
    return id;
  }

  // The system clock from the PLL: 60 MHz main clock, 30 MHz system clock, as the images'
  // start-up sets it (IRC as PLL input, M = 5, P = 2, divider 2).
  void clockTo30MHz() {
    clearBits(reg::PDRUNCFG, 0x3);  // IRC powered
    wr(reg::SYSPLLCLKSEL, 0);
    wr(reg::SYSPLLCLKUEN, 0);
    wr(reg::SYSPLLCLKUEN, 1);
    wr(reg::FLASHCFG, 1);
    setBits(reg::PDRUNCFG, 1u << 7);
    wr(reg::SYSPLLCTRL, 4 | (1u << 5));
    clearBits(reg::PDRUNCFG, 1u << 7);
    for (int i = 0; i < 100 && !(rd(reg::SYSPLLSTAT) & 1); ++i) runFor(micros(10));
    ASSERT_TRUE(rd(reg::SYSPLLSTAT) & 1) << "PLL never locked";
    wr(reg::SYSAHBCLKDIV, 2);
    wr(reg::MAINCLKSEL, 3);
    wr(reg::MAINCLKUEN, 0);
    wr(reg::MAINCLKUEN, 1);
  }

  struct IrqEdge {
    unsigned n;
    bool level;
    Ticks when;
  };
  std::vector<Ticks> irqRises(unsigned n) const {
    std::vector<Ticks> t;
    for (const IrqEdge& e : irqEdges)
      if (e.n == n && e.level) t.push_back(e.when);
    return t;
  }

  Scheduler sched;
  std::array<std::unique_ptr<Net>, Lpc810::kPins> nets;
  Lpc810 chip{sched};
  std::vector<IrqEdge> irqEdges;
};

// An interrupt handler stand-in: whenever line `n` rises it runs `body` at that time, as a
// core taking the interrupt would (without the entry latency).
class IrqService {
 public:
  IrqService(Lpc810& chip, Scheduler& sched, unsigned n, std::function<void(Ticks)> body)
      : sched_(sched), ev_("service", [body](Ticks t) { body(t); }) {
    chip.onIrqLine([this, n](unsigned line, bool level, Ticks when) {
      if (line == n && level) sched_.schedule(ev_, when);
    });
  }

 private:
  Scheduler& sched_;
  Event ev_;
};

}  // namespace lpcsim::test
