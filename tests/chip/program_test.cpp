// Tiny programs on the core: the boot through the ROM, and peripherals driven by real
// instructions (the bus stall, the flash wait states, a power-down entered by WFI).
#include <algorithm>

#include "chip_fixture.h"
#include "thumb_asm.h"

namespace lpcsim::test {
namespace {

constexpr uint32_t kEntry = 0x100;
constexpr uint32_t NVIC_ISER = 0xE000E100, SCB_SCR = 0xE000ED10;

class Program : public ChipTest {
 protected:
  // Starts the image as the ROM would once it accepted it, without going through the ROM.
  void runImage(ThumbAsm& a, uint32_t nmi = 0) {
    chip.program(flashImage(kEntry, a.assemble(), nmi));
    chip.reset();
    wr(reg::SYSMEMREMAP, 2);
    chip.cpu().reset(0);
  }
  // Pin 1 as a GPIO output; r0 = NOT0 and r1 = its bit, so `str r1, [r0]` toggles it.
  static void togglePin1(ThumbAsm& a) {
    a.ldr(0, reg::DIR0);
    a.movs(1, 2);
    a.str(1, 0);
    a.ldr(0, reg::NOT0);
  }
  // Times between the toggles (the first edge is the pin becoming an output).
  std::vector<Ticks> gaps(const Trace& t) {
    std::vector<Ticks> g;
    for (size_t i = 2; i < t.edges().size(); ++i) g.push_back(t.edges()[i].when - t.edges()[i - 1].when);
    return g;
  }
};

TEST_F(Program, ABlankChipWaitsInTheRomsIspLoop) {
  runUntil(millis(1));
  EXPECT_EQ(chip.bootState(), Lpc810::BootState::NoValidImage);
  EXPECT_EQ(chip.cpu().state(), Cpu::State::Sleeping);
}

TEST_F(Program, TheRomStartsAnImageWithAValidChecksum) {
  ThumbAsm a(kEntry);
  togglePin1(a);
  a.label("idle");
  a.b("idle");
  chip.program(flashImage(kEntry, a.assemble()));
  chip.reset();
  runUntil(millis(1));
  EXPECT_EQ(chip.bootState(), Lpc810::BootState::Started);
  EXPECT_EQ(net(1).driveOf(0), Drive::low()) << "the image ran: PIO0_1 is its output";
  EXPECT_TRUE(chip.cpu().faults().empty()) << chip.cpu().faults().front().reason;
}

TEST_F(Program, TheRomRefusesAnImageWithAWrongChecksum) {
  ThumbAsm a(kEntry);
  togglePin1(a);
  std::vector<uint8_t> img = flashImage(kEntry, a.assemble());
  img[0x1C] ^= 1;
  chip.program(img);
  chip.reset();
  runUntil(millis(1));
  EXPECT_EQ(chip.bootState(), Lpc810::BootState::NoValidImage);
  EXPECT_EQ(net(1).driveOf(0), Drive::pullUp());
}

TEST_F(Program, BusStallHoldsTheCoreBetweenTwoStores) {
  const uint32_t n = 1000;
  ThumbAsm a(kEntry);
  a.ldr(6, reg::SYSAHBCLKCTRL);
  a.ldr(7, 0xDF | (1u << 10));
  a.str(7, 6);
  a.ldr(2, reg::CTRL(3));
  a.movs(3, 4);  // one-shot bus stall
  a.str(3, 2);
  a.ldr(4, reg::INTVAL(3));
  a.ldr(5, n);
  togglePin1(a);
  a.label("loop");
  a.str(1, 0);
  a.str(5, 4);
  a.b("loop");
  runImage(a);
  Trace t(net(1));
  runUntil(millis(5));
  std::vector<Ticks> g = gaps(t);
  ASSERT_GE(g.size(), 4u);
  for (Ticks gap : g) {
    EXPECT_EQ(gap, g[0]) << "every round takes the same time";
    EXPECT_GE(gap, n * kIrcCycle);
    EXPECT_LE(gap, (n + 10) * kIrcCycle) << "the stall, a store and a branch";
  }
}

TEST_F(Program, FlashWaitStatesSlowCodeInFlash) {
  ThumbAsm a(kEntry);
  togglePin1(a);
  a.ldr(2, reg::FLASHCFG);
  for (uint8_t ws : {1, 0}) {
    a.movs(3, ws);
    a.str(3, 2);
    a.str(1, 0);
    a.movs(4, 200);
    std::string loop = "loop" + std::to_string(ws);
    a.label(loop);
    a.subs(4, 1);
    a.bne(loop);
    a.str(1, 0);
  }
  a.label("idle");
  a.b("idle");
  runImage(a);
  Trace t(net(1));
  runUntil(millis(1));
  ASSERT_GE(t.edges().size(), 5u);
  Ticks slow = t.edges()[2].when - t.edges()[1].when;
  Ticks fast = t.edges()[4].when - t.edges()[3].when;
  EXPECT_GT(slow, fast) << "FLASHTIM 1 adds a wait state to the fetches";
  EXPECT_GE(slow - fast, 100 * kIrcCycle) << "at least one per two loop iterations";
}

TEST_F(Program, WfiWithSleepDeepEntersPowerDownUntilTheWakeUpTimer) {
  ThumbAsm a(kEntry);
  a.cpsid();  // the wake-up still ends WFI; no handler runs
  a.ldr(6, reg::SYSAHBCLKCTRL);
  a.ldr(7, 0xDF | (1u << 9));
  a.str(7, 6);
  a.ldr(6, reg::DPDCTRL);
  a.movs(7, 4);  // LPOSCEN
  a.str(7, 6);
  a.ldr(6, reg::WKT_CTRL);
  a.movs(7, 1);  // 10 kHz
  a.str(7, 6);
  a.ldr(6, reg::STARTERP1);
  a.ldr(7, 1u << 15);
  a.str(7, 6);
  a.ldr(6, NVIC_ISER);
  a.str(7, 6);
  a.ldr(6, SCB_SCR);
  a.movs(7, 4);  // SLEEPDEEP
  a.str(7, 6);
  a.ldr(6, reg::PCON);
  a.movs(7, 2);  // power-down
  a.str(7, 6);
  togglePin1(a);
  a.ldr(6, reg::WKT_COUNT);
  a.movs(7, 100);  // 10 ms
  a.str(1, 0);
  a.str(7, 6);
  a.wfi();
  a.str(1, 0);
  a.label("idle");
  a.b("idle");
  runImage(a);
  Trace t(net(1));
  runUntil(millis(5));
  EXPECT_EQ(chip.powerMode(), Lpc810::PowerMode::PowerDown);
  EXPECT_EQ(chip.systemClockHz(), 0u);
  ASSERT_EQ(t.edges().size(), 2u) << "output, then the toggle before the sleep";
  runUntil(millis(20));
  ASSERT_EQ(t.edges().size(), 3u);
  Ticks slept = t.edges()[2].when - t.edges()[1].when;
  EXPECT_GE(slept, millis(10));
  EXPECT_LE(slept, millis(10) + 20 * kIrcCycle);
  EXPECT_EQ(chip.powerMode(), Lpc810::PowerMode::Run);
  EXPECT_EQ(chip.systemClockHz(), kIrcHz);
}

TEST_F(Program, NmiSourceRoutesAPeripheralInterruptToTheNmi) {
  ThumbAsm a(kEntry);
  togglePin1(a);
  a.ldr(6, reg::SYSAHBCLKCTRL);
  a.ldr(7, 0xDF | (1u << 10));
  a.str(7, 6);
  a.ldr(6, reg::NMISRC);
  a.ldr(7, (1u << 31) | 10);  // NMIEN, the MRT
  a.str(7, 6);
  a.ldr(6, reg::CTRL(0));
  a.movs(7, 3);  // one-shot, interrupt enabled
  a.str(7, 6);
  a.ldr(6, reg::INTVAL(0));
  a.ldr(7, 1200);  // 100 us
  a.str(7, 6);
  a.label("idle");
  a.b("idle");
  // The NMI handler: toggle the pin, clear the flag, return.
  a.label("nmi");
  a.str(1, 0);
  a.ldr(6, reg::IRQ_FLAG);
  a.movs(7, 1);
  a.str(7, 6);
  a.emitRaw(0x4770);  // bx lr
  uint32_t nmi = a.address("nmi");
  runImage(a, nmi);
  Trace t(net(1));
  runUntil(millis(1));
  ASSERT_EQ(t.edges().size(), 2u) << "output, then one toggle in the NMI handler";
  EXPECT_GE(t.edges()[1].when, micros(100));
  EXPECT_LE(t.edges()[1].when, micros(110));
}

// IRQLATENCY sets the fewest cycles from an interrupt to its handler: below the core's own 15
// (no flash wait states here) it changes nothing, above them the handler starts that many
// cycles after the request.
TEST_F(Program, IrqLatencyIsTheMinimumInterruptResponseTime) {
  constexpr uint32_t SCB_ICSR = 0xE000ED04, NMIPENDSET = 1u << 31;
  Trace t(net(1));
  auto responseCycles = [&](uint32_t latency) {
    ThumbAsm a(kEntry);
    togglePin1(a);
    a.ldr(6, reg::FLASHCFG);
    a.movs(7, 0);
    a.str(7, 6);
    a.ldr(6, reg::IRQLATENCY);
    a.ldr(7, latency);
    a.str(7, 6);
    a.ldr(6, SCB_ICSR);
    a.ldr(7, NMIPENDSET);
    a.str(1, 0);
    a.str(7, 6);
    a.label("idle");
    a.b("idle");
    a.label("nmi");
    a.str(1, 0);
    a.label("stay");
    a.b("stay");
    runImage(a, a.address("nmi"));
    t.clear();
    runUntil(now() + millis(1));
    EXPECT_EQ(t.edges().size(), 3u) << "output, a toggle before the request, one in the handler";
    return t.edges().size() < 3 ? Ticks{0} : (t.edges()[2].when - t.edges()[1].when) / kIrcCycle;
  };
  EXPECT_EQ(rd(reg::IRQLATENCY), 0x10u) << "reset value";
  const Ticks natural = responseCycles(0);
  struct Case {
    uint32_t latency;
    Ticks extra;
  } cases[] = {{1, 0}, {15, 0}, {16, 1}, {40, 25}, {255, 240}};
  for (const Case& c : cases) EXPECT_EQ(responseCycles(c.latency), natural + c.extra) << "IRQLATENCY " << c.latency;
}

// An image cannot program its flash through the port the boot ROM stand-in uses (on a chip
// the flash is programmed only through the ROM): its writes do nothing and are told once.
TEST_F(Program, AnImagesWritesToTheFlashProgrammingPortDoNothing) {
  constexpr uint32_t PGMADDR = 0x40040100, PGMDATA = 0x40040104, PGMCMD = 0x40040108;
  ThumbAsm a(kEntry);
  a.ldr(0, PGMADDR);
  a.ldr(1, 0x200);
  a.str(1, 0);  // a word address in sector 0
  a.ldr(0, PGMDATA);
  a.movs(1, 0);
  a.str(1, 0);  // program 0 there
  a.ldr(0, PGMCMD);
  a.movs(1, 1);
  a.str(1, 0);  // erase sector 0
  a.label("idle");
  a.b("idle");
  runImage(a);
  const std::vector<uint8_t> before(chip.flash(), chip.flash() + Lpc810::kFlashSize);
  runFor(millis(200));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), chip.flash())) << "flash unchanged";
  EXPECT_TRUE(chip.cpu().faults().empty()) << chip.cpu().faults().front().reason;
  ASSERT_EQ(chip.notices().size(), 1u) << "told once for the three writes";
  EXPECT_NE(chip.notices()[0].text.find("flash programming port"), std::string::npos) << chip.notices()[0].text;
  EXPECT_EQ(chip.notices()[0].pc, kEntry + 4) << "the first store's address";
}

// The boot ROM is mask ROM: a debugger's write to it is refused (and it keeps its contents),
// while SRAM and flash take a debugger's writes as a probe makes them.
TEST_F(Program, ADebuggerWritesSramAndFlashButNotTheBootRom) {
  struct Case {
    const char* what;
    uint32_t addr;
    Lpc810::DebugWrite answer;
  } cases[] = {
      {"the ROM's first word", 0x1FFF0000, Lpc810::DebugWrite::ReadOnly},
      {"the ROM's driver table pointer", 0x1FFF1FF8, Lpc810::DebugWrite::ReadOnly},
      {"SRAM", 0x10000100, Lpc810::DebugWrite::Done},
      {"flash", 0x00000200, Lpc810::DebugWrite::Done},
      {"nothing there", 0x30000000, Lpc810::DebugWrite::NoMemory},
  };
  for (const Case& c : cases) {
    uint32_t was = 0;
    chip.cpu().peek(c.addr, 4, was);
    EXPECT_EQ(chip.debugWrite(c.addr, 4, ~was), c.answer) << c.what;
    uint32_t now = 0;
    chip.cpu().peek(c.addr, 4, now);
    if (c.answer == Lpc810::DebugWrite::Done) EXPECT_EQ(now, ~was) << c.what;
    else EXPECT_EQ(now, was) << c.what << ": unchanged";
  }
  uint32_t v = 0;
  EXPECT_FALSE(chip.cpu().poke(0x1FFF0000, 4, 0)) << "the core's debug access refuses it too";
  chip.reset();
  chip.cpu().peek(0x1FFF1FF8, 4, v);
  EXPECT_EQ(v & 0xFFFF0000u, 0x1FFF0000u) << "the driver table pointer points into the ROM after a reset";
}

// SYSMEMREMAP decides where the vector fetch finds an interrupt's handler: the start of SRAM
// (1) or the flash's own table (2).
TEST_F(Program, SysMemRemapTakesTheVectorsFromSramOrFlash) {
  constexpr unsigned kMrtVector = 16 + 10;
  for (uint32_t map : {1u, 2u}) {
    SCOPED_TRACE(map);
    ThumbAsm a(kEntry);
    a.label("idle");
    a.b("idle");
    a.label("inFlash");
    a.b("inFlash");
    a.label("inRam");
    a.b("inRam");
    std::vector<uint8_t> img = flashImage(kEntry, a.assemble());
    const uint32_t inFlash = a.address("inFlash"), inRam = a.address("inRam");
    for (int i = 0; i < 4; ++i) img[4 * kMrtVector + i] = static_cast<uint8_t>((inFlash | 1u) >> (8 * i));
    chip.program(img);
    chip.reset();
    chip.cpu().reset(0);
    wr(0x10000000 + 4 * kMrtVector, inRam | 1u);
    wr(reg::SYSMEMREMAP, map);
    clockOn(gate::MRT);
    wr(reg::CTRL(0), 1 << 1 | 1);  // one-shot, interrupt enabled
    ASSERT_TRUE(chip.cpu().poke(NVIC_ISER, 4, 1u << 10));
    wr(reg::INTVAL(0), 100);
    runFor(micros(100));
    EXPECT_TRUE(chip.cpu().faults().empty()) << chip.cpu().faults().front().reason;
    EXPECT_EQ(chip.cpu().reg(15), map == 1 ? inRam : inFlash);
    EXPECT_EQ(chip.cpu().activeException(), kMrtVector);
  }
}

}  // namespace
}  // namespace lpcsim::test
