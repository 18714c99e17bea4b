#include "board/fastloop.h"

#include <algorithm>
#include <bit>

#include "board/board.h"
#include "chip/lpc810.h"
#include "parts/rcnetwork.h"

namespace lpcsim {

namespace {
constexpr uint32_t kMaxCycles = 1u << 13;  // longest half-cycle (bus clocks) run in closed form
constexpr uint64_t kMinHalves = 16;      // a shorter stretch is left to the edges
constexpr unsigned kNotALoop = 1024;     // SCT steps before looking again at something else
constexpr unsigned kTooShort = 2;        // ... at a loop with too little time before the next event
constexpr size_t kMaxEntries = size_t{1} << 16;  // feedback changes a trajectory keeps
constexpr size_t kSlots = size_t{1} << 17;       // its index (open addressing)
constexpr uint64_t kExtra = 4096;  // changes computed past the horizon, for the next stretch to find
}  // namespace

FastLoop::FastLoop(Board& board, Lpc810& chip)
    : board_(board), own_(chip), chip_(chip.acmpLoop()), sched_(board.scheduler()), event_(chip.name() + ".fastloop"),
      landing_(chip.name() + ".fastloop.landing") {
  event_.setAction([this](Ticks t) { run(t); });
  landing_.setAction([this](Ticks t) { land(t); });
  chip_.onStep([this](Ticks t, int input, uint32_t changed) { stepped(t, input, changed); });
}

RcNetwork* FastLoop::network(const Net* node, const Net* feedback) {
  if (!node) return nullptr;
  const auto& parts = board_.parts();
  if (parts.size() != partsSeen_) {
    networks_.clear();
    for (const auto& p : parts)
      if (auto* d = dynamic_cast<RcNetwork*>(p.get())) networks_.push_back(d);
    partsSeen_ = parts.size();
  }
  RcNetwork* found = nullptr;
  for (RcNetwork* d : networks_) {
    if (&d->nodeNet() != node) continue;
    if (found || &d->feedbackNet() != feedback) return nullptr;  // two on one node: not this loop
    found = d;
  }
  return found;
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
  // A core awake now may act at any moment: nothing to run in closed form, and nothing to
  // calibrate with (looked at again at every step, so that the loop goes on as soon as it sleeps
  // or polls).
  if (sched_.quietUntil() <= t + soon_ && quietUntil() <= t + soon_) {
    calibrated_ = false;
    return;
  }
  input_ = input;
  setup_.output = static_cast<unsigned>(std::countr_zero(changed));
  if (!event_.armed()) sched_.schedule(event_, t);
}

void FastLoop::grow(uint32_t cycles) {
  while (first_.size() <= cycles) {
    const Ticks k = Ticks(first_.size()) * tpc_;
    first_.push_back(RcSegment::decay(k, tau_));
    last_.push_back(RcSegment::decay(k + tpc_ - 1, tau_));
  }
}

// Every actor on a board is a chip's core. The loop's own core counts as it says: awake, it
// may read or set the SCT or the comparator at any moment. Another chip's core sees nothing of
// the loop (its nets are heard by this chip and the network alone) but, awake, may act on this
// chip (a bus transfer, a shared pin) at any moment, unless it spins in a polling loop that
// writes nothing and reads only what stays as it is until an event: the loop's events change
// nothing it reads, so it goes on polling up to the next event that is not the loop's (where
// the horizon ends anyway) or, for a loop on a count, up to its last turn known to go the same
// way.
Ticks FastLoop::quietUntil() {
  Ticks quiet = own_.cpu().quietUntil();
  for (size_t i = 0; i < board_.chipCount(); ++i) {
    Lpc810& c = board_.chip(i);
    if (&c == &own_) continue;
    Cpu& cpu = c.cpu();
    Ticks q = cpu.quietUntil();
    if (q < quiet && cpu.state() == Cpu::State::Running) q = std::max(q, cpu.pollingUntil());
    quiet = std::min(quiet, q);
  }
  return quiet;
}

bool FastLoop::check(Ticks t, Setup& s, Ticks& horizon) {
  if (input_ < 0) return false;
  s.input = static_cast<unsigned>(input_);
  s.output = setup_.output;
  AcmpLoop::Seen& c = s.chip;
  if (!chip_.see(t, s.input, s.output, c)) return false;
  // The network: its node on a comparator input, its feedback from the SCT output's pin.
  s.rc = nullptr;
  for (unsigned i = 0; i < 2; ++i) {
    RcNetwork* d = network(c.inputs[i], c.feedback);
    if (!d) continue;
    if (s.rc) return false;
    s.rc = d;
    s.nodePin = c.inputPins[i];
  }
  if (!s.rc || s.nodePin == c.outPin || s.nodePin == c.feedbackPin) return false;
  RcNetwork& rc = *s.rc;
  Net& node = rc.nodeNet();
  if (!rc.drivesNodeAlone() || rc.segment().t0 != t) return false;
  // Nobody but the chip's pins and the network hears these nets.
  auto others = [](const Net& net) { return net.listenerCount() - net.stretchTakers(); };
  if (others(*c.out) != c.chipListeners || others(node) != c.chipListeners + RcNetwork::kNodeListeners ||
      others(*c.feedback) != c.chipListeners + RcNetwork::kFeedbackListeners)
    return false;
  horizon = std::min({sched_.nextTimeExcept({&rc.crossingEvent(), &chip_.sctStep(), &event_, &landing_}),
                      quietUntil(), c.sct.horizon});
  const Ticks limit = sched_.runLimit();
  horizon = std::min(horizon, limit == kNever ? kNever : limit + 1);
  // Listeners that take the loop pins' changes as a stretch, within their time and count (the
  // node's net keeps its level all along: its listeners have nothing to be told).
  s.minChanges = 0;
  for (Net* net : {c.out, c.feedback}) {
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
    giveUp(s.chip.sct.soon ? kTooShort : kNotALoop);
    return;
  }
  const Sct::Loop& q = s.chip.sct;
  soon_ = kMinHalves * q.delay * s.chip.ticksPerClock;
  if (horizon <= t + soon_) {
    giveUp(kTooShort);  // something else is about to happen (or a core is awake)
    return;
  }
  RcNetwork& rc = *s.rc;
  const bool level = q.inputLevel == q.riseLevel;  // the feedback output's
  const double vfb = rc.feedbackNet().voltage();
  const bool same = setup_.rc == s.rc && setup_.input == s.input && setup_.chip.sct.counter == q.counter;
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
  const uint64_t tpc = s.chip.ticksPerClock;
  if (!s.chip.onClockEdge) return giveUp(kNotALoop);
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
  const bool o = chip_.comparator();
  const bool oUp = seg.dir > 0 ? o : !o;
  for (auto [target, before] : {std::pair{th + margin, oUp}, std::pair{th - margin, !oUp}}) {
    if (chip_.comparatorWith(s.nodePin, target, before) == before) return giveUp(kNotALoop);
    if (chip_.comparatorWith(s.nodePin, target, !before) != !before) return giveUp(kNotALoop);
  }
  if (double((q.delay + 1) * tpc) >= tau_) return giveUp(kNotALoop);
  const double vdd = rc.nodeNet().vdd();
  bandLo_ = 0.3 * vdd;
  bandHi_ = 0.7 * vdd;
  // Every voltage of the stretch lies between a segment's start and the next one's (the node is
  // monotonic in between): all of them in the band, the node's net keeps its digital level.
  if (!(seg.v0 > bandLo_ && seg.v0 < bandHi_)) return giveUp(kTooShort);

  // The counter stays below its bound while phase + clocks < (bound - value) * prescale.
  const uint64_t clockRoom = q.counter < 0 ? ~uint64_t{0} : uint64_t{q.bound - q.value} * q.prescale - q.phase;

  // The trajectory: every feedback change from a state on (the node's voltage to the bit and the
  // feedback level: with the same parameters nothing else decides what follows), kept from one
  // stretch to the next and closed into a cycle once a state comes again.
  const MemoKey key{vinf_[0], vinf_[1], tau_, th_, margin_, bandLo_, bandHi_, q.delay, tpc_, s.chip.inverted,
                    q.riseLevel, q.runsWhenHigh, q.counter >= 0};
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
    Entry n{std::bit_cast<uint64_t>(v0), e.t + Ticks{cycles} * tpc_, e.clocks + (out == q.runsWhenHigh ? cycles : 0),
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
  // Times and counts only grow along the trajectory. The search begins where the trajectory's
  // mean step puts the horizon and widens from there, so that it reads a few neighbouring
  // entries rather than ones spread over all of it; then it halves what is left.
  const Entry ez = closed_ ? entry(traj_.size()) : traj_.back();
  const uint64_t steps = closed_ ? traj_.size() - loopFrom_ : traj_.size() - 1;
  const Ticks span = closed_ ? loopTicks_ : ez.t - traj_.front().t;
  if (steps > 0 && span > 0) {
    const uint64_t guess = first + uint64_t(double(room) * double(steps) / double(span));
    if (guess > first && guess <= last) {
      if (fits(guess)) {
        first = guess;
        for (uint64_t d = 1; guess + d <= last; d *= 2) {
          if (!fits(guess + d)) {
            last = guess + d - 1;
            break;
          }
          first = guess + d;
        }
      } else {
        last = guess - 1;
        for (uint64_t d = 1; guess - d > first; d *= 2) {
          if (fits(guess - d)) {
            first = guess - d;
            break;
          }
          last = guess - d - 1;
        }
      }
    }
  }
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
  if (s.chip.out->stretchTakers() || s.chip.feedback->stretchTakers())
    summarize(uint64_t(a), b, t, s.chip.out->level());
  // Nothing of the loop happens until the landing: the board goes straight there.
  rc.hold();
  chip_.hold();
  sched_.schedule(landing_, land);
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
  cycles = i + uint32_t(setup_.chip.sct.delay);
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
  const Setup& s = setup_;
  s.rc->resume(end_.seg, vfb_[end_.out], end_.crossings);
  chip_.land(t, s.chip.sct, end_.clocks, end_.out);
  Net& netA = *s.chip.out;
  Net& netF = *s.chip.feedback;
  if (netA.stretchTakers()) netA.skipped(acmpStretch_);
  if (netF.stretchTakers()) netF.skipped(feedbackStretch_);
  netA.skippedTo(lastFlip_);
  netF.skippedTo(t);
  stats_.landings++;
  stats_.halfCycles += end_.halves;
}

}  // namespace lpcsim
