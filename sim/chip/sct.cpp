#include "chip/sct.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "chip/context.h"
#include "chip/pins.h"
#include "chip/syscon.h"

namespace lpcsim {

namespace {
// CONFIG bits.
constexpr uint32_t UNIFY = 1u << 0, NORELOAD_L = 1u << 7, NORELOAD_H = 1u << 8, AUTOLIMIT_L = 1u << 17,
                   AUTOLIMIT_H = 1u << 18;
// One bit per input from bit 9 up, so the CONFIG reset value 0x1E00 sets all four.
constexpr unsigned INSYNC_SHIFT = 9;
// CTRL_L / CTRL_H bits.
constexpr uint32_t DOWN = 1u << 0, STOP = 1u << 1, HALT = 1u << 2, CLRCTR = 1u << 3, BIDIR = 1u << 4;
// EVn_CTRL fields.
constexpr uint32_t HEVENT = 1u << 4, OUTSEL = 1u << 5, STATELD = 1u << 14;
// These values equal the two-bit fields of EVn_CTRL, so evaluate() can switch on the decoded field
// directly.
enum : unsigned { IO_LOW = 0, IO_RISE = 1, IO_FALL = 2, IO_HIGH = 3 };
enum : unsigned { COMB_OR = 0, COMB_MATCH = 1, COMB_IO = 2, COMB_AND = 3 };
// An input marked in INSYNC passes two bus-clock flip-flops before the event logic sees it.
constexpr uint64_t kSyncClocks = 2;
constexpr uint32_t kEventMask = 0x3F;
// CONFLAG: a write the running counter refused (COUNT, STATE, MATCH, OUTPUT).
constexpr uint32_t BUSERRL = 1u << 30, BUSERRH = 1u << 31;

Movable ctin(unsigned n) { return static_cast<Movable>(static_cast<unsigned>(Movable::CTIN_0) + n); }
Movable ctout(unsigned n) { return static_cast<Movable>(static_cast<unsigned>(Movable::CTOUT_0) + n); }
}  // namespace

Sct::Sct(ChipContext& chip, const BlockRow& row) : Peripheral(chip, row) {
  RegisterMap& r = regs();
  const char* half[2] = {"_L", "_H"};
  // INSYNC resets to all inputs synchronised.
  config_ = &r.define(0x000, "CONFIG", 0x1E00).mask(0x61FFF);
  for (unsigned c = 0; c < 2; ++c) {
    uint32_t o = 2 * c;
    std::string h = half[c];
    Register& ct = r.define(0x004 + o, "CTRL" + h, HALT, Access::RW, 2).mask(0x1FFF);
    ct.onRead([this, c](uint32_t v) { return (v & ~DOWN) | (ctr_[c].dir < 0 ? DOWN : 0); })
        .onWrite([this, c](const Register::Write& w) { writeCtrl(c, w); });
    (c ? ctrlH_ : ctrlL_) = &ct;
    limit_[c] = &r.define(0x008 + o, "LIMIT" + h, 0, Access::RW, 2).mask(kEventMask);
    halt_[c] = &r.define(0x00C + o, "HALT" + h, 0, Access::RW, 2).mask(kEventMask);
    stop_[c] = &r.define(0x010 + o, "STOP" + h, 0, Access::RW, 2).mask(kEventMask);
    start_[c] = &r.define(0x014 + o, "START" + h, 0, Access::RW, 2).mask(kEventMask);
    count_[c] = &r.define(0x040 + o, "COUNT" + h, 0, Access::RW, 2)
                     .onRead([this, c](uint32_t) {
                       if (!unified()) return countNow(c);
                       return c ? countNow(0) >> 16 : countNow(0) & 0xFFFF;
                     })
                     .onWrite([this, c](const Register::Write& w) { writeCount(c, w.value); });
    state_[c] = &r.define(0x044 + o, "STATE" + h, 0, Access::RW, 2).mask(0x1F).onWrite([this, c](const Register::Write& w) {
      if (!halted(c)) refuse(*state_[c], w, c);
    });
    regmode_[c] = &r.define(0x04C + o, "REGMODE" + h, 0, Access::RW, 2).mask(0x1F);
    for (unsigned n = 0; n < kMatches; ++n) {
      std::string i = std::to_string(n);
      match_[n][c] = &r.define(0x100 + 4 * n + o, "MATCH" + i + h, 0, Access::RW, 2)
                         .onWrite([this, n, c](const Register::Write& w) {
                           if (!halted(c)) refuse(*match_[n][c], w, c);
                         });
      matchrel_[n][c] = &r.define(0x200 + 4 * n + o, "MATCHREL" + i + h, 0, Access::RW, 2);
    }
  }
  r.define(0x048, "INPUT", 0, Access::RO).onRead([this](uint32_t) {
    uint32_t ain = 0;
    for (unsigned n = 0; n < kInputs; ++n) ain |= uint32_t{chip_.pins().input(ctin(n), false)} << n;
    return ain | (inSync_ << 16);
  });
  output_ = &r.define(0x050, "OUTPUT", 0).mask(0xF).onWrite([this](const Register::Write& w) {
    if (!halted(0)) refuse(*output_, w, 0);
    else driveOutputs(now());
  });
  outDir_ = &r.define(0x054, "OUTPUTDIRCTRL", 0).mask(0xFF);
  res_ = &r.define(0x058, "RES", 0).mask(0xFF);
  even_ = &r.define(0x0F0, "EVEN", 0).mask(kEventMask);
  evflag_ = &r.define(0x0F4, "EVFLAG", 0, Access::W1C).mask(kEventMask);
  conen_ = &r.define(0x0F8, "CONEN", 0).mask(0xF);
  conflag_ = &r.define(0x0FC, "CONFLAG", 0, Access::W1C).mask(0xC000000F);
  for (unsigned n = 0; n < kEvents; ++n) {
    std::string i = std::to_string(n);
    evState_[n] = &r.define(0x300 + 8 * n, "EV" + i + "_STATE", 0).mask((1u << kStates) - 1);
    evCtrl_[n] = &r.define(0x304 + 8 * n, "EV" + i + "_CTRL", 0).mask(0xFFFFF);
  }
  for (unsigned n = 0; n < kOutputs; ++n) {
    std::string i = std::to_string(n);
    outSet_[n] = &r.define(0x500 + 8 * n, "OUT" + i + "_SET", 0).mask(kEventMask);
    outClr_[n] = &r.define(0x504 + 8 * n, "OUT" + i + "_CLR", 0).mask(kEventMask);
  }
  step_ = &addEvent("step", [this](Ticks t) { step(t); });
  // A new system clock rate moves the times of the cycles still to come.
  chip.onClockChange([this](Ticks) { rearm(); });
  // The clock gate stops the whole block.
  chip.onPowerChange([this](Ticks t) {
    bool gated = !syscon_->clockEnabled(clockBit());
    if (gated == gated_) return;
    syncAll(t);
    gated_ = gated;
    refresh(t);
  });
  decodeSetup();
}

void Sct::connect() {
  syscon_ = &chip_.block<Syscon>();
  for (unsigned n = 0; n < kInputs; ++n)
    chip_.pins().watch(ctin(n), [this, n](Ticks when, bool level) { inputChanged(n, when, level); });
}

void Sct::onReset() {
  Ticks t = now();
  ctr_ = {};
  edgeTicks_ = 0;
  pending_.clear();
  inSync_ = 0;
  // Start from the present pin levels. If a high pin were recorded as low here, step() would drop
  // its next fall as no change.
  for (unsigned n = 0; n < kInputs; ++n) inSync_ |= uint32_t{chip_.pins().input(ctin(n), false)} << n;
  gated_ = !syscon_->clockEnabled(clockBit());
  decodeSetup();
  driveOutputs(t);
  updateIrq(t);
}

bool Sct::write(uint32_t offset, unsigned size, uint32_t value) {
  Ticks t = now();
  syncAll(t);
  const bool found = Peripheral::write(offset, size, value);
  if (writesSetup(offset)) decodeSetup();
  refresh(t);
  return found;
}

// The registers an interrupt handler writes at run time (CTRL, COUNT, STATE, OUTPUT,
// OUTPUTDIRCTRL, RES, EVEN, EVFLAG, CONEN, CONFLAG) are not among those decodeSetup reads: a
// write there leaves the decoded set-up as it is (boostnode clears EVFLAG every period).
bool Sct::writesSetup(uint32_t offset) {
  const bool runTime = (offset >= 0x004 && offset < 0x008) || (offset >= 0x040 && offset < 0x04C) ||
                       (offset >= 0x050 && offset < 0x100);
  return !runTime;
}

void Sct::decodeSetup() {
  bool uni = unified();
  cacheMatches();
  for (unsigned c = 0; c < 2; ++c) {
    matchRegs_[c] = 0;
    for (unsigned r = 0; r < kMatches; ++r)
      if (matchMode(c, r)) matchRegs_[c] |= 1u << r;
  }
  captureEvents_ = 0;
  for (unsigned r = 0; r < kMatches; ++r)
    for (unsigned c = 0; c < (uni ? 1u : 2u); ++c)
      if (!matchMode(c, r)) captureEvents_ |= matchrel_[r][c]->value() & kEventMask;
  stateEvents_ = 0;
  watchedOutputs_ = 0;
  ioEvents_ = 0;
  for (auto& c : inState_)
    for (uint32_t& m : c) m = 0;
  for (auto& c : matchEvents_)
    for (uint32_t& m : c) m = 0;
  controlEvents_ = 0;
  for (unsigned c = 0; c < 2; ++c)
    controlEvents_ |= limit_[c]->value() | halt_[c]->value() | stop_[c]->value() | start_[c]->value();
  for (unsigned n = 0; n < kEvents; ++n) {
    uint32_t ctl = evCtrl_[n]->value();
    EventSetup& e = setup_[n];
    e.counter = (!uni && (ctl & HEVENT)) ? 1 : 0;
    e.states = static_cast<uint8_t>(evState_[n]->value());
    for (unsigned st = 0; st < kStates; ++st)
      if ((e.states >> st) & 1u) inState_[e.counter][st] |= 1u << n;
    unsigned r = ctl & 0xF;
    e.match = r < kMatches && ((matchRegs_[e.counter] >> r) & 1u) ? static_cast<uint8_t>(r) : 0xFF;
    unsigned sel = (ctl >> 6) & 0xF;
    bool out = ctl & OUTSEL;
    e.signal = sel < 4 ? static_cast<uint8_t>(out ? 4 + sel : sel) : 0xFF;
    e.iocond = static_cast<uint8_t>((ctl >> 10) & 3u);
    e.comb = static_cast<uint8_t>((ctl >> 12) & 3u);
    if ((ctl & STATELD) || ((ctl >> 15) & 0x1F)) stateEvents_ |= 1u << n;
    if (out && (e.iocond == IO_RISE || e.iocond == IO_FALL) && sel < kOutputs && e.states) watchedOutputs_ |= 1u << sel;
    // Without an I/O signal an OR is the match alone, and IO and AND never hold.
    const bool matchAlone = e.comb == COMB_MATCH || (e.comb == COMB_OR && e.signal == 0xFF);
    if (matchAlone && e.match != 0xFF) matchEvents_[e.counter][e.match] |= 1u << n;
    else if (!matchAlone && e.signal != 0xFF) ioEvents_ |= 1u << n;
    evOutputs_[n] = 0;
    for (unsigned j = 0; j < kOutputs; ++j)
      if (((outSet_[j]->value() | outClr_[j]->value()) >> n) & 1u) evOutputs_[n] |= 1u << j;
  }
}

// --- counters ------------------------------------------------------------------------------

bool Sct::shouldRun(unsigned c) {
  if (gated_ || (c == 1 && unified())) return false;
  return !(ctrl(c).value() & (HALT | STOP));
}

uint64_t Sct::clockCount(Ticks t, bool edge) const { return edge ? edgeTicks_ : chip_.sysclk.cyclesAt(t); }

// The first tick goes to next, which may break the sequence, and the rest follow dir. With value
// 99, next 0 and counting up, three ticks give 0 + 2 = 2.
uint32_t Sct::valueAfter(const Counter& k, uint64_t ticks) const {
  if (ticks == 0) return k.value;
  uint64_t steps = ticks - 1;
  uint64_t v = k.dir > 0 ? uint64_t{k.next} + steps : uint64_t{k.next} - steps;
  return static_cast<uint32_t>(v) & maxValue();
}

// Works out the value without moving the anchor, so a read of COUNT leaves the counter's state
// alone. With phase 1, a prescale of 4 and 10 clocks since the anchor, (10 + 1) / 4 = 2 ticks have
// passed.
uint32_t Sct::countNow(unsigned c) {
  const Counter& k = ctr_[c];
  if (!k.running) return k.value;
  uint64_t clk = clockCount(now(), k.edge);
  uint64_t ticks = clk > k.anchor ? (clk - k.anchor + k.phase) / prescale(c) : 0;
  return valueAfter(k, ticks);
}

bool Sct::matchMode(unsigned c, unsigned r) const {
  unsigned half = unified() ? 0 : c;
  return !regmode_[half]->bit(r);
}

void Sct::cacheMatches() {
  const bool uni = unified();
  for (unsigned r = 0; r < kMatches; ++r) {
    const uint32_t l = match_[r][0]->value(), h = match_[r][1]->value();
    matchValues_[0][r] = uni ? (h << 16) | l : l;
    matchValues_[1][r] = uni ? (h << 16) | l : h;
  }
}

void Sct::reloadMatches(unsigned c) {
  bool uni = unified();
  if (config_->value() & ((uni || c == 0) ? NORELOAD_L : NORELOAD_H)) return;
  for (unsigned r = 0; r < kMatches; ++r) {
    if (!matchMode(c, r)) continue;
    for (unsigned h = 0; h < 2; ++h)
      if (uni || h == c) match_[r][h]->set(matchrel_[r][h]->value());
  }
  cacheMatches();
}

bool Sct::sync(unsigned c, uint64_t clk) {
  Counter& k = ctr_[c];
  if (!k.running || clk <= k.anchor) {
    if (clk > k.anchor) k.anchor = clk;
    return false;
  }
  uint64_t total = clk - k.anchor + k.phase;
  uint64_t p = prescale(c);
  uint64_t ticks = p == 1 ? total : total / p;
  k.phase = p == 1 ? 0 : static_cast<uint32_t>(total % p);
  k.anchor = clk;
  if (ticks == 0) return false;
  bool reload = k.reload;
  k.value = valueAfter(k, ticks);
  k.compared = false;
  k.next = (k.value + static_cast<uint32_t>(k.dir)) & maxValue();
  k.reload = k.dir < 0 && k.next == 0;
  if (reload) reloadMatches(c);
  return true;
}

void Sct::syncAll(Ticks t) {
  const uint64_t bus = chip_.sysclk.cyclesAt(t);
  for (unsigned c = 0; c < 2; ++c) sync(c, ctr_[c].edge ? edgeTicks_ : bus);
}

unsigned Sct::dueNow() {
  unsigned due = 0;
  for (unsigned c = 0; c < 2; ++c) {
    Counter& k = ctr_[c];
    if (!k.running || k.compared || k.phase + 1 != prescale(c)) continue;
    k.compared = true;
    due |= 1u << c;
  }
  return due;
}

// Chooses the value and direction of the next tick; a limit takes precedence over the rules for an
// ordinary arrival. With neither, next and reload stay as they are, so a register write between a
// limit and the following tick does not lose the pending return to 0.
void Sct::settle(unsigned c, bool limit, bool arrived) {
  Counter& k = ctr_[c];
  uint32_t max = maxValue(), v = k.value;
  bool bidir = ctrl(c).value() & BIDIR;
  if (limit) {
    if (!bidir) {
      // The limit value itself lasts a full tick: a limit at 99 makes next 0, a period of 100
      // ticks, and the reload comes with that 0.
      k.dir = 1;
      k.next = 0;
      k.reload = true;
    } else if (k.dir > 0) {
      k.dir = -1;
      // A limit at 0 has nothing below it, so the counter spends one more tick at 0 rather than
      // wrapping to the maximum.
      k.next = v ? v - 1 : 0;
      k.reload = k.next == 0;
    } else {
      k.dir = 1;
      k.next = (v + 1) & max;
      k.reload = false;
    }
  } else if (arrived) {
    if (k.dir > 0 && v == max) {
      k.next = bidir ? v - 1 : 0;
      k.dir = bidir ? -1 : 1;
      k.reload = !bidir;
    } else if (k.dir < 0 && v == 0) {
      // The reload was done by the tick that reached 0, so the turn upwards does not ask for
      // another.
      k.dir = 1;
      k.next = 1;
      k.reload = false;
    } else {
      k.next = (v + static_cast<uint32_t>(k.dir)) & max;
      k.reload = k.dir < 0 && k.next == 0;
    }
  }
}

bool Sct::halted(unsigned half) { return ctrl(unified() ? 0 : half).value() & HALT; }

// Puts back the value from before the write and flags the error for the half concerned; a unified
// counter reports on the L flag.
void Sct::refuse(Register& r, const Register::Write& w, unsigned half) {
  r.set(w.old);
  conflag_->setBits(half && !unified() ? BUSERRH : BUSERRL, true);
}

void Sct::writeCount(unsigned half, uint32_t v) {
  unsigned c = unified() ? 0 : half;
  if (!halted(half)) {
    conflag_->setBits(half && !unified() ? BUSERRH : BUSERRL, true);
    return;
  }
  Counter& k = ctr_[c];
  if (unified()) k.value = half ? ((k.value & 0xFFFF) | (v << 16)) : ((k.value & 0xFFFF0000u) | (v & 0xFFFF));
  else k.value = v & 0xFFFF;
  k.next = (k.value + static_cast<uint32_t>(k.dir)) & maxValue();
  k.reload = false;
  k.compared = false;
}

void Sct::writeCtrl(unsigned c, const Register::Write& w) {
  // While HALT is 1, STOP is 0.
  if (ctrl(c).value() & HALT) ctrl(c).setBits(STOP, false);
  if (!(w.value & CLRCTR)) return;
  ctrl(c).setBits(CLRCTR, false);
  Counter& k = ctr_[c];
  k.value = 0;
  k.phase = 0;
  k.dir = 1;
  k.next = 1;
  k.reload = false;
  k.compared = false;
}

// --- events ---------------------------------------------------------------------------------

void Sct::refresh(Ticks t, uint32_t rises, uint32_t falls) {
  // A counter that starts compares its value at the value's last prescaler clock (now, if the
  // prescaler stands there); an event that starts a counter makes it look again (a few rounds
  // at most: each needs a counter to change between running and not).
  for (int round = 0; round < 4; ++round) {
    for (unsigned c = 0; c < 2; ++c) {
      Counter& k = ctr_[c];
      bool run = shouldRun(c), edge = edgeClocked();
      if (run != k.running || edge != k.edge) {
        if (run && !k.running) k.compared = false;
        k.running = run;
        k.edge = edge;
        k.anchor = clockCount(t, edge);
      }
      const uint32_t p = prescale(c);
      if (k.phase >= p) k.phase %= p;
    }
    evaluate(t, dueNow(), rises, falls);
    bool again = false;
    for (unsigned c = 0; c < 2; ++c) again = again || (shouldRun(c) && !ctr_[c].running);
    if (!again) break;
    rises = falls = 0;
  }
  for (unsigned c = 0; c < 2; ++c) {
    Counter& k = ctr_[c];
    bool run = shouldRun(c);
    if (run != k.running) {
      k.running = run;
      k.anchor = clockCount(t, k.edge);
    }
  }
  rearm();
  updateIrq(t);
}

void Sct::evaluate(Ticks t, unsigned due, uint32_t rises, uint32_t falls) {
  bool uni = unified();
  // The events the states allow, on counters not halted.
  uint32_t allowed = 0;
  for (unsigned c = 0; c < 2 && !gated_; ++c) {
    unsigned st = state_[c]->value() & 0x1F;
    if (!(ctrl(c).value() & HALT) && st < kStates) allowed |= inState_[c][st];
  }
  // The matches: the registers of each due counter that hold its value fire their events.
  uint32_t fired = 0;
  for (unsigned c = 0; c < 2; ++c) {
    if (!((due >> c) & 1u) || !ctr_[c].running) continue;
    const uint32_t v = ctr_[c].value;
    for (uint32_t regs = matchRegs_[c]; regs; regs &= regs - 1) {
      const unsigned r = static_cast<unsigned>(std::countr_zero(regs));
      if (matchValue(c, r) == v) fired |= matchEvents_[c][r];
    }
  }
  fired &= allowed;
  // The events an input or output takes part in.
  for (uint32_t pending = allowed & ioEvents_; pending; pending &= pending - 1) {
    unsigned n = static_cast<unsigned>(std::countr_zero(pending));
    const EventSetup& e = setup_[n];
    unsigned c = e.counter;
    bool match = e.match != 0xFF && ((due >> c) & 1u) && ctr_[c].running && ctr_[c].value == matchValue(c, e.match);
    bool io = false;
    unsigned sig = e.signal;
    bool level = sig >= 4 ? ((output_->value() >> (sig - 4)) & 1u) : ((inSync_ >> sig) & 1u);
    switch (e.iocond) {
      case IO_LOW: io = !level; break;
      case IO_RISE: io = (rises >> sig) & 1u; break;
      case IO_FALL: io = (falls >> sig) & 1u; break;
      case IO_HIGH: io = level; break;
    }
    bool fire = false;
    switch (e.comb) {
      case COMB_OR: fire = match || io; break;
      case COMB_IO: fire = io; break;
      case COMB_AND: fire = match && io; break;
    }
    if (fire) fired |= 1u << n;
  }

  bool limit[2] = {false, false};
  for (unsigned c = 0; c < 2; ++c) {
    uint32_t autolimit = (uni || c == 0) ? AUTOLIMIT_L : AUTOLIMIT_H;
    if (((due >> c) & 1u) && ctr_[c].running && (config_->value() & autolimit) && matchMode(c, 0) &&
        ctr_[c].value == matchValue(c, 0))
      limit[c] = true;
  }
  if (fired) {
    evflag_->set(evflag_->value() | fired);
    // Captures take the counter as it is at the event.
    if (fired & captureEvents_)
      for (unsigned r = 0; r < kMatches; ++r)
        for (unsigned c = 0; c < (uni ? 1u : 2u); ++c) {
          if (matchMode(c, r) || !(matchrel_[r][c]->value() & fired)) continue;
          if (uni) {
            match_[r][0]->set(ctr_[0].value & 0xFFFF);
            match_[r][1]->set(ctr_[0].value >> 16);
          } else {
            match_[r][c]->set(ctr_[c].value);
          }
        }
    if (fired & captureEvents_) cacheMatches();
    // The state of each counter: the highest-numbered event that fired on it alone sets it
    // (STATEV loaded or added; STATELD and STATEV both 0 leave it as it is).
    for (unsigned c = 0; c < ((fired & stateEvents_) ? (uni ? 1u : 2u) : 0u); ++c) {
      unsigned top = kEvents;
      for (unsigned n = 0; n < kEvents; ++n)
        if (((fired >> n) & 1u) && setup_[n].counter == c) top = n;
      if (top == kEvents || !((stateEvents_ >> top) & 1u)) continue;
      uint32_t ctl = evCtrl_[top]->value();
      uint32_t v = (ctl >> 15) & 0x1F;
      state_[c]->set(((ctl & STATELD) ? v : state_[c]->value() + v) & 0x1F);
    }
    // (HALT and STOP as they were: while HALT is 1, STOP is already 0.)
    for (unsigned c = 0; c < ((fired & controlEvents_) ? (uni ? 1u : 2u) : 0u); ++c) {
      if (limit_[c]->value() & fired) limit[c] = true;
      Register& ct = ctrl(c);
      if (start_[c]->value() & fired) ct.setBits(STOP, false);
      if (stop_[c]->value() & fired) ct.setBits(STOP, true);
      if (halt_[c]->value() & fired) ct.setBits(HALT, true);
      if (ct.value() & HALT) ct.setBits(STOP, false);  // while HALT is 1, STOP is 0
    }
    applyOutputs(t, fired);
  }
  for (unsigned c = 0; c < 2; ++c) settle(c, limit[c], (due >> c) & 1u);
}

void Sct::applyOutputs(Ticks t, uint32_t fired) {
  uint32_t touched = 0;
  for (uint32_t f = fired; f; f &= f - 1) touched |= evOutputs_[static_cast<size_t>(std::countr_zero(f))];
  if (!touched) return;
  uint32_t out = output_->value(), old = out;
  for (; touched; touched &= touched - 1) {
    const unsigned j = static_cast<unsigned>(std::countr_zero(touched));
    bool set = outSet_[j]->value() & fired, clr = outClr_[j]->value() & fired;
    unsigned dirctl = (outDir_->value() >> (2 * j)) & 3u;
    bool reverse = (dirctl == 1 && ctr_[0].dir < 0) || (dirctl == 2 && !unified() && ctr_[1].dir < 0);
    if (reverse) std::swap(set, clr);
    uint32_t bit = 1u << j;
    if (set && clr) {
      // RES says "set" and "clear" as OUTn_SET and OUTn_CLR do: reversed with them.
      unsigned res = (res_->value() >> (2 * j)) & 3u;
      if (reverse && (res == 1 || res == 2)) res ^= 3u;
      switch (res) {
        case 0: conflag_->setBits(bit, true); break;  // no change, flagged
        case 1: out |= bit; break;
        case 2: out &= ~bit; break;
        case 3: out ^= bit; break;
      }
    } else if (set) {
      out |= bit;
    } else if (clr) {
      out &= ~bit;
    }
  }
  output_->set(out);
  if (out == old) return;
  stepChanged_ |= out ^ old;
  driveOutputs(t);
  // Events that watch an output's edges see them on the next clock.
  uint32_t changed = (out ^ old) & watchedOutputs_;
  if (!changed) return;
  Ticks at = chip_.sysclk.timeOf(chip_.sysclk.cyclesAt(t) + 1);
  if (at == kNever) return;
  for (unsigned j = 0; j < kOutputs; ++j)
    if ((changed >> j) & 1u) queueEdge({at, static_cast<uint8_t>(4 + j), static_cast<bool>((out >> j) & 1u)});
}

// --- time ------------------------------------------------------------------------------------

Ticks Sct::arrivalTime(unsigned c) {
  const Counter& k = ctr_[c];
  if (!k.running || k.edge) return kNever;
  // The values from which anything can follow: a match value, 0 (reload, bottom) or the
  // maximum (wrap, turn); it follows in the value's last prescaler clock.
  const uint32_t max = maxValue();
  const uint64_t p = prescale(c);
  auto interesting = [&](uint32_t v) {
    if (v == 0 || v == max) return true;
    for (unsigned r = 0; r < kMatches; ++r)
      if (((matchRegs_[c] >> r) & 1u) && matchValue(c, r) == v) return true;
    return false;
  };
  if (!k.compared && interesting(k.value)) return chip_.sysclk.timeOf(k.anchor + (p - 1 - k.phase));
  uint32_t b = k.next;
  uint32_t best = k.dir > 0 ? max : 0;
  auto consider = [&](uint32_t s) {
    if (k.dir > 0 ? (s >= b && s < best) : (s <= b && s > best)) best = s;
  };
  consider(0);
  for (unsigned r = 0; r < kMatches; ++r)
    if ((matchRegs_[c] >> r) & 1u) consider(matchValue(c, r));
  uint64_t ticks = (k.dir > 0 ? uint64_t{best} - b : uint64_t{b} - best) + 1;
  uint64_t cycle = k.anchor + (p - k.phase) + (ticks - 1) * p + (p - 1);
  return chip_.sysclk.timeOf(cycle);
}

// One event serves both counters and the edge queue, so it takes the earliest of the three and is
// cancelled when none is due.
void Sct::rearm() {
  Ticks next = kNever;
  for (unsigned c = 0; c < 2; ++c) {
    ctr_[c].arrival = arrivalTime(c);
    next = std::min(next, ctr_[c].arrival);
  }
  if (!pending_.empty()) next = std::min(next, pending_.front().when);
  if (next == kNever) chip_.sched.cancel(*step_);
  else schedule(*step_, next);
}

void Sct::step(Ticks t) {
  uint32_t rises = 0, falls = 0;
  stepChanged_ = 0;
  while (!pending_.empty() && pending_.front().when <= t) {
    PendingEdge e = pending_.front();
    pending_.erase(pending_.begin());
    uint32_t bit = 1u << e.signal;
    if (e.signal < kInputs) {
      bool was = (inSync_ >> e.signal) & 1u;
      if (was == e.level) continue;
      inSync_ ^= bit;
    }
    (e.level ? rises : falls) |= bit;
  }
  if (edgeClocked()) {
    unsigned cksel = (config_->value() >> 3) & 0xF, in = cksel / 2;
    bool rising = !(cksel & 1u);
    if (in < kInputs && (((rising ? rises : falls) >> in) & 1u)) ++edgeTicks_;
  }
  syncAll(t);
  refresh(t, rises, falls);
  if (stepWatch_ && chip_.sched.fastPaths()) {
    const uint32_t in = (rises | falls) & ((1u << kInputs) - 1);
    stepWatch_(t, std::popcount(in) == 1 ? std::countr_zero(in) : -1, stepChanged_);
  }
}

void Sct::inputChanged(unsigned n, Ticks when, bool level) {
  Ticks at = when;
  if (clockMode() != 2) {
    // Sampled on the next bus clock, then through the synchroniser.
    uint64_t delay = 1 + (((config_->value() >> (INSYNC_SHIFT + n)) & 1u) ? kSyncClocks : 0);
    at = chip_.sysclk.timeOf(chip_.sysclk.cyclesAt(when) + delay);
    if (at == kNever) {  // no bus clock: the level is simply there when it comes back
      inSync_ = (inSync_ & ~(1u << n)) | (uint32_t{level} << n);
      return;
    }
  }
  queueEdge({at, static_cast<uint8_t>(n), level});
}

// Steps back only past strictly later edges, so edges due at the same time keep the order in which
// they were queued.
void Sct::queueEdge(const PendingEdge& e) {
  auto it = pending_.end();
  while (it != pending_.begin() && std::prev(it)->when > e.when) --it;
  pending_.insert(it, e);
  // The armed event is only ever moved earlier here; a counter arrival that comes first keeps its
  // time.
  if (!step_->armed() || e.when < step_->when()) schedule(*step_, e.when);
}

void Sct::driveOutputs(Ticks t) {
  uint32_t out = output_->value();
  for (unsigned j = 0; j < kOutputs; ++j) {
    bool level = (out >> j) & 1u;
    // All ones means nothing has been driven yet, and every output is then driven once. OUTPUT is
    // masked to four bits, so no real value looks like this.
    if (drivenOutputs_ != ~0u && ((drivenOutputs_ >> j) & 1u) == level) continue;
    chip_.pins().drive(ctout(j), true, level, t);
  }
  drivenOutputs_ = out;
}

// --- a loop run in closed form ----------------------------------------------------------------

bool Sct::loop(unsigned n, unsigned j, Loop& l) {
  l.soon = false;
  if (clockMode() != 0 || gated_ || !pending_.empty()) return false;
  l.inputLevel = (inSync_ >> n) & 1u;
  // The events the input's edges fire, and what they do.
  uint32_t allowed = 0;
  for (unsigned c = 0; c < 2; ++c) {
    const unsigned st = state_[c]->value() & 0x1F;
    if (!(ctrl(c).value() & HALT) && st < kStates) allowed |= inState_[c][st];
  }
  l.riseEvents = l.fallEvents = 0;
  for (uint32_t m = allowed; m; m &= m - 1) {
    const unsigned e = static_cast<unsigned>(std::countr_zero(m));
    const EventSetup& ev = setup_[e];
    if (ev.comb == COMB_MATCH || ev.signal == 0xFF) continue;
    if (ev.iocond == IO_LOW || ev.iocond == IO_HIGH) return false;  // would fire at every look
    if (ev.signal >= 4 && ev.signal - 4u == j) return false;         // sees the output's edges
    if (ev.signal != n || ev.comb == COMB_AND) continue;             // AND needs a match: none comes
    (ev.iocond == IO_RISE ? l.riseEvents : l.fallEvents) |= 1u << e;
  }
  const uint32_t both = l.riseEvents | l.fallEvents;
  if (!l.riseEvents || !l.fallEvents) return false;
  if (both & (limit_[0]->value() | limit_[1]->value() | halt_[0]->value() | halt_[1]->value())) return false;
  if (both & (stateEvents_ | captureEvents_ | even_->value())) return false;
  for (unsigned o = 0; o < kOutputs; ++o)
    if (o != j && (both & (outSet_[o]->value() | outClr_[o]->value()))) return false;
  if ((outDir_->value() >> (2 * j)) & 3u) return false;
  auto levelAfter = [&](uint32_t f, int& level) {
    const bool set = outSet_[j]->value() & f, clr = outClr_[j]->value() & f;
    if (set == clr) return false;
    level = set;
    return true;
  };
  int rl = 0, fl = 0;
  if (!levelAfter(l.riseEvents, rl) || !levelAfter(l.fallEvents, fl) || rl == fl) return false;
  l.riseLevel = rl;
  const bool level = (output_->value() >> j) & 1u;
  if (level != (l.inputLevel == l.riseLevel)) return false;

  // The counter the edges start and stop: running while the output is at one level, counting
  // up on the bus clock, clear of every value at which it would compare, turn or wrap.
  l.counter = -1;
  l.horizon = kNever;
  const unsigned counters = unified() ? 1 : 2;
  for (unsigned c = 0; c < counters; ++c) {
    auto stopAfter = [&](uint32_t f) {
      if (stop_[c]->value() & f) return 1;
      if (start_[c]->value() & f) return 0;
      return -1;
    };
    const int ar = stopAfter(l.riseEvents), af = stopAfter(l.fallEvents);
    const Counter& k = ctr_[c];
    if (ar < 0 && af < 0) {
      if (k.running) l.horizon = std::min(l.horizon, k.arrival);
      continue;
    }
    if (ar < 0 || af < 0 || ar == af || l.counter >= 0) return false;
    l.counter = int(c);
    l.runsWhenHigh = (ar == 0) == l.riseLevel;
    if ((ctrl(c).value() & (HALT | BIDIR)) || k.dir < 0 || k.edge) return false;
    if (k.running != (level == l.runsWhenHigh)) return false;
    // At a value it compares, wraps or reloads at, the counter is past it a few edges later.
    l.soon = true;
    const uint32_t max = maxValue();
    if (k.reload || k.value == max || k.value == 0 || k.next != k.value + 1) return false;
    uint32_t bound = max;
    for (unsigned r = 0; r < kMatches; ++r) {
      if (!((matchRegs_[c] >> r) & 1u)) continue;
      const uint32_t mv = matchValue(c, r);
      if (mv == k.value) return false;
      if (mv > k.value) bound = std::min(bound, mv);
    }
    l.soon = false;
    l.bound = bound;
    l.value = k.value;
    l.phase = k.phase;
    l.prescale = prescale(c);
  }
  l.delay = 1 + (((config_->value() >> (INSYNC_SHIFT + n)) & 1u) ? kSyncClocks : 0);
  return true;
}

void Sct::holdSteps() { chip_.sched.cancel(*step_); }

void Sct::landLoop(Ticks t, const Loop& l, uint64_t clocks, bool level) {
  for (unsigned c = 0; c < 2; ++c)
    if (int(c) != l.counter) sync(c, clockCount(t, ctr_[c].edge));
  if (l.counter >= 0) {
    Counter& k = ctr_[unsigned(l.counter)];
    const uint64_t total = uint64_t{l.phase} + clocks;
    k.value = static_cast<uint32_t>(l.value + total / l.prescale);
    k.phase = static_cast<uint32_t>(total % l.prescale);
    k.anchor = clockCount(t, false);
    k.next = (k.value + 1) & maxValue();
    k.dir = 1;
    k.reload = false;
    k.running = level == l.runsWhenHigh;
    // As the loop's last step left it: its value looked at if the prescaler stands at the last
    // clock (the other values of the stretch compare with nothing).
    k.compared = k.phase + 1 == l.prescale;
  }
  evflag_->set(evflag_->value() | l.riseEvents | l.fallEvents);
  rearm();
  updateIrq(t);
}

void Sct::updateIrq(Ticks t) {
  bool level = (evflag_->value() & even_->value() & kEventMask) || (conflag_->value() & conen_->value() & 0xF);
  // The interrupt line is a level, passed on only when it changes.
  if (level == irq_) return;
  irq_ = level;
  driveIrq(level, t);
}

}  // namespace lpcsim
