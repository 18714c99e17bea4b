#include "chip/spi.h"

#include <algorithm>

#include "chip/context.h"

namespace lpcsim {

const Spi::Wiring Spi::kSpi0 = {Movable::SPI0_SCK, Movable::SPI0_MOSI, Movable::SPI0_MISO, Movable::SPI0_SSEL};

namespace {
constexpr uint32_t kCtlMask = 0x0F710000;  // TXSSEL_N, EOT, EOF, RXIGNORE, LEN
constexpr uint32_t kIntMask = 0x13F;       // RXRDY, TXRDY, RXOV, TXUR, SSA, SSD, MSTIDLE
// Flags in the received word built by frameEnd(). They share positions with TXSSEL_N and EOT of
// the transmit control word, so the two sets must not be mixed.
constexpr uint32_t RXSSEL_N = 1u << 16, SOT = 1u << 20;
}  // namespace

Spi::Spi(ChipContext& chip, const BlockRow& row, const Wiring& w) : Peripheral(chip, row), w_(w) {
  RegisterMap& r = regs();
  cfg_ = &r.define(0x00, "CFG", 0).mask(0x1BD).onWrite([this](const Register::Write& wr) { configure(wr); });
  dly_ = &r.define(0x04, "DLY", 0).mask(0xFFFF);
  stat_ = &r.define(0x08, "STAT", 0, Access::W1C)
               .mask(RXOV | TXUR | SSA | SSD)
               .onRead([this](uint32_t) { return status(); })
               .onWrite([this](const Register::Write& wr) {
                 if (wr.written & ENDTRANSFER) {
                   if (phase_ == Phase::Idle && ssel_) release(now());
                   else if (phase_ != Phase::Idle) endTransfer_ = true;
                 }
                 updateIrq(now());
               });
  inten_ = &r.define(0x0C, "INTENSET", 0, Access::W1S).mask(kIntMask).onWrite([this](const Register::Write&) {
    updateIrq(now());
  });
  r.define(0x10, "INTENCLR", 0, Access::CLR).clears(*inten_);
  r.define(0x14, "RXDAT", 0, Access::RO).onRead([this](uint32_t) { return readRx(); });
  r.define(0x18, "TXDATCTL", 0, Access::WO).onWrite([this](const Register::Write& wr) {
    txctl_->set(wr.written & kCtlMask);
    push(wr.written & 0xFFFF, wr.written & kCtlMask);
  });
  r.define(0x1C, "TXDAT", 0, Access::WO).mask(0xFFFF).onWrite([this](const Register::Write& wr) {
    push(wr.written & 0xFFFF, txctl_->value());
  });
  txctl_ = &r.define(0x20, "TXCTL", 0).mask(kCtlMask);
  div_ = &r.define(0x24, "DIV", 0).mask(0xFFFF);
  r.define(0x28, "INTSTAT", 0, Access::RO).onRead([this](uint32_t) { return status() & inten_->value(); });
  ev_ = &addEvent("shift", [this](Ticks t) { step(t); });
}

void Spi::onReset() {
  txFull_ = rxFull_ = false;
  txData_ = txCtl_ = rx_ = 0;
  phase_ = Phase::Idle;
  ssel_ = sot_ = endTransfer_ = false;
  sck_ = mosi_ = false;
  everReleased_ = false;
  driveOutputs(now());
  updateIrq(now());
}

uint32_t Spi::status() const {
  uint32_t s = stat_->value() & (RXOV | TXUR | SSA | SSD);
  if (rxFull_) s |= RXRDY;
  if (!txFull_) s |= TXRDY;
  bool idle = phase_ == Phase::Idle;
  if (idle && (ssel_ || (txFull_ && rxFull_))) s |= STALLED;
  if (endTransfer_) s |= ENDTRANSFER;
  if (idle && !txFull_) s |= MSTIDLE;
  return s;
}

void Spi::configure(const Register::Write& w) {
  Ticks t = now();
  if (!(w.value & ENABLE) && (w.old & ENABLE)) abort(t);
  if (phase_ == Phase::Idle) sck_ = false;  // idle clock level follows CPOL
  driveOutputs(t);
  // A word pushed while the block was disabled is still waiting, and enabling the master starts it
  // here, after the idle levels are on the pins.
  kick(t);
  updateIrq(now());
}

void Spi::abort(Ticks t) {
  chip_.sched.cancel(*ev_);
  // Disabling resets the transmitter and receiver (the registers keep their values).
  phase_ = Phase::Idle;
  txFull_ = rxFull_ = false;
  // The select flag is cleared directly, so unlike setSsel() this raises no SSD and records no
  // release time.
  ssel_ = sot_ = endTransfer_ = false;
  sck_ = false;
  driveOutputs(t);
}

void Spi::driveOutputs(Ticks t) {
  bool on = cfg(ENABLE) && cfg(MASTER);
  PinMux& pins = chip_.pins();
  // sck_ and ssel_ hold logical states, not pin levels. Active SCK is high with CPOL = 0 and low
  // with CPOL = 1; an asserted select is low with SPOL = 0.
  pins.drive(w_.sck, on, sck_ != cfg(CPOL), t);
  pins.drive(w_.mosi, on, mosi_, t);
  pins.drive(w_.ssel, on, ssel_ == cfg(SPOL), t);
}

void Spi::setSck(bool active, Ticks t) {
  sck_ = active;
  chip_.pins().drive(w_.sck, cfg(ENABLE) && cfg(MASTER), active != cfg(CPOL), t);
}

void Spi::setMosi(bool level, Ticks t) {
  mosi_ = level;
  chip_.pins().drive(w_.mosi, cfg(ENABLE) && cfg(MASTER), level, t);
}

void Spi::setSsel(bool asserted, Ticks t) {
  // Without this return a repeated call would raise SSA or SSD again and move released_,
  // stretching the gap that kick() enforces.
  if (asserted == ssel_) return;
  ssel_ = asserted;
  stat_->setBits(asserted ? SSA : SSD, true);
  chip_.pins().drive(w_.ssel, cfg(ENABLE) && cfg(MASTER), asserted == cfg(SPOL), t);
  if (!asserted) {
    released_ = t;
    everReleased_ = true;
  }
}

void Spi::push(uint32_t data, uint32_t ctl) {
  txData_ = data;
  txCtl_ = ctl;
  txFull_ = true;
  kick(now());
  updateIrq(now());
}

uint32_t Spi::readRx() {
  uint32_t v = rx_;
  if (rxFull_) {
    // Must be cleared before kick(), which refuses to start while the receiver is full. Reading an
    // empty receiver returns the last word again.
    rxFull_ = false;
    kick(now());  // a master waiting for the receiver goes on
    updateIrq(now());
  }
  return v;
}

void Spi::kick(Ticks t) {
  if (phase_ != Phase::Idle || !txFull_ || !cfg(ENABLE) || !cfg(MASTER)) return;
  if (rxFull_ && !(txCtl_ & RXIGNORE)) return;  // stalled until RXDAT is read
  // The select stays released for at least TRANSFER_DELAY + 1 clocks between transfers.
  if (!ssel_ && !(txCtl_ & TXSSEL_N) && everReleased_) {
    // Computed from DIV now, since period_ still belongs to the previous frame. With DIV = 3 and
    // TRANSFER_DELAY = 2 the select stays released for 3 * 4 = 12 system clocks.
    Ticks tpc = chip_.sysclk.ticksPerCycle() * Ticks{(div_->value() & 0xFFFF) + 1u};
    Ticks earliest = released_ + Ticks{delay(12) + 1u} * tpc;
    if (earliest > t) {
      phase_ = Phase::Gap;
      schedule(*ev_, earliest);
      return;
    }
  }
  startFrame(t);
}

void Spi::startFrame(Ticks t) {
  frameData_ = txData_;
  frameCtl_ = txCtl_;
  txFull_ = false;
  // LEN holds the length minus one: 0 gives 1 bit, 15 gives 16.
  bits_ = ((frameCtl_ >> 24) & 0xF) + 1;
  bit_ = 0;
  rxShift_ = 0;
  // Latched per frame, so a DIV write in mid-frame acts from the next one. It must precede
  // clocks(), which multiplies by it.
  period_ = Ticks{chip_.sysclk.ticksPerCycle()} * ((div_->value() & 0xFFFF) + 1u);
  half1_ = period_ / 2;
  // The second half takes the odd tick: a period of 5 splits into 2 and 3, so bits do not drift.
  half2_ = period_ - half1_;
  Ticks begin = t;
  bool select = !(frameCtl_ & TXSSEL_N);
  if (select && !ssel_) {
    setSsel(true, t);
    sot_ = true;
    begin += clocks(delay(0));
  } else if (!select && ssel_) {
    setSsel(false, t);
  }
  // With CPHA = 0 the first edge samples, so the first bit must be on MOSI before PRE_DELAY runs.
  if (!cfg(CPHA)) setMosi(bitOut(0), t);
  if (begin > t) {
    phase_ = Phase::Pre;
    schedule(*ev_, begin);
  } else {
    beginBit(t);
  }
  updateIrq(t);
}

bool Spi::bitOut(unsigned i) const {
  // MSB first counts down from the frame length: bit 0 of an 8-bit frame sends data bit 7.
  // sample() uses the same mapping.
  unsigned b = cfg(LSBF) ? i : bits_ - 1 - i;
  return (frameData_ >> b) & 1u;
}

void Spi::sample() {
  bool level = cfg(LOOP) ? mosi_ : chip_.pins().input(w_.miso, false);
  unsigned b = cfg(LSBF) ? bit_ : bits_ - 1 - bit_;
  rxShift_ |= uint32_t{level} << b;
}

void Spi::beginBit(Ticks t) {
  if (cfg(CPHA)) {
    setSck(true, t);
    setMosi(bitOut(bit_), t);
  }
  phase_ = Phase::FirstHalf;
  schedule(*ev_, t + half1_);
}

void Spi::midBit(Ticks t) {
  // This is the sampling edge in both modes: SCK goes active with CPHA = 0 and inactive with CPHA
  // = 1.
  setSck(!cfg(CPHA), t);
  sample();
  phase_ = Phase::SecondHalf;
  schedule(*ev_, t + half2_);
}

void Spi::endBit(Ticks t) {
  if (!cfg(CPHA)) setSck(false, t);
  ++bit_;
  if (bit_ < bits_) {
    if (!cfg(CPHA)) setMosi(bitOut(bit_), t);
    beginBit(t);
  } else {
    frameEnd(t);
  }
}

void Spi::frameEnd(Ticks t) {
  if (!(frameCtl_ & RXIGNORE)) {
    // Built before any release, so RXSSEL_N shows the select as it was during the frame. SOT marks
    // the first frame after the select asserted: 0xA5 then reads as 0x1000A5.
    rx_ = (rxShift_ & 0xFFFF) | (ssel_ ? 0 : RXSSEL_N) | (sot_ ? SOT : 0);
    rxFull_ = true;
  }
  sot_ = false;
  bool eot = (frameCtl_ & EOT) || endTransfer_;
  phase_ = Phase::Idle;
  if (eot) {
    Ticks post = clocks(delay(4));
    if (post > 0 && ssel_) {
      phase_ = Phase::Post;
      schedule(*ev_, t + post);
      updateIrq(t);
      return;
    }
    release(t);
    // The release has just set released_, so a waiting word that needs the select goes into the
    // TRANSFER_DELAY gap.
    kick(t);
  } else if ((frameCtl_ & EOF_) && delay(8) > 0) {
    // Reached only without EOT, so a frame with both flags gets no FRAME_DELAY. A word pushed
    // during the gap waits for its end.
    phase_ = Phase::Gap;
    schedule(*ev_, t + clocks(delay(8)));
  } else {
    kick(t);
  }
  updateIrq(t);
}

void Spi::release(Ticks t) {
  setSsel(false, t);
  endTransfer_ = false;
  updateIrq(t);
}

void Spi::step(Ticks t) {
  switch (phase_) {
    case Phase::Pre: beginBit(t); break;
    case Phase::FirstHalf: midBit(t); break;
    case Phase::SecondHalf: endBit(t); break;
    case Phase::Post:
      // Idle must be set first, or kick() would return without starting the next frame.
      phase_ = Phase::Idle;
      release(t);
      kick(t);
      break;
    case Phase::Gap:
      phase_ = Phase::Idle;
      kick(t);
      break;
    case Phase::Idle: break;
  }
  updateIrq(t);
}

void Spi::updateIrq(Ticks when) {
  bool level = (status() & inten_->value()) != 0;
  if (level == irq_) return;
  irq_ = level;
  driveIrq(level, when);
}

}  // namespace lpcsim
