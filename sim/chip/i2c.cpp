#include "chip/i2c.h"

#include "chip/context.h"
#include "chip/syscon.h"

namespace lpcsim {

namespace {
// The flags latched in the STAT register itself; status() derives the other bits from the members
// at each read.
constexpr uint32_t kFlags = I2c::MSTARBLOSS | I2c::MSTSTSTPERR | I2c::SLVDESEL | I2c::MONOV | I2c::MONIDLE |
                            I2c::EVENTTIMEOUT | I2c::SCLTIMEOUT;
constexpr uint32_t kIntMask = I2c::MSTPENDING | I2c::MSTARBLOSS | I2c::MSTSTSTPERR | I2c::SLVPENDING |
                              I2c::SLVNOTSTR | I2c::SLVDESEL | I2c::MONRDY | I2c::MONOV | I2c::MONIDLE |
                              I2c::EVENTTIMEOUT | I2c::SCLTIMEOUT;
}  // namespace

I2c::I2c(ChipContext& chip, const BlockRow& row)
    : Peripheral(chip, row),
      master_(chip.sched,
              I2cPins{[this](bool low, Ticks t) {
                        mSda_ = low;
                        drivePins(t);
                      },
                      [this](bool low, Ticks t) {
                        mScl_ = low;
                        drivePins(t);
                      }},
              "I2C.master"),
      slave_(*this, I2cPins{[this](bool low, Ticks t) {
                              sSda_ = low;
                              drivePins(t);
                            },
                            [this](bool low, Ticks t) {
                              sScl_ = low;
                              drivePins(t);
                            }}) {
  RegisterMap& r = regs();
  cfg_ = &r.define(0x00, "CFG", 0).mask(0x1F).onWrite([this](const Register::Write& w) { configure(w); });
  stat_ = &r.define(0x04, "STAT", 0, Access::W1C)
               .mask(kFlags)
               .onRead([this](uint32_t) { return status(); })
               .steady()
               .onWrite([this](const Register::Write&) { updateIrq(now()); });
  inten_ = &r.define(0x08, "INTENSET", 0, Access::W1S).mask(kIntMask).onWrite([this](const Register::Write&) {
    updateIrq(now());
  });
  r.define(0x0C, "INTENCLR", 0, Access::CLR).clears(*inten_);
  timeout_ = &r.define(0x10, "TIMEOUT", 0xFFFF).mask(0xFFF0);  // TOMIN reads 0xF
  clkdiv_ = &r.define(0x14, "CLKDIV", 0).mask(0xFFFF);
  r.define(0x18, "INTSTAT", 0, Access::RO).onRead([this](uint32_t) { return status() & inten_->value(); }).steady();
  r.define(0x20, "MSTCTL", 0).mask(1u << 3).onWrite([this](const Register::Write& w) { masterControl(w.written); });
  msttime_ = &r.define(0x24, "MSTTIME", 0x77).mask(0x77);
  mstdat_ = &r.define(0x28, "MSTDAT", 0).mask(0xFF);
  r.define(0x40, "SLVCTL", 0).mask(1u << 3).onWrite([this](const Register::Write& w) { slaveControl(w.written); });
  slvdat_ = &r.define(0x44, "SLVDAT", 0).mask(0xFF);
  for (unsigned i = 0; i < 4; ++i)
    slvadr_[i] = &r.define(0x48 + 4 * i, "SLVADR" + std::to_string(i), 0x01).mask(0xFF);  // SADISABLE set
  slvqual_ = &r.define(0x58, "SLVQUAL0", 0).mask(0xFF);
  monrx_ = &r.define(0x80, "MONRXDAT", 0, Access::RO).onRead([this](uint32_t v) {
    if (monRdy_) {
      monRdy_ = false;
      monRelease(now());
      updateIrq(now());
    }
    return v;
  });
  timeoutEv_ = &addEvent("timeout", [this](Ticks t) { timeoutCheck(t); });
  master_.useEvent(addEvent("master", [this](Ticks t) { master_.tick(t); }));

  monitor_.setHandler({
      [this](Ticks when, bool repeated) {
        monFlags_ = repeated ? MONRESTART : MONSTART;
        // A START or STOP not its own while the master owns the bus.
        if ((master_.held() || master_.running()) && !master_.makingCondition()) {
          stat_->setBits(MSTSTSTPERR, true);
          updateIrq(when);
        }
      },
      [this](Ticks when, uint8_t byte, bool ack, bool) {
        if (!on(MONEN)) return;
        if (monRdy_) stat_->setBits(MONOV, true);
        monrx_->set(byte | monFlags_ | (ack ? 0 : MONNACK));
        monFlags_ = 0;
        monRdy_ = true;
        monHold_ = on(MONCLKSTR);  // from the next SCL low phase until MONRXDAT is read
        updateIrq(when);
      },
      [this](Ticks when) {
        if ((master_.held() || master_.running()) && !master_.makingCondition()) stat_->setBits(MSTSTSTPERR, true);
        if (on(MONEN)) stat_->setBits(MONIDLE, true);
        updateIrq(when);
      },
  });
}

void I2c::connect() {
  syscon_ = &chip_.block<Syscon>();
  // The controller's lines are open-drain and it listens to both.
  PinMux& pins = chip_.pins();
  pins.setOpenDrain(Movable::I2C_SDA, true);
  pins.setOpenDrain(Movable::I2C_SCL, true);
  pins.watch(Movable::I2C_SDA, [this](Ticks when, bool) { feed(when); }, true);
  pins.watch(Movable::I2C_SCL, [this](Ticks when, bool) { feed(when); }, true);
}

void I2c::onReset() {
  Ticks t = now();
  master_.abort(t);
  slave_.release(t);
  mstPending_ = true;
  mstState_ = kMstIdle;
  mstRead_ = false;
  slvPending_ = false;
  slvState_ = kSlvAddress;
  slvIdx_ = 0;
  slvSel_ = false;
  monRdy_ = false;
  monFlags_ = 0;
  monHold_ = monScl_ = false;
  drivePins(t);
}

// The state and index fields are shifted into place: a pending master ready to transmit
// contributes 1 | (2 << 1) = 5. MSTSTATE and SLVIDX are reported even when nothing is pending,
// SLVSTATE only with SLVPENDING.
uint32_t I2c::status() const {
  uint32_t s = stat_->value() & kFlags;
  if (mstPending_) s |= MSTPENDING;
  s |= mstState_ << MSTSTATE_SHIFT;
  if (slvPending_) s |= SLVPENDING | (slvState_ << SLVSTATE_SHIFT);
  if (!slave_.stretching()) s |= SLVNOTSTR;
  s |= slvIdx_ << SLVIDX_SHIFT;
  if (slvSel_) s |= SLVSEL;
  if (monRdy_) s |= MONRDY;
  if (on(MONEN) && monitor_.active()) s |= MONACTIVE;
  return s;
}

Ticks I2c::functionClock() const {
  return Ticks{chip_.sysclk.ticksPerCycle()} * ((clkdiv_->value() & 0xFFFF) + 1u);
}

void I2c::configure(const Register::Write& w) {
  Ticks t = now();
  // Acts on the falling edge of the enable only, so rewriting CFG with MSTEN still set does not
  // disturb a transfer.
  if ((w.old & MSTEN) && !(w.value & MSTEN)) {
    master_.abort(t);
    mstPending_ = true;
    mstState_ = kMstIdle;
  }
  if ((w.old & SLVEN) && !(w.value & SLVEN)) {
    slave_.release(t);
    slvPending_ = false;
    deselect();
  }
  // Starts the quiet time now, so that an old bus change does not count against it.
  if ((w.value & TIMEOUTEN) && !(w.old & TIMEOUTEN)) lastEvent_ = t;
  if (!(w.value & TIMEOUTEN)) stat_->setBits(EVENTTIMEOUT | SCLTIMEOUT, false);  // cleared when off
  // Without both bits software may never read MONRXDAT, so a hold left in place could block the
  // bus.
  if (!(w.value & MONEN) || !(w.value & MONCLKSTR)) monRelease(t);
  updateIrq(t);
}

// --- master function ---------------------------------------------------------------------------

void I2c::masterControl(uint32_t bits) {
  // A command given while an operation is under way is dropped; software has to wait for
  // MSTPENDING.
  if (!on(MSTEN) || !mstPending_) return;
  Ticks t = now();
  Ticks fc = functionClock();
  uint32_t mt = msttime_->value();
  // Timing is read afresh for each command. The reset value 0x77 gives 7 + 2 = 9 function clocks
  // for both low and high.
  master_.setTiming(((mt & 7u) + 2u) * fc, (((mt >> 4) & 7u) + 2u) * fc);
  auto done = [this](const I2cMasterEngine::Result& r, Ticks when) { masterDone(r, when); };
  // With several bits set, START wins over STOP and STOP over CONTINUE.
  if (bits & MSTSTART) {
    uint8_t a = static_cast<uint8_t>(mstdat_->value());
    mstRead_ = a & 1u;
    op_ = MstOp::Address;
    mstPending_ = false;
    master_.start(a, t, done);
  } else if (bits & MSTSTOP) {
    if (mstState_ == kMstIdle) return;
    op_ = MstOp::Stop;
    mstPending_ = false;
    master_.stop(t, done);
  } else if (bits & MSTCONTINUE) {
    // CONTINUE needs a ready state: after a NACK only START or STOP is accepted.
    if (mstState_ == kMstTxReady) {
      op_ = MstOp::Write;
      mstPending_ = false;
      master_.write(static_cast<uint8_t>(mstdat_->value()), t, done);
    } else if (mstState_ == kMstRxReady) {
      op_ = MstOp::Read;
      mstPending_ = false;
      master_.read(t, done);
    } else {
      return;
    }
  } else {
    return;
  }
  updateIrq(t);
}

void I2c::masterDone(const I2cMasterEngine::Result& r, Ticks when) {
  using S = I2cMasterEngine::Status;
  // Both failures are reported as arbitration loss and leave the master idle, ready for a new
  // START, whatever the operation was.
  if (r.status == S::Lost || r.status == S::Stuck) {
    stat_->setBits(MSTARBLOSS, true);
    masterPending(kMstIdle, when);
    return;
  }
  switch (op_) {
    case MstOp::Address:
      if (r.status == S::Nack) {
        masterPending(kMstNackAddress, when);
      } else if (mstRead_) {
        // op_ must change first, so that the next masterDone stores the byte instead of treating
        // it as an address result. Pending stays clear until then.
        op_ = MstOp::Read;  // the first byte of a read comes in at once
        master_.read(when, [this](const I2cMasterEngine::Result& res, Ticks t) { masterDone(res, t); });
      } else {
        masterPending(kMstTxReady, when);
      }
      break;
    case MstOp::Write: masterPending(r.status == S::Ack ? kMstTxReady : kMstNackData, when); break;
    case MstOp::Read:
      mstdat_->set(r.byte);
      masterPending(kMstRxReady, when);
      break;
    case MstOp::Stop: masterPending(kMstIdle, when); break;
  }
}

void I2c::masterPending(uint32_t state, Ticks when) {
  mstState_ = state;
  mstPending_ = true;
  updateIrq(when);
}

// --- slave function ----------------------------------------------------------------------------

int I2c::match(uint8_t a) const {
  // The lowest matching index wins. For SLVADR0 at address 0x10, a qualifier of 0x03 as a mask
  // accepts 0x10 to 0x13; as a range end, 0x17 accepts 0x10 to 0x17.
  for (unsigned i = 0; i < 4; ++i) {
    uint32_t adr = slvadr_[i]->value();
    if (adr & 1u) continue;  // SADISABLE
    uint32_t mine = (adr >> 1) & 0x7F;
    if (i == 0) {
      uint32_t q = slvqual_->value();
      uint32_t qual = (q >> 1) & 0x7F;
      if (q & 1u) {
        if (a >= mine && a <= qual) return 0;
      } else if (((a ^ mine) & ~qual & 0x7F) == 0) {
        return 0;
      }
    } else if (a == mine) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void I2c::deselect() {
  // SLVDESEL marks a change from selected to not selected, so a STOP meant for another slave does
  // not raise it.
  if (!slvSel_) return;
  slvSel_ = false;
  stat_->setBits(SLVDESEL, true);
}

I2c::Reply I2c::address(uint8_t byte, Ticks when) {
  int idx = -1;
  if (on(SLVEN) && syscon_->clockEnabled(clockBit())) idx = match(byte >> 1);
  // This also covers a repeated START to another address, which ends an earlier selection without
  // a STOP.
  if (idx < 0) {
    deselect();
    updateIrq(when);
    return Reply::Nack;
  }
  slvIdx_ = static_cast<uint32_t>(idx);
  // Software gets the whole byte, direction bit included. SLVSEL waits until slaveControl
  // acknowledges.
  slvdat_->set(byte);
  slvState_ = kSlvAddress;
  slvPending_ = true;
  updateIrq(when);
  return Reply::Wait;
}

I2c::Reply I2c::received(uint8_t byte, Ticks when) {
  slvdat_->set(byte);
  slvState_ = kSlvReceive;
  slvPending_ = true;
  updateIrq(when);
  return Reply::Wait;
}

// The byte argument is left unset: the data comes later from SLVDAT, through supply() in
// slaveControl.
I2c::Reply I2c::wanted(uint8_t&, Ticks when) {
  slvState_ = kSlvTransmit;
  slvPending_ = true;
  updateIrq(when);
  return Reply::Wait;
}

void I2c::masterAck(bool ack, Ticks when) {
  if (ack) return;
  deselect();
  updateIrq(when);
}

void I2c::stopped(Ticks when) {
  deselect();
  updateIrq(when);
}

void I2c::slaveControl(uint32_t bits) {
  if (!slvPending_ || !(bits & (SLVCONTINUE | SLVNACK))) return;
  Ticks t = now();
  // CONTINUE takes precedence when both bits are written.
  bool nack = !(bits & SLVCONTINUE) && (bits & SLVNACK);
  slvPending_ = false;
  switch (slvState_) {
    case kSlvAddress:
      if (nack) {
        deselect();
      } else {
        slvSel_ = true;
      }
      slave_.reply(!nack, t);
      break;
    case kSlvReceive: slave_.reply(!nack, t); break;
    // A NACK is the receiver's to give: as a transmitter the slave sends what SLVDAT holds
    // whether software continued or asked for a NACK, and the master decides when to stop.
    case kSlvTransmit: slave_.supply(static_cast<uint8_t>(slvdat_->value()), t); break;
  }
  updateIrq(t);
}

// --- lines, time-out, interrupt ----------------------------------------------------------------

void I2c::feed(Ticks when) {
  const PinMux& pins = chip_.pins();
  bool sda = pins.input(Movable::I2C_SDA, true), scl = pins.input(Movable::I2C_SCL, true);
  monitor_.lines(when, sda, scl);
  master_.lines(when, sda, scl);
  slave_.lines(when, sda, scl);
  // The hold begins only once SCL is low, so it lengthens a low phase and never cuts a high one.
  // If MONRXDAT was read before that, there is nothing to hold for.
  if (monHold_ && !scl) {
    monHold_ = false;
    if (monRdy_ && !monScl_) {
      monScl_ = true;
      drivePins(when);
    }
  }
  if (on(TIMEOUTEN)) {
    lastEvent_ = when;
    // An armed event is not moved at each edge; timeoutCheck compares with lastEvent_ and
    // postpones itself. With a time-out of 100 and edges at 0 and 40, it fires at 100 and again at
    // 140.
    if (!timeoutEv_->armed()) schedule(*timeoutEv_, when + timeoutTicks());
  }
}

Ticks I2c::timeoutTicks() const { return Ticks{(timeout_->value() & 0xFFFF) + 1u} * functionClock(); }

void I2c::timeoutCheck(Ticks when) {
  if (!on(TIMEOUTEN)) return;
  Ticks due = lastEvent_ + timeoutTicks();
  if (when < due) {
    schedule(*timeoutEv_, due);
    return;
  }
  bool scl = chip_.pins().input(Movable::I2C_SCL, true);
  // Returns without rescheduling; the next line change arms the event again through feed.
  if (!monitor_.active() && scl) return;  // an idle bus has no events to miss
  stat_->setBits(EVENTTIMEOUT, true);
  if (!scl) stat_->setBits(SCLTIMEOUT, true);
  updateIrq(when);
}

void I2c::monRelease(Ticks when) {
  // Also cancels a hold that is requested but has not begun.
  monHold_ = false;
  if (!monScl_) return;
  monScl_ = false;
  drivePins(when);
}

void I2c::drivePins(Ticks when) {
  PinMux& pins = chip_.pins();
  // The level is always low and only the request to drive varies: a line is let go when no one
  // pulls it.
  pins.drive(Movable::I2C_SDA, mSda_ || sSda_, false, when);
  pins.drive(Movable::I2C_SCL, mScl_ || sScl_ || monScl_, false, when);
  // SLVNOTSTR follows the slave's stretching and can interrupt, so a pin change may alter the
  // interrupt level.
  updateIrq(when);
}

void I2c::updateIrq(Ticks when) {
  bool level = (status() & inten_->value()) != 0;
  if (level == irq_) return;
  irq_ = level;
  driveIrq(level, when);
}

}  // namespace lpcsim
