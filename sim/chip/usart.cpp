#include "chip/usart.h"

#include <bit>
#include <numeric>

#include "chip/context.h"
#include "chip/syscon.h"

namespace lpcsim {

const Usart::Wiring Usart::kUsart0 = {Movable::U0_TXD, Movable::U0_RXD, Movable::U0_CTS};

namespace {
constexpr uint32_t kCfgMask = 0xDA7D;   // ENABLE, DATALEN, PARITYSEL, STOPLEN, CTSEN, SYNCEN, CLKPOL, SYNCMST, LOOP
constexpr uint32_t kCtlMask = 0x346;    // TXBRKEN, ADDRDET, TXDIS, CC, CLRCCONRX
constexpr uint32_t kFlagMask = 0xF920;  // DELTACTS, OVERRUNINT, DELTARXBRK, START, FRAMERRINT, PARITYERRINT, RXNOISEINT
// Every STAT bit that can interrupt. TXIDLE (bit 3) is not among them on the LPC81x: its
// INTENSET bit is reserved (the enable came with later parts of the family).
constexpr uint32_t kIntMask = 0xF965;
constexpr unsigned kBreakClocks = 16 * 16;  // 16 bit times of 16 sample clocks
}  // namespace

// --- sample clock ---------------------------------------------------------------------------

Ticks Usart::SampleClock::edge(uint64_t k) const {
  if (!running()) return kNever;
  if (k <= k0) return t0;
  unsigned __int128 off = static_cast<unsigned __int128>(k - k0) * num / den;
  return t0 + static_cast<Ticks>(off);
}

uint64_t Usart::SampleClock::nextEdge(Ticks t) const {
  if (t <= t0 || !running()) return k0;
  unsigned __int128 d = static_cast<unsigned __int128>(t - t0) * den;
  return k0 + static_cast<uint64_t>((d + num - 1) / num);
}

void Usart::SampleClock::change(uint64_t newNum, uint64_t newDen, Ticks now) {
  if (running()) {
    // The edge in progress completes at the old rate; the new rate counts from it.
    uint64_t k = nextEdge(now);
    t0 = edge(k);
    k0 = k;
  } else {
    t0 = now;  // a stopped clock restarts now, its count where it stopped
  }
  num = newNum;
  den = newDen;
}

// --- line history ---------------------------------------------------------------------------

void Usart::History::add(Ticks when, bool level) {
  // When full, the oldest edge (at `head`) falls out: the level it left is the level before
  // the edges that remain.
  if (count == ring.size()) initial = ring[head].level;
  else ++count;
  ring[head] = {when, level};
  head = (head + 1) % ring.size();
}

bool Usart::History::levelAt(Ticks t) const {
  bool l = initial;
  for (unsigned i = 0; i < count; ++i) {
    const Edge& e = ring[(head + ring.size() - count + i) % ring.size()];
    if (e.when > t) break;
    l = e.level;
  }
  return l;
}

Ticks Usart::History::firstFallAfter(Ticks after) const {
  for (unsigned i = 0; i < count; ++i) {
    const Edge& e = ring[(head + ring.size() - count + i) % ring.size()];
    if (e.when > after && !e.level) return e.when;
  }
  return kNever;
}

// --- registers ------------------------------------------------------------------------------

Usart::Usart(ChipContext& chip, const BlockRow& row, const Wiring& w) : Peripheral(chip, row), w_(w) {
  RegisterMap& r = regs();
  cfg_ = &r.define(0x00, "CFG", 0).mask(kCfgMask).onWrite([this](const Register::Write& wr) { configure(wr); });
  ctl_ = &r.define(0x04, "CTL", 0).mask(kCtlMask).onWrite([this](const Register::Write& wr) {
    Ticks t = now();
    driveTxd(t);
    if ((wr.old & TXDIS) && !(wr.value & TXDIS)) kickTx(t);
    updateIrq(t);
  });
  stat_ = &r.define(0x08, "STAT", 0x000E, Access::W1C)
               .mask(kFlagMask)
               .onRead([this](uint32_t) { return status(); })
               .steady()
               .onWrite([this](const Register::Write&) { updateIrq(now()); });
  inten_ = &r.define(0x0C, "INTENSET", 0, Access::W1S).mask(kIntMask).onWrite([this](const Register::Write& w) {
    if (w.written & TXIDLE)
      chip_.tellOnce(name() + ":INTENSET.3", name() + " INTENSET bit 3 set: it is reserved on the LPC81x (TXIDLE cannot interrupt; poll STAT.TXIDLE)");
    updateIrq(now());
  });
  r.define(0x10, "INTENCLR", 0, Access::CLR).clears(*inten_);
  r.define(0x14, "RXDAT", 0, Access::RO).onRead([this](uint32_t) { return readRx(false); });
  r.define(0x18, "RXDATSTAT", 0, Access::RO).onRead([this](uint32_t) { return readRx(true); });
  r.define(0x1C, "TXDAT", 0).mask(0x1FF).onWrite([this](const Register::Write& wr) { writeTx(wr.value, now()); });
  brg_ = &r.define(0x20, "BRG", 0).mask(0xFFFF).onWrite([this](const Register::Write&) { clocksChanged(now()); });
  r.define(0x24, "INTSTAT", 0, Access::RO).onRead([this](uint32_t) { return status() & inten_->value(); }).steady();

  txEv_ = &addEvent("tx", [this](Ticks t) { txStep(t); });
  rxEv_ = &addEvent("rx", [this](Ticks t) { rxSample(t); });
  brkEv_ = &addEvent("break", [this](Ticks t) { rxBreak(t); });
  chip.onClockChange([this](Ticks when) { clocksChanged(when); });
}

void Usart::connect() {
  syscon_ = &chip_.block<Syscon>();
  chip_.pins().watch(w_.rxd, [this](Ticks when, bool level) { rxInput(when, level); }, true);
  chip_.pins().watch(w_.cts, [this](Ticks when, bool level) { ctsInput(when, level); }, false);
}

void Usart::onReset() {
  Ticks t = now();
  txFull_ = shifting_ = false;
  txHold_ = txFrame_ = 0;
  txBits_ = txBit_ = 0;
  txLine_ = true;
  rx_ = Rx::Idle;
  rxFull_ = false;
  rxData_ = 0;
  rxBrk_ = brkPending_ = false;
  rxHist_.reset(chip_.pins().input(w_.rxd, true));
  loopHist_.reset(true);
  cts_ = chip_.pins().input(w_.cts, false);
  clk_ = SampleClock{};
  clk_.t0 = t;
  clocksChanged(t);
  driveTxd(t);
  updateIrq(t);
}

uint32_t Usart::status() const {
  uint32_t s = stat_->value() & kFlagMask;
  if (rxFull_) s |= RXRDY;
  if (rx_ == Rx::Idle) s |= RXIDLE;
  if (!txFull_) s |= TXRDY;
  if (!txFull_ && !shifting_) s |= TXIDLE;
  if (cts_) s |= CTS;
  if (ctl(TXDIS) && !shifting_) s |= TXDISSTAT;
  if (rxBrk_) s |= RXBRK;
  return s;
}

unsigned Usart::dataBits() const {
  switch ((cfg_->value() >> 2) & 3u) {
    case 0: return 7;
    case 1: return 8;
    default: return 9;
  }
}

void Usart::configure(const Register::Write& w) {
  Ticks t = now();
  if ((w.old & ENABLE) && !(w.value & ENABLE)) {
    // Disabled: both state machines are reset; the registers keep their values.
    chip_.sched.cancel(*txEv_);
    txFull_ = shifting_ = false;
    txLine_ = true;
    rxAbort();
    rxBrk_ = false;
  }
  driveTxd(t);
  kickTx(t);
  updateIrq(t);
}

// --- clock ----------------------------------------------------------------------------------

double Usart::sampleClockHz() const {
  if (!clk_.running()) return 0.0;
  return static_cast<double>(kTicksPerSecond) * static_cast<double>(clk_.den) / static_cast<double>(clk_.num);
}

void Usart::clocksChanged(Ticks when) {
  catchUp(when);
  const Syscon& sc = *syscon_;
  uint64_t num = 0, den = 1;
  if (uint32_t u = sc.uartHz(); u != 0) {
    // Period of the sample clock in ticks: (DIV + 1 + MULT) / (DIV + 1) U_PCLK cycles per FRG
    // output clock, BRGVAL + 1 of those per sample.
    uint64_t div = (sc.uartFrgDiv() & 0xFF) + 1u, mult = sc.uartFrgMult() & 0xFF;
    uint64_t brg = (brg_->value() & 0xFFFF) + 1u;
    num = kTicksPerSecond * (div + mult) * brg;
    den = uint64_t{u} * div;
    uint64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
  }
  if (num == clk_.num && (num == 0 || den == clk_.den)) return;
  clk_.change(num, den, when);
  rearm(when);
}

void Usart::arm(Event& e, uint64_t k) {
  Ticks t = clk_.edge(k);
  if (t == kNever) chip_.sched.cancel(e);  // the clock is stopped: the frame waits
  else schedule(e, t);
}

void Usart::rearm(Ticks when) {
  (void)when;
  if (shifting_) arm(*txEv_, txStartK_ + 16u * txBit_);
  if (rx_ == Rx::Receiving) arm(*rxEv_, rxStartK_ + 16u * rxBit_ + 9u);
  if (brkPending_) arm(*brkEv_, brkK_);
}

// --- transmitter ----------------------------------------------------------------------------

void Usart::writeTx(uint32_t data, Ticks when) {
  txHold_ = data & 0x1FF;  // a write while TXRDY is clear replaces the waiting character
  txFull_ = true;
  kickTx(when);
  updateIrq(when);
}

void Usart::kickTx(Ticks when) {
  if (shifting_ || !txFull_ || !enabled() || ctl(TXDIS)) return;
  if (cfg(CTSEN) && cts_) return;  // CTS high: the other side is not ready
  txFull_ = false;
  const UartFrame f = uartFrame(txHold_, dataBits(), parity(), cfg(STOPLEN) ? 2 : 1);
  txFrame_ = f.word;
  txBits_ = f.bits;
  txBit_ = 0;
  shifting_ = true;
  txStartK_ = clk_.nextEdge(when);
  arm(*txEv_, txStartK_);
  updateIrq(when);
}

void Usart::txStep(Ticks when) {
  if (txBit_ < txBits_) {
    setTxLine((txFrame_ >> txBit_) & 1u, when);
    ++txBit_;
    arm(*txEv_, txStartK_ + 16u * txBit_);
    return;
  }
  // The last stop bit has ended.
  shifting_ = false;
  kickTx(when);
  updateIrq(when);
}

void Usart::setTxLine(bool level, Ticks when) {
  txLine_ = level;
  driveTxd(when);
}

void Usart::driveTxd(Ticks when) {
  bool out = txLine_ && !ctl(TXBRKEN);
  chip_.pins().drive(w_.txd, true, out, when);
  // Loopback takes the transmitter's output, break included, into the receiver.
  if (out != loopHist_.levelAt(kNever)) {
    loopHist_.add(when, out);
    if (cfg(LOOP)) lineEdge(when, out);
  }
}

// --- receiver -------------------------------------------------------------------------------

void Usart::rxInput(Ticks when, bool level) {
  rxHist_.add(when, level);
  // Samples of ours that were due before this edge are taken first, on the line as it was.
  catchUp(when);
  if (!cfg(LOOP)) lineEdge(when, level);
}

void Usart::ctsInput(Ticks when, bool level) {
  catchUp(when);
  cts_ = level;
  stat_->setBits(DELTACTS, true);
  if (!level) kickTx(when);
  updateIrq(when);
}

void Usart::lineEdge(Ticks when, bool level) {
  if (level) {
    brkPending_ = false;
    chip_.sched.cancel(*brkEv_);
    if (rxBrk_) {
      rxBrk_ = false;
      stat_->setBits(DELTARXBRK, true);
      updateIrq(when);
    }
    return;
  }
  if (!enabled()) return;
  brkK_ = clk_.nextEdge(when) + kBreakClocks;
  brkPending_ = true;
  arm(*brkEv_, brkK_);
  if (rx_ == Rx::Idle) startDetected(when);
}

void Usart::startDetected(Ticks fall) {
  stat_->setBits(START, true);
  rx_ = Rx::Receiving;
  rxFall_ = fall;
  rxStartK_ = clk_.nextEdge(fall);
  rxBit_ = 0;
  rxShift_ = 0;
  rxNoise_ = rxParityBit_ = false;
  rxBits_ = 1 + dataBits() + (parityMode() >= 2 ? 1 : 0) + 1;  // only the first stop bit is checked
  arm(*rxEv_, rxStartK_ + 9u);
  updateIrq(fall);
}

void Usart::rxSample(Ticks when) {
  const History& h = cfg(LOOP) ? loopHist_ : rxHist_;
  uint64_t mid = rxStartK_ + 16u * rxBit_ + 8u;
  bool a = h.levelAt(clk_.edge(mid - 1)), b = h.levelAt(clk_.edge(mid)), c = h.levelAt(clk_.edge(mid + 1));
  bool v = (a && b) || (a && c) || (b && c);
  bool noise = !(a == b && b == c);
  unsigned n = dataBits();
  const bool hasParity = parity() != UartParity::None;

  if (rxBit_ == 0) {
    if (v) {  // the start bit did not last: a glitch
      rx_ = Rx::Idle;
      if (Ticks fall = h.firstFallAfter(rxFall_); fall != kNever) startDetected(fall);
      updateIrq(when);
      return;
    }
    rxNoise_ = noise;
  } else if (rxBit_ <= n) {
    rxNoise_ = rxNoise_ || noise;
    rxShift_ |= uint32_t{v} << (rxBit_ - 1);
  } else if (hasParity && rxBit_ == n + 1) {
    rxNoise_ = rxNoise_ || noise;
    rxParityBit_ = v;
  } else {
    // The first stop bit: the character is complete.
    rxNoise_ = rxNoise_ || noise;
    uint32_t flags = 0;
    if (!v) flags |= FRAMERR;
    if (hasParity && rxParityBit_ != uartParityBit(rxShift_, parity())) flags |= PARITYERR;
    if (rxNoise_) flags |= RXNOISE;
    stat_->setBits(flags, true);  // FRAMERRINT, PARITYERRINT and RXNOISEINT share the positions
    bool wanted = !(ctl(ADDRDET) && n == 9 && !(rxShift_ & 0x100));
    if (wanted) {
      if (rxFull_) {
        stat_->setBits(OVERRUNINT, true);  // the new character is lost
      } else {
        rxData_ = rxShift_ | flags;
        rxFull_ = true;
      }
    }
    rx_ = Rx::Idle;
    // The receiver is free from the middle of the stop bit: a falling edge after it that came
    // while it was busy (a sender a little fast) starts the next character.
    if (Ticks fall = h.firstFallAfter(clk_.edge(mid)); fall != kNever) startDetected(fall);
    updateIrq(when);
    return;
  }
  ++rxBit_;
  arm(*rxEv_, rxStartK_ + 16u * rxBit_ + 9u);
}

void Usart::rxBreak(Ticks when) {
  brkPending_ = false;
  const History& h = cfg(LOOP) ? loopHist_ : rxHist_;
  if (!enabled() || h.levelAt(when)) return;
  rxBrk_ = true;
  stat_->setBits(DELTARXBRK, true);
  updateIrq(when);
}

void Usart::rxAbort() {
  rx_ = Rx::Idle;
  brkPending_ = false;
  chip_.sched.cancel(*rxEv_);
  chip_.sched.cancel(*brkEv_);
}

uint32_t Usart::readRx(bool withStatus) {
  uint32_t v = withStatus ? rxData_ : (rxData_ & 0x1FF);
  if (rxFull_) {
    rxFull_ = false;
    updateIrq(now());
  }
  return v;
}

void Usart::updateIrq(Ticks when) {
  bool level = enabled() && (status() & inten_->value() & kIntMask) != 0;
  if (level == irq_) return;
  irq_ = level;
  driveIrq(level, when);
}

}  // namespace lpcsim
