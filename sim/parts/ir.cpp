/*
 * Carries infrared light as the voltage of a shared net, with senders that switch it and a
 * receiver that turns its flashes back into a pin level. The remote parses text into marks and
 * spaces, expands them into timed on and off edges, and plays those into the net from one
 * rescheduled event; the LED passes its pin's changes on directly. The receiver measures the time
 * from flash to flash, pulls its output low once enough cycles have counted, and lets a delayed
 * event raise it again. Each IrAir lists only its own emitters, so the parts meet in the net
 * alone.
 */
#include "parts/ir.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

namespace lpcsim {

// ---- air

IrAir::IrAir(Net& net) : net_(net) {}

int IrAir::addEmitter(double strength, const std::string& who) {
  // The tie to 0 V comes with the handle's first emitter, so a handle that only watches adds no
  // driver.
  if (emitters_.empty()) net_.drive(net_.attach(who + ".dark"), Drive::source(0.0, 1e12), 0);
  emitters_.push_back({net_.attach(who), strength});
  return int(emitters_.size() - 1);
}

void IrAir::emit(int emitter, bool on, Ticks when) {
  const Emitter& e = emitters_.at(size_t(emitter));
  net_.drive(e.id, on ? Drive::source(e.strength, 10e3) : Drive::off(), when);
}

void IrAir::watch(Watcher w) {
  // The callback owns the watcher and does not refer to this IrAir, so the temporary handle in
  // IrReceiver's constructor may be gone when the light changes.
  net_.onVoltage([w = std::move(w)](Ticks when, double v) { w(when, v > kDark, v > kDark ? v : 0.0); });
}

// ---- LED

IrLed::IrLed(std::string name, Net& anode, Net& air, double strength)
    : Part(std::move(name)), air_(air), id_(air_.addEmitter(strength, this->name())), lit_(anode.level()) {
  // A pin already high must light the air here, since the handler below ignores a level equal to
  // lit_.
  if (lit_) air_.emit(id_, true, 0);
  anode.onChange([this](Ticks when, bool level) {
    if (level == lit_) return;
    lit_ = level;
    if (level) ++flashes_;
    air_.emit(id_, level, when);
  });
}

// ---- receiver

IrReceiver::IrReceiver(std::string name, Net& out, Net& air, Scheduler& sched, const Params& p)
    : Part(std::move(name)), out_(out), sched_(sched), p_(p), id_(out.attach(this->name())),
      rise_(this->name() + ".release", [this](Ticks t) { setLow(false, t); }) {
  out_.drive(id_, Drive::pullUp(p_.vdd, p_.pullOhms), sched_.lastFired());
  IrAir(air).watch([this](Ticks when, bool lit, double strength) { light(when, lit, strength); });
}

double IrReceiver::response(double hz, double strength) const {
  if (hz <= 0) return 0;
  // With the default q, 41.8 kHz against a 38 kHz centre gives x = 1.57, so strength 1.0 comes out
  // as about 0.54. At the default full of 0.9 each such cycle counts 0.6, and the output falls
  // after 17 of them instead of 10.
  const double x = p_.q * (hz / p_.centreHz - p_.centreHz / hz);
  return strength / std::sqrt(1 + x * x);
}

void IrReceiver::light(Ticks when, bool on, double strength) {
  strength_ = strength;
  if (on == on_) return;  // only the strength changed
  on_ = on;
  if (!on) {
    lastOff_ = when;
    // Every gap between carrier cycles arms the release while the output is low; the next flash
    // cancels it, so it fires only when the light stays away for releaseDelay.
    if (low_) sched_.schedule(rise_, when + p_.releaseDelay);
    return;
  }
  if (suppressed_) {
    // A running carrier's gaps are far shorter than the default releaseDelay, so it stays shut
    // out; only a longer pause lets the receiver listen again.
    if (lastOff_ == kNever || when - lastOff_ <= p_.releaseDelay) {
      lastOn_ = when;
      return;
    }
    suppressed_ = false;  // the light paused: the gain is back
    lastOn_ = kNever;
  }
  // A flash within two and a half centre periods of the last one is the burst's next cycle.
  const double period = double(kTicksPerSecond) / p_.centreHz;
  // The first flash has no interval to measure and counts nothing, so ten full cycles are reached
  // at the eleventh flash, 263 us into a 38 kHz burst. The limit there is about 66 us, so carriers
  // down to some 15.2 kHz still get a frequency.
  if (lastOn_ != kNever && double(when - lastOn_) <= 2.5 * period) {
    const double eff = response(double(kTicksPerSecond) / double(when - lastOn_), strength_);
    if (eff >= p_.threshold) cycles_ += std::min(1.0, eff / p_.full);
    else if (!low_) cycles_ = 0;
  } else if (!low_) {
    cycles_ = 0;
  }
  lastOn_ = when;
  sched_.cancel(rise_);  // the carrier is back before the output rose: the mark goes on
  // The small tolerance keeps rounding in a sum of fractional cycles from costing one more flash.
  if (!low_ && cycles_ >= double(p_.minCycles) - 1e-9) setLow(true, when);
  if (low_ && p_.agcHold && when - markStart_ > p_.agcHold) {
    suppressed_ = true;
    setLow(false, when);
  }
}

void IrReceiver::setLow(bool low, Ticks when) {
  if (low == low_) return;
  low_ = low;
  if (low) {
    ++marks_;
    markStart_ = when;
  } else {
    // The next mark has to collect its minCycles from nothing.
    cycles_ = 0;
  }
  out_.drive(id_, low ? Drive::low() : Drive::pullUp(p_.vdd, p_.pullOhms), when);
}

// ---- remote

namespace {
struct Format {
  Ticks unit;
  unsigned leaderOn, leaderOff;  // in units
  Ticks period;                  // start to start of repeated sends
  bool repeatCode;               // NEC: repeats are the short repeat code, not the frame
};
constexpr Ticks kSecondFrameGap = millis(20);

// Turns pairs of digits into bytes, the first digit being the high half: "3C" gives 3 << 4 | 12 =
// 0x3C. The whole text is passed along only for the error messages.
std::vector<uint8_t> hexBytes(const std::string& s, const std::string& text) {
  if (s.empty() || s.size() % 2) throw std::invalid_argument("remote: '" + text + "': bytes must be pairs of hex digits");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2) {
    auto digit = [&](char c) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("remote: '" + text + "': not a hex digit: " + std::string(1, c));
      return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    };
    out.push_back(uint8_t(digit(s[i]) << 4 | digit(s[i + 1])));
  }
  if (out.size() > 64) throw std::invalid_argument("remote: '" + text + "': more than 64 bytes");
  return out;
}

// Appends a leader, one pulse per bit and a closing mark. A 1 bit has a space of three units and a
// 0 bit one unit; the closing space stays 0 for the caller to fill in if another send follows.
void frame(std::vector<IrRemote::Pulse>& out, const Format& f, const std::vector<uint8_t>& bytes) {
  out.push_back({f.unit * f.leaderOn, f.unit * f.leaderOff});
  for (uint8_t b : bytes)
    for (int bit = 7; bit >= 0; --bit) out.push_back({f.unit, f.unit * ((b >> bit) & 1 ? 3 : 1)});
  out.push_back({f.unit, 0});
}

Ticks duration(const std::vector<IrRemote::Pulse>& p, size_t from) {
  Ticks t = 0;
  for (size_t i = from; i < p.size(); ++i) t += p[i].mark + p[i].space;
  return t;
}
}  // namespace

IrRemote::IrRemote(std::string name, Net& air, Scheduler& sched, const Params& p)
    : Part(std::move(name)), air_(air), sched_(sched), p_(p), id_(air_.addEmitter(p.strength, this->name())), rng_(p.seed),
      ev_(this->name(), [this](Ticks t) { fire(t); }) {
  if (p_.carrierHz <= 0 || p_.duty <= 0 || p_.duty >= 1) throw std::invalid_argument(this->name() + ": carrier and duty");
}

std::vector<IrRemote::Pulse> IrRemote::pulsesOf(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) throw std::invalid_argument("remote: '" + text + "': write FORMAT:HEX, e.g. NEC:00FF30CF");
  std::string fmt = text.substr(0, colon);
  for (char& c : fmt) c = char(std::toupper(static_cast<unsigned char>(c)));
  Format f;
  // The NEC unit is 562.5 us, multiplied out first so that the division comes last.
  if (fmt == "NEC") f = {micros(1) * 5625 / 10, 16, 8, millis(108), true};
  else if (fmt == "IEHA") f = {micros(432), 8, 4, millis(130), false};
  else throw std::invalid_argument("remote: '" + text + "': unknown format " + fmt + " (NEC or IEHA)");

  std::string rest = text.substr(colon + 1);
  unsigned times = 1;
  // The count is cut off before the slash is looked for, so it repeats both frames of a pair. At
  // most three digits also keeps stoul in range.
  if (size_t star = rest.find('*'); star != std::string::npos) {
    const std::string n = rest.substr(star + 1);
    if (n.empty() || n.size() > 3 || !std::all_of(n.begin(), n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      throw std::invalid_argument("remote: '" + text + "': *N needs a count from 1 to 999");
    times = unsigned(std::stoul(n));
    if (times == 0) throw std::invalid_argument("remote: '" + text + "': *0 sends nothing");
    rest = rest.substr(0, star);
  }
  std::vector<uint8_t> second;
  bool hasSecond = false;
  if (size_t slash = rest.find('/'); slash != std::string::npos) {
    second = hexBytes(rest.substr(slash + 1), text);
    hasSecond = true;
    rest = rest.substr(0, slash);
  }
  const std::vector<uint8_t> first = hexBytes(rest, text);

  std::vector<Pulse> out;
  size_t prevStart = 0;
  for (unsigned n = 0; n < times; ++n) {
    if (n > 0) {
      // The space after the previous send makes the sends `period` apart, start to start.
      const Ticks sent = duration(out, prevStart);
      out.back().space = sent < f.period ? f.period - sent : kSecondFrameGap;
    }
    prevStart = out.size();
    if (n > 0 && f.repeatCode) {
      out.push_back({f.unit * 16, f.unit * 4});
      out.push_back({f.unit, 0});
    } else {
      frame(out, f, first);
      if (hasSecond) {
        out.back().space = kSecondFrameGap;
        frame(out, f, second);
      }
    }
  }
  return out;
}

Ticks IrRemote::jittered(Ticks t) {
  // A space of 0 stays 0, so sends without a closing space gain none; other lengths never fall
  // below one tick, which keeps the edges moving forward.
  if (p_.jitter == 0 || t == 0) return t;
  std::uniform_int_distribution<int64_t> d(-int64_t(p_.jitter), int64_t(p_.jitter));
  const int64_t v = int64_t(t) + d(rng_);
  return v < 1 ? 1 : Ticks(v);
}

void IrRemote::send(Ticks when, const std::string& text) {
  // Parsing comes first, so text that throws leaves the queue as it was and is not announced.
  sendPulses(when, pulsesOf(text));
  tell(std::max(when, sched_.lastFired()), "sends " + text);
}

bool IrRemote::trySend(Ticks when, const std::string& text) {
  try {
    send(when, text);
    return true;
  } catch (const std::invalid_argument& e) {
    tell(std::max(when, sched_.lastFired()), std::string("cannot send: ") + e.what());
    return false;
  }
}

void IrRemote::sendPulses(Ticks when, const std::vector<Pulse>& pulses) {
  if (pulses.empty()) return;
  if (edges_.empty()) {
    edges_.clear();
    next_ = 0;
  }
  const double period = double(kTicksPerSecond) / p_.carrierHz;
  // Kept as a double so that rounding each edge to a tick does not add up over a frame.
  double t = double(std::max({when, doneAt_, sched_.lastFired()}));
  for (const Pulse& p : pulses) {
    // The remote's chip counts whole carrier cycles for a mark.
    const Ticks mark = jittered(p.mark);
    // An unjittered 562.5 us mark is 21.375 periods at 38 kHz, so 21 cycles are sent, lasting
    // 552.6 us. Even the shortest mark gives one flash.
    const uint64_t cycles = std::max<uint64_t>(1, uint64_t(std::llround(double(mark) / period)));
    for (uint64_t k = 0; k < cycles; ++k) {
      const double on = t + double(k) * period;
      edges_.push_back({Ticks(std::llround(on)), true});
      edges_.push_back({Ticks(std::llround(on + p_.duty * period)), false});
    }
    t += double(cycles) * period + double(jittered(p.space));
  }
  doneAt_ = Ticks(std::llround(t));
  // While an earlier send is still going, next_ points at its next edge, so queueing more does not
  // skip ahead.
  sched_.schedule(ev_, edges_[next_].when);
}

void IrRemote::fire(Ticks when) {
  // Edges that share a tick or are already due go out together, each with its own time. Emptying
  // the list at the end is what makes busy() false.
  while (next_ < edges_.size() && edges_[next_].when <= when) {
    air_.emit(id_, edges_[next_].on, edges_[next_].when);
    ++next_;
  }
  if (next_ < edges_.size()) {
    sched_.schedule(ev_, edges_[next_].when);
  } else {
    edges_.clear();
    next_ = 0;
  }
}

}  // namespace lpcsim
