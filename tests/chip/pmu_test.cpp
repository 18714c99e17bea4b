// Sleep modes: what stops, what wakes the chip, what waking restores; deep power-down and the
// always-on registers. The core's WFI is stood in for by the calls the core makes
// (sleepEntered / sleepExited).
#include "chip_fixture.h"

#include <functional>

namespace lpcsim::test {
namespace {

constexpr uint32_t PM_DEEPSLEEP = 1, PM_POWERDOWN = 2, PM_DPD = 3, NODPD = 1u << 3;
constexpr uint32_t SLEEPFLAG = 1u << 8, DPDFLAG = 1u << 11;
constexpr uint32_t WAKEUPHYS = 1u << 0, WAKEPAD_DISABLE = 1u << 1, LPOSCEN = 1u << 2, LPOSCDPDEN = 1u << 3;
constexpr unsigned kWktIrq = 15;
constexpr uint32_t STARTERP1_WKT = 1u << 15;

// Tests choose a mode in PCON, then call sleepEntered, whose argument stands for the core's
// SLEEPDEEP bit. Waking takes an interrupt request whose STARTERP bit is set, and it restarts the
// clocks; the power mode goes back to Run when the test calls sleepExited. Deep power-down
// differs: it ends in a chip reset, with no sleepExited call.
class Pmu : public ChipTest {
 protected:
  Pmu() {
    clockOn(gate::WKT);
    clockOn(gate::MRT);
    wr(reg::DPDCTRL, LPOSCEN);
    // At 10 kHz a count is 100 us, so 5000 counts last 0.5 s and 100 counts last 10 ms. This timer
    // runs from the low-power oscillator, not the system clock, so it keeps counting when that
    // clock stops.
    wr(reg::WKT_CTRL, 1);  // 10 kHz
  }
};

TEST_F(Pmu, PlainSleepKeepsTheClocksRunning) {
  clockTo30MHz();
  chip.sleepEntered(false);
  EXPECT_EQ(chip.powerMode(), Lpc810::PowerMode::Sleep);
  EXPECT_EQ(chip.cpu().clockHz(), 30'000'000u);
  EXPECT_EQ(rd(reg::PCON) & SLEEPFLAG, SLEEPFLAG);
  chip.sleepExited();
  EXPECT_EQ(chip.powerMode(), Lpc810::PowerMode::Run);
  wr(reg::PCON, SLEEPFLAG);
  EXPECT_EQ(rd(reg::PCON) & SLEEPFLAG, 0u) << "write 1 to clear";
}

TEST_F(Pmu, PowerDownStopsTheClockUntilTheWakeUpTimerWakesTheChip) {
  clockTo30MHz();
  // The MRT counts system clocks: it must stand still while the clock is stopped.
  wr(reg::CTRL(0), 1);
  wr(reg::INTVAL(0), 30'000'000);  // one second
  wr(reg::STARTERP1, STARTERP1_WKT);
  wr(reg::PDAWAKECFG, 0xFFFFFF78);  // IRC, flash and PLL powered after waking
  wr(reg::PCON, PM_POWERDOWN);
  Ticks t0 = now();
  wr(reg::WKT_COUNT, 5000);  // 0.5 s
  // Runs awake for 100 ms first, so the MRT is well into its count when it is frozen; the wake-up
  // is then due 400 ms into the sleep.
  runUntil(t0 + millis(100));
  uint32_t timerBefore = rd(reg::TIMER(0));
  chip.sleepEntered(true);
  EXPECT_EQ(chip.powerMode(), Lpc810::PowerMode::PowerDown);
  EXPECT_EQ(chip.systemClockHz(), 0u);
  EXPECT_EQ(chip.cpu().clockHz(), 0u);
  runUntil(t0 + millis(499));
  EXPECT_EQ(rd(reg::TIMER(0)), timerBefore) << "the MRT does not count in power-down";
  EXPECT_EQ(chip.systemClockHz(), 0u);
  runUntil(t0 + millis(500));
  EXPECT_TRUE(chip.irqLine(kWktIrq));
  EXPECT_EQ(rd(reg::PDRUNCFG), 0xFF78u) << "PDAWAKECFG loaded";
  EXPECT_EQ(chip.systemClockHz(), 0u) << "the PLL relocks first";
  runUntil(t0 + millis(500) + micros(100));
  EXPECT_EQ(chip.systemClockHz(), 30'000'000u);
  EXPECT_EQ(chip.cpu().clockHz(), 30'000'000u);
  // The MRT has not moved up to the moment the PLL locks, 100 us after the wake-up. The next 100
  // us at 30 MHz take off 3000 counts.
  EXPECT_EQ(rd(reg::TIMER(0)), timerBefore);
  runUntil(t0 + millis(500) + micros(200));
  EXPECT_EQ(rd(reg::TIMER(0)), timerBefore - 3000u) << "counting again for 100 us";
  chip.sleepExited();
  EXPECT_EQ(chip.powerMode(), Lpc810::PowerMode::Run);
}

// The user manual wants the main clock on the IRC before deep-sleep or power-down. The model
// stops and restarts any clock cleanly; a sleep against the rule is told once, with its time
// and the address of the WFI.
TEST_F(Pmu, DeepSleepOrPowerDownEnteredOffTheIrcIsToldOnceWithItsTimeAndPc) {
  struct Case {
    const char* what;
    bool onPll;
    uint32_t pm;
    bool deepBit;
    const char* told;  // nullptr: nothing
  } cases[] = {
      {"power-down on the PLL", true, PM_POWERDOWN, true, "power-down entered with the main clock on the system PLL"},
      {"deep-sleep on the PLL", true, PM_DEEPSLEEP, true, "deep-sleep entered with the main clock on the system PLL"},
      {"power-down on the IRC", false, PM_POWERDOWN, true, nullptr},
      {"plain sleep on the PLL", true, PM_POWERDOWN, false, nullptr},
  };
  for (const Case& c : cases) {
    chip.reset();
    const size_t before = chip.notices().size();
    if (c.onPll) clockTo30MHz();
    wr(reg::STARTERP1, STARTERP1_WKT);
    wr(reg::PCON, c.pm);
    for (int round = 0; round < 2; ++round) {
      wr(reg::WKT_COUNT, 10);
      chip.cpu().setReg(15, 0x1F4);  // the core stops at the instruction after its WFI
      const Ticks t = now();
      chip.sleepEntered(c.deepBit);
      if (round == 0 && c.told) {
        ASSERT_EQ(chip.notices().size(), before + 1) << c.what;
        const Lpc810::Notice& n = chip.notices().back();
        EXPECT_NE(n.text.find(c.told), std::string::npos) << c.what << ": " << n.text;
        EXPECT_EQ(n.when, t) << c.what;
        EXPECT_EQ(n.pc, 0x1F2u) << c.what << ": the WFI's address";
      }
      runFor(millis(5));
      chip.sleepExited();
    }
    // Told once for the chip: the second sleep and later ones say nothing more.
    EXPECT_EQ(chip.notices().size(), before + (c.told ? 1 : 0)) << c.what;
  }
}

TEST_F(Pmu, OnlyEnabledWakeUpSourcesEndDeepSleep) {
  wr(reg::PINENABLE0, 0x1FF);
  Net::DriverId key = attach(2, Drive::high());
  // Channel 3 watches pin 2, which is why the request below appears on interrupt 24 + 3 = 27.
  wr(reg::PINTSEL0 + 4 * 3, 2);
  wr(reg::SIENF, 1u << 3);
  wr(reg::PCON, PM_DEEPSLEEP);
  chip.sleepEntered(true);
  ASSERT_EQ(chip.powerMode(), Lpc810::PowerMode::DeepSleep);
  net(2).drive(key, Drive::low(), now());
  runFor(millis(1));
  EXPECT_TRUE(chip.irqLine(27)) << "the pin interrupt requests";
  EXPECT_EQ(chip.systemClockHz(), 0u) << "but it is no wake-up source";
  // Releases the key and clears the latch, so the second press is a fresh falling edge, now with
  // channel 3 enabled as a wake-up source.
  net(2).drive(key, Drive::high(), now());
  wr(reg::IST, 1u << 3);
  wr(reg::STARTERP0, 1u << 3);
  Ticks press = now();
  net(2).drive(key, Drive::low(), press);
  runFor(micros(10));
  EXPECT_EQ(chip.systemClockHz(), kIrcHz) << "woken; the IRC needs no lock time";
  EXPECT_EQ(chip.cpu().clockHz(), kIrcHz);
}

TEST_F(Pmu, APendingWakeUpRequestEndsTheSleepAtOnce) {
  wr(reg::STARTERP1, STARTERP1_WKT);
  // One count expires after 100 us, so the request is already pending when the chip goes to sleep.
  wr(reg::WKT_COUNT, 1);
  runFor(millis(1));
  ASSERT_TRUE(chip.irqLine(kWktIrq));
  wr(reg::PCON, PM_POWERDOWN);
  chip.sleepEntered(true);
  // Runs what is due at this very instant without advancing time; the clock must already be back.
  runFor(0);
  EXPECT_EQ(chip.systemClockHz(), kIrcHz);
}

TEST_F(Pmu, PlainSleepIsEnteredWithDeepSleepBitClearWhateverPcon) {
  wr(reg::PCON, PM_POWERDOWN);
  chip.sleepEntered(false);
  EXPECT_EQ(chip.powerMode(), Lpc810::PowerMode::Sleep);
  EXPECT_EQ(chip.systemClockHz(), kIrcHz);
}

TEST_F(Pmu, DeepPowerDownKeepsTheGeneralPurposeRegistersAndWakesThroughReset) {
  wr(reg::GPREG(1), 0xA5A5A5A5);
  // LPOSCDPDEN keeps the low-power oscillator running in deep power-down; the wake-up timer needs
  // it to end the sleep.
  wr(reg::DPDCTRL, LPOSCEN | LPOSCDPDEN | 2);
  wr(reg::PINENABLE0, 0x1FF);
  wr(reg::DIR0, 1);
  wr(reg::SET0, 1);
  Ticks t0 = now();
  wr(reg::WKT_COUNT, 100);  // 10 ms
  wr(reg::PCON, PM_DPD);
  chip.sleepEntered(true);
  EXPECT_EQ(chip.powerMode(), Lpc810::PowerMode::DeepPowerDown);
  EXPECT_EQ(net(0).driveOf(0), Drive::off()) << "the pins are released";
  runUntil(t0 + millis(10));
  EXPECT_EQ(chip.bootState(), Lpc810::BootState::InRom) << "the chip starts again";
  EXPECT_EQ(chip.powerMode(), Lpc810::PowerMode::Run);
  EXPECT_EQ(rd(reg::GPREG(1)), 0xA5A5A5A5u);
  EXPECT_EQ(rd(reg::PCON) & DPDFLAG, DPDFLAG);
  // DIR0 is lost in the reset, in contrast to GPREG, and the pin is back on its pull-up.
  EXPECT_EQ(rd(reg::DIR0), 0u);
  EXPECT_EQ(net(0).driveOf(0), Drive::pullUp());
  EXPECT_EQ(chip.systemClockHz(), kIrcHz);
}

TEST_F(Pmu, NoDeepPowerDownBitKeepsTheChipOutOfIt) {
  wr(reg::PCON, PM_DPD | NODPD);
  chip.sleepEntered(true);
  // The request falls back to deep sleep instead of being dropped.
  EXPECT_EQ(chip.powerMode(), Lpc810::PowerMode::DeepSleep);
}

// NODPD locks deep power-down out until power goes: a write of 0 does not clear it, nor does
// any reset but the power-on one.
TEST_F(Pmu, NoDeepPowerDownBitIsClearedOnlyByAPowerOnReset) {
  struct Case {
    const char* reset;
    std::function<void()> apply;
    bool kept;
    uint32_t cause;  // the SYSRSTSTAT bit the reset leaves (0: no reset)
  } cases[] = {
      {"a write of 0", [&] { wr(reg::PCON, 0); }, true, 0},
      {"the RESET pin", [&] {
         Net::DriverId button = attach(5, Drive::low(), "reset button");
         runFor(micros(100));
         net(5).drive(button, Drive::off(), now());
         runFor(micros(100));
       }, true, 1u << 1},
      {"a system reset request", [&] { chip.systemResetRequest(); }, true, 1u << 4},
      {"power-on", [&] { chip.reset(); }, false, 1u << 0},
  };
  for (const Case& c : cases) {
    chip.reset();
    wr(reg::SYSRSTSTAT, 0x1F);
    wr(reg::PCON, NODPD);
    c.apply();
    EXPECT_EQ(rd(reg::SYSRSTSTAT), c.cause) << c.reset;
    EXPECT_EQ(rd(reg::PCON) & NODPD, c.kept ? NODPD : 0u) << c.reset;
    wr(reg::PCON, PM_DPD);
    chip.sleepEntered(true);
    EXPECT_EQ(chip.powerMode(), c.kept ? Lpc810::PowerMode::DeepSleep : Lpc810::PowerMode::DeepPowerDown) << c.reset;
    chip.sleepExited();
  }
}

// The general-purpose registers and DPDCTRL sit in the PMU's always-on domain: what the
// firmware leaves there outlives every reset but the power-on one. Each reset is seen to have
// happened by a GPIO direction it clears.
TEST_F(Pmu, GeneralPurposeRegistersAndDpdctrlOutliveEveryResetButPowerOn) {
  constexpr uint32_t kDpdctrl = WAKEUPHYS | LPOSCEN | LPOSCDPDEN;  // the WAKEUP pin enabled
  struct Case {
    const char* reset;
    std::function<void()> apply;
    bool kept;
  } cases[] = {
      {"the RESET pin", [&] {
         Net::DriverId button = attach(5, Drive::low(), "reset button");
         runFor(micros(100));
         net(5).drive(button, Drive::off(), now());
         runFor(micros(100));
       }, true},
      {"a system reset request", [&] { chip.systemResetRequest(); }, true},
      {"a deep power-down woken by the WAKEUP pin", [&] {
         wr(reg::PCON, PM_DPD);
         chip.sleepEntered(true);
         ASSERT_EQ(chip.powerMode(), Lpc810::PowerMode::DeepPowerDown);
         Net::DriverId button = attach(4, Drive::low(), "wake-up button");
         runFor(micros(100));
         net(4).drive(button, Drive::off(), now());
         runFor(micros(100));
         EXPECT_NE(chip.powerMode(), Lpc810::PowerMode::DeepPowerDown) << "woken";
         EXPECT_EQ(rd(reg::PCON) & DPDFLAG, DPDFLAG);
       }, true},
      {"power-on", [&] { chip.reset(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reset);
    chip.reset();
    for (unsigned n = 0; n < 4; ++n) wr(reg::GPREG(n), 0x01234567u << n | n);
    wr(reg::DPDCTRL, kDpdctrl);
    wr(reg::DIR0, 1);
    c.apply();
    EXPECT_EQ(rd(reg::DIR0), 0u) << "the chip was reset";
    for (unsigned n = 0; n < 4; ++n) EXPECT_EQ(rd(reg::GPREG(n)), c.kept ? 0x01234567u << n | n : 0u) << "GPREG" << n;
    EXPECT_EQ(rd(reg::DPDCTRL), c.kept ? kDpdctrl : 0u);
  }
}

// What ends a deep power-down, as DPDCTRL sets it: the WAKEUP pin (PIO0_4) going low unless
// WAKEPAD_DISABLE, and the wake-up timer on the low-power oscillator, which runs there only
// with both LPOSCEN and LPOSCDPDEN. The hysteresis bit changes nothing for a clean edge; bits
// 31:4 change nothing.
TEST_F(Pmu, DpdctrlDecidesWhatEndsADeepPowerDown) {
  enum class Source { WakeupPin, WakeUpTimer };
  struct Case {
    const char* what;
    uint32_t dpdctrl;
    Source source;
    bool wakes;
  } cases[] = {
      {"the WAKEUP pin, enabled at reset", 0, Source::WakeupPin, true},
      {"the WAKEUP pin with hysteresis", WAKEUPHYS, Source::WakeupPin, true},
      {"the WAKEUP pin with every reserved bit set", 0xFFFFFFF0, Source::WakeupPin, true},
      {"the WAKEUP pin disabled", WAKEPAD_DISABLE, Source::WakeupPin, false},
      {"the timer with the oscillator kept on", LPOSCEN | LPOSCDPDEN | WAKEPAD_DISABLE, Source::WakeUpTimer, true},
      {"the timer, oscillator off in deep power-down", LPOSCEN | WAKEPAD_DISABLE, Source::WakeUpTimer, false},
      {"the timer, oscillator never on", LPOSCDPDEN | WAKEPAD_DISABLE, Source::WakeUpTimer, false},
  };
  const Net::DriverId button = attach(4, Drive::off(), "wake-up button");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chip.reset();
    clockOn(gate::WKT);
    wr(reg::DPDCTRL, c.dpdctrl);
    wr(reg::WKT_CTRL, 1);  // the low-power oscillator
    const Ticks t0 = now();
    if (c.source == Source::WakeUpTimer) wr(reg::WKT_COUNT, 100);  // 10 ms
    wr(reg::PCON, PM_DPD);
    chip.sleepEntered(true);
    ASSERT_EQ(chip.powerMode(), Lpc810::PowerMode::DeepPowerDown);
    if (c.source == Source::WakeupPin) {
      runUntil(t0 + millis(10));
      net(4).drive(button, Drive::low(), now());
      runFor(micros(100));
      net(4).drive(button, Drive::off(), now());
    }
    runUntil(t0 + millis(10) + micros(200));
    // Woken, the chip goes through its reset into the boot ROM (here the ROM's ISP loop).
    EXPECT_EQ(chip.powerMode() != Lpc810::PowerMode::DeepPowerDown, c.wakes);
    runUntil(t0 + millis(50));
    EXPECT_EQ(chip.powerMode() != Lpc810::PowerMode::DeepPowerDown, c.wakes) << "nothing later";
    if (c.wakes) EXPECT_EQ(rd(reg::PCON) & DPDFLAG, DPDFLAG);
  }
}

}  // namespace
}  // namespace lpcsim::test
