/*
 * Keeps the down-count as a value, the tick it held at and the ticks per count, and works out the
 * present count on demand, so no event is spent on single counts. A COUNT write and a clock change
 * both go through restart(), which rebases those three and moves the one alarm event. The alarm
 * zeroes the count and sets ALARMFLAG, and updateIrq() passes the flag on as the interrupt level.
 * connect() has to run before a count is started, because period() reads the other two blocks.
 */
#include "chip/wkt.h"

#include "chip/context.h"
#include "chip/pmu.h"
#include "chip/syscon.h"

namespace lpcsim {

namespace {
constexpr uint32_t CLKSEL = 1u << 0, ALARMFLAG = 1u << 1, CLEARCTR = 1u << 2;
}

Wkt::Wkt(ChipContext& chip, const BlockRow& row) : Peripheral(chip, row) {
  ctrl_ = &regs()
               .define(0x00, "CTRL", 0)
               .mask(CLKSEL)
               .w1c(ALARMFLAG)
               .onWrite([this](const Register::Write& w) {
                 if (w.written & CLEARCTR) {
                   running_ = false;
                   count_ = 0;
                   chip_.sched.cancel(*alarm_);
                 }
                 if ((w.value ^ w.old) & CLKSEL) clocksChanged(now());
                 updateIrq(now());
               });
  regs()
      .define(0x0C, "COUNT", 0)
      .onRead([this](uint32_t) { return countAt(now()); })
      .onWrite([this](const Register::Write& w) {
        if (w.value != 0) restart(w.value, now());
      });
  alarm_ = &addEvent("alarm", [this](Ticks when) { alarm(when); });
  chip.onClockChange([this](Ticks when) { clocksChanged(when); });
}

void Wkt::connect() {
  syscon_ = &chip_.block<Syscon>();
  pmu_ = &chip_.block<Pmu>();
}

void Wkt::onReset() {
  running_ = false;
  count_ = 0;
  period_ = 0;
  updateIrq(now());
}

Ticks Wkt::period() const {
  if (ctrl_->bit(0)) return pmu_->lowPowerOscOn() ? ticksPerCycle(kLowPowerHz) : 0;
  // The divided IRC stops with the IRC: powered down in PDRUNCFG, and in deep-sleep,
  // power-down and deep power-down, where only the low-power oscillator runs. The count holds
  // and goes on when the IRC is back.
  return syscon_->ircRunning() && !chip_.deepPoweredDown() ? ticksPerCycle(kIrcDivHz) : 0;
}

uint32_t Wkt::countAt(Ticks t) const {
  if (!running_) return count_;
  if (period_ == 0 || t <= epoch_) return count_;
  // Whole periods count: from 3 with a period of 10 ticks, 25 ticks after the epoch give done = 2
  // and a count of 1.
  Ticks done = (t - epoch_) / period_;
  return done >= count_ ? 0 : static_cast<uint32_t>(count_ - done);
}

void Wkt::restart(uint32_t count, Ticks when) {
  running_ = true;
  count_ = count;
  epoch_ = when;
  period_ = period();
  // With the clock stopped no due time exists; the count stays as it is until clocksChanged()
  // restarts it.
  if (period_ == 0) chip_.sched.cancel(*alarm_);
  else schedule(*alarm_, when + Ticks{count} * period_);
}

void Wkt::clocksChanged(Ticks when) {
  if (!running_ || period() == period_) return;
  restart(countAt(when), when);
}

void Wkt::alarm(Ticks when) {
  (void)when;
  running_ = false;
  count_ = 0;
  ctrl_->setBits(ALARMFLAG, true);
  updateIrq(when);
}

void Wkt::updateIrq(Ticks when) {
  bool level = ctrl_->bit(1);
  if (level == irq_) return;
  irq_ = level;
  driveIrq(level, when);
}

}  // namespace lpcsim
