#include "chip/fastloop.h"

#include <algorithm>
#include <bit>

#include "base/net.h"
#include "chip/acmp.h"
#include "chip/context.h"
#include "chip/pins.h"
#include "chip/sct.h"
#include "chip/swm.h"
#include "chip/syscon.h"

namespace lpcsim {

namespace {
constexpr uint32_t kMaxCycles = 1u << 13;  // longest half-cycle (bus clocks) run in closed form
constexpr uint64_t kMinHalves = 16;      // a shorter stretch is left to the edges
constexpr unsigned kNotALoop = 1024;     // SCT steps before looking again at something else
constexpr unsigned kTooShort = 2;        // ... at a loop with too little time before the next event
constexpr size_t kMaxEntries = size_t{1} << 16;  // feedback changes a trajectory keeps
constexpr size_t kSlots = size_t{1} << 17;       // its index (open addressing)
constexpr uint64_t kExtra = 4096;  // changes computed past the horizon, for the next stretch to find
Movable ctin(unsigned n) { return static_cast<Movable>(static_cast<unsigned>(Movable::CTIN_0) + n); }
Movable ctout(unsigned n) { return static_cast<Movable>(static_cast<unsigned>(Movable::CTOUT_0) + n); }
// SCT bits (as in sct.cpp).
constexpr uint32_t HALT = 1u << 2, BIDIR = 1u << 4;
constexpr unsigned INSYNC_SHIFT = 9;
enum : unsigned { IO_LOW = 0, IO_RISE = 1, IO_FALL = 2, IO_HIGH = 3 };
enum : unsigned { COMB_OR = 0, COMB_MATCH = 1, COMB_IO = 2, COMB_AND = 3 };
}  // namespace

FastLoop::FastLoop(Sct& sct) : sct_(sct), event_("fastloop"), landing_("fastloop.landing") {
  event_.setAction([this](Ticks t) { run(t); });
  landing_.setAction([this](Ticks t) { land(t); });
}

void FastLoop::stepped(Ticks t, int input, uint32_t changed) {
  if (landing_.armed()) return;
  if (backoff_) {
    --backoff_;
    return;
  }
  if (input < 0 || std::popcount(changed) != 1) {
    calibrated_ = false;
    return;
  }
  input_ = input;
  setup_.output = static_cast<unsigned>(std::countr_zero(changed));
  if (!event_.armed()) sct_.chip_.sched.schedule(event_, t);
}

void FastLoop::grow(uint32_t cycles) {
  while (first_.size() <= cycles) {
    const Ticks k = Ticks(first_.size()) * tpc_;
    first_.push_back(RcSegment::decay(k, tau_));
    last_.push_back(RcSegment::decay(k + tpc_ - 1, tau_));
  }
}

bool FastLoop::check(Ticks t, Setup& s, Ticks& horizon) {
  Sct& q = sct_;
  ChipContext& chip = q.chip_;
  PinMux& pins = chip.pins();
  if (input_ < 0 || q.clockMode() != 0 || q.gated_ || !q.pending_.empty() || pins.released()) return false;
  if (!chip.sysclk.running()) return false;
  s.input = static_cast<unsigned>(input_);
  s.output = setup_.output;
  const unsigned n = s.input, j = s.output;

  // The pins: ACMP_O drives the pin CTIN_n reads, CTOUT_j the network's feedback pin, the
  // network's node is a comparator input.
  const int pinA = pins.pinOf(Movable::ACMP_O), pinF = pins.pinOf(ctout(j));
  if (pinA < 0 || pinF < 0 || pins.pinOf(ctin(n)) != pinA || pinA == pinF) return false;
  if (!pins.owns(Movable::ACMP_O, unsigned(pinA)) || !pins.owns(ctout(j), unsigned(pinF))) return false;
  Net* netA = pins.net(unsigned(pinA));
  Net* netF = pins.net(unsigned(pinF));
  if (!netA || !netF) return false;
  if (!acmp_) acmp_ = &chip.block<Acmp>();
  if (!swm_) swm_ = &chip.block<Swm>();
  Acmp& acmp = *acmp_;
  if (!acmp.powered() || !acmp.edgeFlagSteady()) return false;
  s.rc = nullptr;
  for (Fixed f : {Fixed::ACMP_I1, Fixed::ACMP_I2}) {
    const unsigned p = fixedPin(f);
    Net* net = pins.net(p);
    if (!acmp.reads(p) || !net || !net->rcNode()) continue;
    if (&net->rcNode()->feedbackNet() != netF) continue;
    if (s.rc) return false;
    s.rc = net->rcNode();
    s.nodePin = p;
  }
  if (!s.rc || s.nodePin == unsigned(pinA) || s.nodePin == unsigned(pinF)) return false;
  RcNode& rc = *s.rc;
  Net& node = rc.nodeNet();
  if (!rc.drivesNodeAlone() || rc.segment().t0 != t) return false;
  // Nobody but the pin layer (one digital and one analog listener per pin) and the part hears
  // these nets; no other input function, pin interrupt, reset or wake-up input sees them.
  auto others = [](const Net& net) { return net.listenerCount() - net.stretchTakers(); };
  if (others(*netA) != 2 || others(node) != 2 || others(*netF) != 2 + rc.feedbackListeners()) return false;
  if (pins.watchesOnPin(unsigned(pinA)) != 1 || pins.watchesOnPin(unsigned(pinF)) != 0) return false;
  for (unsigned k = 0; k < 8; ++k) {
    const unsigned sel = q.syscon_->pinIntSelect(k);
    if (sel == unsigned(pinA) || sel == unsigned(pinF)) return false;
  }
  const Swm& swm = *swm_;
  for (int p : {pinA, pinF}) {
    if (p == int(PinMux::kWakeupPin)) return false;
    if (swm.fixedEnabled(Fixed::RESET) && p == int(fixedPin(Fixed::RESET))) return false;
  }
  s.inverted = pins.inverted(unsigned(pinA));
  if ((((q.inSync_ >> n) & 1u) != 0) != (acmp.output() != s.inverted)) return false;

  // The events the input's edges fire, and what they do.
  uint32_t allowed = 0;
  for (unsigned c = 0; c < 2; ++c) {
    const unsigned st = q.state_[c]->value() & 0x1F;
    if (!(q.ctrl(c).value() & HALT) && st < Sct::kStates) allowed |= q.inState_[c][st];
  }
  s.riseEvents = s.fallEvents = 0;
  for (uint32_t m = allowed; m; m &= m - 1) {
    const unsigned e = static_cast<unsigned>(std::countr_zero(m));
    const auto& ev = q.setup_[e];
    if (ev.comb == COMB_MATCH || ev.signal == 0xFF) continue;
    if (ev.iocond == IO_LOW || ev.iocond == IO_HIGH) return false;  // would fire at every look
    if (ev.signal >= 4 && ev.signal - 4u == j) return false;         // sees the feedback's edges
    if (ev.signal != n || ev.comb == COMB_AND) continue;             // AND needs a match: none comes
    (ev.iocond == IO_RISE ? s.riseEvents : s.fallEvents) |= 1u << e;
  }
  const uint32_t both = s.riseEvents | s.fallEvents;
  if (!s.riseEvents || !s.fallEvents) return false;
  if (both & (q.limit_[0]->value() | q.limit_[1]->value() | q.halt_[0]->value() | q.halt_[1]->value())) return false;
  if (both & (q.stateEvents_ | q.captureEvents_ | q.even_->value())) return false;
  for (unsigned o = 0; o < Sct::kOutputs; ++o)
    if (o != j && (both & (q.outSet_[o]->value() | q.outClr_[o]->value()))) return false;
  if ((q.outDir_->value() >> (2 * j)) & 3u) return false;
  auto levelAfter = [&](uint32_t f, int& level) {
    const bool set = q.outSet_[j]->value() & f, clr = q.outClr_[j]->value() & f;
    if (set == clr) return false;
    level = set;
    return true;
  };
  int rl = 0, fl = 0;
  if (!levelAfter(s.riseEvents, rl) || !levelAfter(s.fallEvents, fl) || rl == fl) return false;
  s.riseLevel = rl;
  const bool level = (q.output_->value() >> j) & 1u;
  if (level != ((((q.inSync_ >> n) & 1u) != 0) == s.riseLevel)) return false;

  // The counter the edges start and stop: running while the output is at one level, counting
  // up on the bus clock, clear of every value at which it would compare, turn or wrap.
  s.counter = -1;
  horizon = std::min(chip.sched.nextTimeExcept({&rc.crossingEvent(), q.step_, &event_, &landing_}),
                     chip.sched.quietUntil());
  const unsigned counters = q.unified() ? 1 : 2;
  for (unsigned c = 0; c < counters; ++c) {
    auto stopAfter = [&](uint32_t f) {
      if (q.stop_[c]->value() & f) return 1;
      if (q.start_[c]->value() & f) return 0;
      return -1;
    };
    const int ar = stopAfter(s.riseEvents), af = stopAfter(s.fallEvents);
    if (ar < 0 && af < 0) {
      if (q.ctr_[c].running) horizon = std::min(horizon, q.ctr_[c].arrival);
      continue;
    }
    if (ar < 0 || af < 0 || ar == af || s.counter >= 0) return false;
    s.counter = int(c);
    s.runsWhenHigh = (ar == 0) == s.riseLevel;
    const auto& k = q.ctr_[c];
    if ((q.ctrl(c).value() & (HALT | BIDIR)) || k.dir < 0 || k.edge || k.reload) return false;
    if (k.running != (level == s.runsWhenHigh)) return false;
    const uint32_t max = q.maxValue();
    if (k.value == max || k.value == 0 || k.next != k.value + 1) return false;
    uint32_t bound = max;
    for (unsigned r = 0; r < Sct::kMatches; ++r) {
      if (!((q.matchRegs_[c] >> r) & 1u)) continue;
      const uint32_t mv = q.matchValue(c, r);
      if (mv == k.value) return false;
      if (mv > k.value) bound = std::min(bound, mv);
    }
    s.bound = bound;
  }
  s.delay = 1 + (((q.config_->value() >> (INSYNC_SHIFT + n)) & 1u) ? 2 : 0);
  const Ticks limit = chip.sched.runLimit();
  horizon = std::min(horizon, limit == kNever ? kNever : limit + 1);
  // Listeners that take the loop pins' changes as a stretch, within their time and count (the
  // node's net keeps its level all along: its listeners have nothing to be told).
  s.minChanges = 0;
  for (Net* net : {netA, netF}) {
    uint64_t least = 0;
    horizon = std::min(horizon, net->stretchUntil(t, &least));
    s.minChanges = std::max(s.minChanges, least);
  }
  return true;
}

void FastLoop::run(Ticks t) {
  Setup s;
  Ticks horizon = 0;
  if (!check(t, s, horizon)) {
    giveUp(kNotALoop);
    return;
  }
  if (horizon <= t + kMinHalves * s.delay * sct_.chip_.sysclk.ticksPerCycle()) {
    giveUp(kTooShort);  // something else is about to happen (or a core is awake)
    return;
  }
  RcNode& rc = *s.rc;
  Sct& q = sct_;
  const bool level = (q.output_->value() >> s.output) & 1u;
  const double vfb = rc.feedbackNet().voltage();
  const bool same = setup_.rc == s.rc && setup_.input == s.input && setup_.counter == s.counter;
  if (!calibrated_ || !same || level == calLevel_ || t >= calHorizon_ || t <= calTime_) {
    // The other level is still to be seen with nothing else happening in between.
    setup_ = s;
    calibrated_ = true;
    calTime_ = t;
    calHorizon_ = horizon;
    calLevel_ = level;
    vfb_[level] = vfb;
    return;
  }
  vfb_[level] = vfb;
  calTime_ = t;
  calHorizon_ = horizon;
  calLevel_ = level;
  setup_ = s;

  const RcSegment& seg = rc.segment();
  const RcSegment lo = rc.segmentFrom(t, seg.v0, vfb_[0]), hi = rc.segmentFrom(t, seg.v0, vfb_[1]);
  if (lo.tau != hi.tau || !(lo.tau > 0)) return giveUp(kNotALoop);
  const uint64_t tpc = q.chip_.sysclk.ticksPerCycle();
  if (q.chip_.sysclk.timeOf(q.chip_.sysclk.cyclesAt(t)) != t) return giveUp(kNotALoop);
  if (lo.tau != tau_ || tpc != tpc_) {
    tau_ = lo.tau;
    tpc_ = tpc;
    first_.clear();
    last_.clear();
    guess_[0] = guess_[1] = 0;
  }
  vinf_[0] = lo.vinf;
  vinf_[1] = hi.vinf;
  const double th = rc.threshold(), margin = rc.margin();
  th_ = th;
  margin_ = margin;
  const RcSegment now = RcSegment::make(t, seg.v0, vinf_[level], tau_, th, margin);
  if (now.v0 != seg.v0 || now.vinf != seg.vinf || now.tau != seg.tau || now.dir != seg.dir || now.target != seg.target)
    return giveUp(kNotALoop);
  // The comparator flips at any voltage past either target and stays flipped beyond it (its
  // output is monotonic in the input), and the crossing's re-drive a time constant later never
  // comes before the SCT's answer.
  Acmp& acmp = *acmp_;
  const bool o = acmp.output();
  const bool oUp = seg.dir > 0 ? o : !o;
  for (auto [target, before] : {std::pair{th + margin, oUp}, std::pair{th - margin, !oUp}}) {
    if (acmp.outputWith(s.nodePin, target, before) == before) return giveUp(kNotALoop);
    if (acmp.outputWith(s.nodePin, target, !before) != !before) return giveUp(kNotALoop);
  }
  if (double((s.delay + 1) * tpc) >= tau_) return giveUp(kNotALoop);
  const double vdd = rc.nodeNet().vdd();
  bandLo_ = 0.3 * vdd;
  bandHi_ = 0.7 * vdd;
  // Every voltage of the stretch lies between a segment's start and the next one's (the node is
  // monotonic in between): all of them in the band, the node's net keeps its digital level.
  if (!(seg.v0 > bandLo_ && seg.v0 < bandHi_)) return giveUp(kTooShort);

  uint32_t value0 = 0, phase0 = 0, pre = 1;
  if (s.counter >= 0) {
    const auto& k = q.ctr_[unsigned(s.counter)];
    value0 = k.value;
    phase0 = k.phase;
    pre = q.prescale(unsigned(s.counter));
  }
  // The counter stays below its bound while phase0 + clocks < (bound - value0) * pre.
  const uint64_t clockRoom = s.counter < 0 ? ~uint64_t{0} : uint64_t{s.bound - value0} * pre - phase0;

  // The trajectory: every feedback change from a state on (the node's voltage to the bit and the
  // feedback level: with the same parameters nothing else decides what follows), kept from one
  // stretch to the next and closed into a cycle once a state comes again.
  const MemoKey key{vinf_[0], vinf_[1], tau_, th_, margin_, bandLo_, bandHi_, s.delay, tpc_, s.inverted, s.riseLevel,
                    s.runsWhenHigh, s.counter >= 0};
  if (!(key == memoKey_)) {
    memoKey_ = key;
    restart(seg.v0, level);
  }
  int64_t a = find(std::bit_cast<uint64_t>(seg.v0), level);
  if (a < 0) {
    restart(seg.v0, level);
    a = 0;
  }
  const Ticks room = horizon - t;
  const Entry ea = traj_[size_t(a)];
  uint64_t extra = 0;
  while (!closed_ && !terminal_ && traj_.size() < kMaxEntries) {
    const Entry e = traj_.back();
    if (e.t - ea.t >= room && ++extra > kExtra) break;
    const bool out = outAt(traj_.size() - 1);
    uint32_t cycles = 0, flip = 0;
    double v0 = 0.0;
    if (!halfCycle(std::bit_cast<double>(e.v0), out, cycles, flip, v0)) {
      terminal_ = true;
      break;
    }
    // The comparator's change in this half-cycle: the segment's crossing, in clock `flip`.
    const Ticks d = RcSegment::make(0, std::bit_cast<double>(e.v0), vinf_[out], tau_, th_, margin_).crossing();
    if (d == kNever || d < Ticks{flip} * tpc_ || d >= Ticks{flip + 1} * tpc_) {
      terminal_ = true;
      break;
    }
    stats_.computed++;
    const size_t m = traj_.size() - 1;
    traj_[m].flip = d;
    Entry n{std::bit_cast<uint64_t>(v0), e.t + Ticks{cycles} * tpc_, e.clocks + (out == s.runsWhenHigh ? cycles : 0),
            e.high + (out ? Ticks{cycles} * tpc_ : 0), {e.flips[0], e.flips[1]}, 0};
    n.flips[m & 1] += d;
    const int64_t seen = find(n.v0, !out);
    if (seen >= 0) {
      closed_ = true;
      loopFrom_ = size_t(seen);
      const Entry& f = traj_[loopFrom_];
      loopTicks_ = n.t - f.t;
      loopClocks_ = n.clocks - f.clocks;
      loopHigh_ = n.high - f.high;
      loopFlips_[0] = n.flips[0] - f.flips[0];
      loopFlips_[1] = n.flips[1] - f.flips[1];
      break;
    }
    insert(n);
  }
  // The furthest feedback change back at this level that lands before the horizon with the
  // counter clear of its bound.
  auto fits = [&](uint64_t i) {
    const Entry e = entry(i);
    return e.t - ea.t < room && e.clocks - ea.clocks < clockRoom;
  };
  uint64_t first = uint64_t(a), last = traj_.size() - 1;
  if (closed_) last = std::max<uint64_t>(last, uint64_t(a) + (room / loopTicks_ + 2) * (traj_.size() - loopFrom_));
  while (first < last) {
    const uint64_t mid = first + (last - first + 1) / 2;
    if (fits(mid)) first = mid;
    else last = mid - 1;
  }
  uint64_t b = first;
  if ((b - uint64_t(a)) & 1) --b;
  const uint64_t halves = b - uint64_t(a);
  if (halves < std::max(kMinHalves, s.minChanges)) {
    backoff_ = kTooShort;
    return;
  }
  const Entry eb = entry(b), ep = entry(b - 1);
  const Ticks land = t + (eb.t - ea.t);
  end_.out = level;
  end_.clocks = eb.clocks - ea.clocks;
  end_.crossings = halves;
  end_.halves = halves;
  end_.seg = RcSegment::make(land, std::bit_cast<double>(eb.v0), vinf_[level], tau_, th_, margin_);
  {
    // The comparator's last change: in the clock the half-cycle before the landing crosses in.
    uint32_t cycles = 0, flip = 0;
    double v0 = 0.0;
    halfCycle(std::bit_cast<double>(ep.v0), !level, cycles, flip, v0);
    end_.last = RcSegment::make(t + (ep.t - ea.t), std::bit_cast<double>(ep.v0), vinf_[!level], tau_, th_, margin_);
    end_.lastCycle = flip;
  }
  lastFlip_ = flipTime(end_);
  {
    PinMux& pins = q.chip_.pins();
    Net& netA = *pins.net(unsigned(pins.pinOf(Movable::ACMP_O)));
    if (netA.stretchTakers() || rc.feedbackNet().stretchTakers()) summarize(uint64_t(a), b, t, netA.level());
  }
  if (s.counter >= 0) {
    const uint64_t total = uint64_t{phase0} + end_.clocks;
    counterValue_ = static_cast<uint32_t>(value0 + total / pre);
    counterPhase_ = static_cast<uint32_t>(total % pre);
  }
  // Nothing of the loop happens until the landing: the board goes straight there.
  rc.hold();
  q.chip_.sched.cancel(*q.step_);
  q.chip_.sched.schedule(landing_, land);
  calibrated_ = false;
}

void FastLoop::restart(double v0, bool out) {
  traj_.clear();
  slots_.assign(kSlots, 0);
  closed_ = terminal_ = false;
  out0_ = out;
  insert({std::bit_cast<uint64_t>(v0), 0, 0});
}

size_t FastLoop::slotOf(uint64_t v0) const {
  const uint64_t h = v0 * 0x9E3779B97F4A7C15ull;
  return size_t(h >> 40) & (kSlots - 1);
}

int64_t FastLoop::find(uint64_t v0, bool out) const {
  if (slots_.empty()) return -1;
  for (size_t i = slotOf(v0);; i = (i + 1) & (kSlots - 1)) {
    const uint32_t at = slots_[i];
    if (at == 0) return -1;
    if (traj_[at - 1].v0 == v0 && outAt(at - 1) == out) return int64_t(at - 1);
  }
}

void FastLoop::insert(const Entry& e) {
  traj_.push_back(e);
  size_t i = slotOf(e.v0);
  while (slots_[i]) i = (i + 1) & (kSlots - 1);
  slots_[i] = uint32_t(traj_.size());
}

FastLoop::Entry FastLoop::entry(uint64_t i) const {
  if (i < traj_.size()) return traj_[size_t(i)];
  const uint64_t len = traj_.size() - loopFrom_, k = (i - loopFrom_) / len;
  const Entry& e = traj_[size_t(loopFrom_ + (i - loopFrom_) % len)];
  return {e.v0,
          e.t + k * loopTicks_,
          e.clocks + k * loopClocks_,
          e.high + k * loopHigh_,
          {e.flips[0] + k * loopFlips_[0], e.flips[1] + k * loopFlips_[1]},
          e.flip};
}

// The shortest step between consecutive feedback changes (or comparator changes, `flips`) j and
// j + 1 for j from j0 to before j1. Past the trajectory's start of its cycle the steps repeat:
// one cycle beyond the kept entries holds every one of them.
Ticks FastLoop::shortest(uint64_t j0, uint64_t j1, bool flips) const {
  if (closed_) j1 = std::min(j1, std::max<uint64_t>(j0, traj_.size()) + (traj_.size() - loopFrom_));
  Ticks best = kNever;
  Entry e = entry(j0);
  for (uint64_t j = j0; j < j1; ++j) {
    const Entry n = entry(j + 1);
    best = std::min(best, n.t + (flips ? n.flip : 0) - e.t - (flips ? e.flip : 0));
    e = n;
  }
  return best;
}

// The stretch's changes as the pins would have seen them: the feedback pin's at entries a + 1
// to b, the comparator's in each half-cycle from entry a to b - 1 (its level `acmpLevel` before
// the first of them), all at `t` plus the entry's time from entry a.
void FastLoop::summarize(uint64_t a, uint64_t b, Ticks t, bool acmpLevel) {
  const Entry ea = entry(a), ea1 = entry(a + 1), eb1 = entry(b - 1), eb = entry(b);
  auto at = [&](const Entry& e) { return t + (e.t - ea.t); };
  Net::Stretch& f = feedbackStretch_;
  f.changes = b - a;
  f.first = at(ea1);
  f.last = at(eb);
  f.high = eb.high - ea1.high;
  f.level = outAt(b);
  f.shortest = f.changes > 1 ? shortest(a + 1, b, false) : kNever;
  Net::Stretch& c = acmpStretch_;
  c.changes = b - a;
  c.first = at(ea) + ea.flip;
  c.last = at(eb1) + eb1.flip;
  c.level = acmpLevel;
  c.shortest = c.changes > 1 ? shortest(a, b - 1, true) : kNever;
  // High after the changes at entries of parity p: the feedback's time at the level of those
  // entries from a to b - 1, moved by the comparator's delay at each end.
  const unsigned p = unsigned(acmpLevel ? a + 1 : a) & 1u;
  const Ticks fbHigh = eb1.high - ea.high;
  const Ticks span = outAt(p) ? fbHigh : (eb1.t - ea.t) - fbHigh;
  c.high = span + (eb.flips[1 - p] - ea1.flips[1 - p]) - (eb1.flips[p] - ea.flips[p]);
}

// One feedback change to the next, from the node at `v0` with the feedback at `out` just set (on
// a bus clock edge). The crossing lies in the first clock (`flip`, counted from the start) whose
// last tick finds the node past the target; the SCT acts `delay` clocks after that one (`cycles`
// from the start), and the node is at `next` then.
bool FastLoop::halfCycle(double v0, bool out, uint32_t& cycles, uint32_t& flip, double& next) {
  const RcSegment s = RcSegment::make(0, v0, vinf_[out], tau_, th_, margin_);
  if (s.dir == 0) return false;
  const unsigned d = s.dir > 0 ? 1 : 0;
  uint32_t i = guess_[d];
  if (s.past(RcSegment::at(s.v0, s.vinf, lastTick(i)))) {
    while (i > 0 && s.past(RcSegment::at(s.v0, s.vinf, lastTick(i - 1)))) --i;
  } else {
    do {
      if (++i >= kMaxCycles) return false;
    } while (!s.past(RcSegment::at(s.v0, s.vinf, lastTick(i))));
  }
  guess_[d] = i;
  flip = i;
  cycles = i + uint32_t(setup_.delay);
  if (cycles >= kMaxCycles) return false;
  next = RcSegment::at(s.v0, s.vinf, firstTick(cycles));
  return next > bandLo_ && next < bandHi_;
}

Ticks FastLoop::flipTime(const State& st) const {
  const RcSegment& s = st.last;
  Ticks k = Ticks{st.lastCycle} * tpc_;
  while (!s.past(s.volts(s.t0 + k))) ++k;
  return s.t0 + k;
}

// Where edge-by-edge simulation would have the loop at its last feedback change.
void FastLoop::land(Ticks t) {
  Sct& q = sct_;
  const Setup& s = setup_;
  s.rc->resume(end_.seg, vfb_[end_.out], end_.crossings);
  for (unsigned c = 0; c < 2; ++c)
    if (int(c) != s.counter) q.sync(c, q.clockCount(t, q.ctr_[c].edge));
  if (s.counter >= 0) {
    auto& k = q.ctr_[unsigned(s.counter)];
    k.value = counterValue_;
    k.phase = counterPhase_;
    k.anchor = q.clockCount(t, false);
    k.next = (counterValue_ + 1) & q.maxValue();
    k.dir = 1;
    k.reload = false;
    k.running = end_.out == s.runsWhenHigh;
  }
  q.evflag_->set(q.evflag_->value() | s.riseEvents | s.fallEvents);
  PinMux& pins = q.chip_.pins();
  Net& netA = *pins.net(unsigned(pins.pinOf(Movable::ACMP_O)));
  Net& netF = *pins.net(unsigned(pins.pinOf(ctout(s.output))));
  if (netA.stretchTakers()) netA.skipped(acmpStretch_);
  if (netF.stretchTakers()) netF.skipped(feedbackStretch_);
  netA.skippedTo(lastFlip_);
  netF.skippedTo(t);
  q.rearm();
  q.updateIrq(t);
  stats_.landings++;
  stats_.halfCycles += end_.halves;
}

}  // namespace lpcsim
