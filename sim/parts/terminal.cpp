/*
 * Receives and sends serial characters through scheduled events on two nets. The receiving net's
 * listener records each edge, and events later sample that record, so a single event reads a whole
 * frame after its stop bit; the receiver's state decides what an edge or event means. Finished
 * characters pass through deliver() to the counters and to the line told to the observer. When
 * sending, frames, breaks and noise all become timed level changes in one plan, which one event
 * plays out, and lineFree_ marks the earliest start of the next queued item.
 */
#include "parts/terminal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace lpcsim {

namespace {
constexpr size_t kEdgesKept = 256;     // far more than one frame has
constexpr size_t kSpansKept = 4096;  // the first frames' spans: plenty for the bit time

std::string escaped(const std::string& s) {
  std::string out;
  // Read as unsigned, so bytes from 0x80 up reach the hex branch as 0x80 to 0xFF and never as
  // negative numbers.
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
}  // namespace

Terminal::Terminal(std::string name, Scheduler& sched, Net& rx, Net& tx)
    : Terminal(std::move(name), sched, rx, tx, Format{}) {}

Terminal::Terminal(std::string name, Scheduler& sched, Net& rx, Net& tx, Format format)
    : Part(std::move(name)),
      sched_(sched),
      rxNet_(rx),
      txNet_(tx),
      txId_(tx.attach(this->name() + ".TX")),
      format_(format),
      rxFormat_(format),
      initialLevel_(rx.level()),
      rxEvent_(this->name() + ".rx",
               [this](Ticks when) {
                 if (rx_ == Rx::Start) checkStart(when);
                 else if (rx_ == Rx::Frame) finishFrame(when);
               }),
      txEvent_(this->name() + ".tx", [this](Ticks when) { txStep(when); }) {
  lineFree_ = sched.lastFired();
  txNet_.drive(txId_, Drive::high(txNet_.vdd()), lineFree_);  // the line idles high
  rxNet_.onChange([this](Ticks when, bool level) { rxEdge(when, level); });
}

// --- receiving ------------------------------------------------------------------------------

Ticks Terminal::tick(uint64_t k) const {
  // Computed from tick zero in 128 bits, so the product cannot overflow and rounding down never
  // adds up from one tick to the next.
  unsigned __int128 t = static_cast<unsigned __int128>(k) * kTicksPerSecond / (16u * uint64_t{rxFormat_.baud});
  return static_cast<Ticks>(t);
}

uint64_t Terminal::nextTick(Ticks t) const {
  uint64_t den = 16u * uint64_t{rxFormat_.baud};
  // Rounds up, so the sample tick found is never before the edge at `t`; an edge exactly on a tick
  // gets that tick.
  unsigned __int128 k = (static_cast<unsigned __int128>(t) * den + kTicksPerSecond - 1) / kTicksPerSecond;
  return static_cast<uint64_t>(k);
}

bool Terminal::levelAt(Ticks t) const {
  bool l = initialLevel_;
  for (const Edge& e : edges_) {
    // Relies on edges_ being in time order. An edge exactly at `t` already counts, and before the
    // oldest kept edge the level is initialLevel_.
    if (e.when > t) break;
    l = e.level;
  }
  return l;
}

bool Terminal::sampleBit(uint64_t detTick, unsigned bit) const {
  // Bit 0 is the start bit. With detTick 100, bit 1 has its middle at 100 + 16 + 8 = 124 and is
  // the majority of ticks 123, 124 and 125.
  uint64_t mid = detTick + 16u * bit + 8u;
  bool a = levelAt(tick(mid - 1)), b = levelAt(tick(mid)), c = levelAt(tick(mid + 1));
  return (a && b) || (a && c) || (b && c);
}

void Terminal::rxEdge(Ticks when, bool level) {
  edges_.push_back({when, level});
  while (edges_.size() > kEdgesKept) {
    // The dropped edge's level becomes the starting level, so levelAt() still answers correctly
    // for times before the next kept edge.
    initialLevel_ = edges_.front().level;
    edges_.pop_front();
  }
  if (rx_ == Rx::Idle && !level) begin(when);
  else if (rx_ == Rx::WaitMark && level) rx_ = Rx::Idle;
}

void Terminal::begin(Ticks fall) {
  rxFormat_ = format_;
  fall_ = fall;
  fromEdge_ = true;
  beginAt(nextTick(fall));
}

void Terminal::beginAt(uint64_t detTick) {
  detTick_ = detTick;
  rx_ = Rx::Start;
  // Tick 9 is the last of the start bit's three samples, so all the edges they depend on can be on
  // record by then.
  sched_.schedule(rxEvent_, tick(detTick + 9));
}

void Terminal::resume(Ticks from) {
  // Edges after `from` reached the line before the receiver was free to look at them (a
  // sender a little fast, or a core that ran a few cycles ahead): take them in order now.
  for (const Edge& e : edges_) {
    if (e.when <= from) continue;
    if (rx_ == Rx::WaitMark && e.level) {
      rx_ = Rx::Idle;
    } else if (rx_ == Rx::Idle && !e.level) {
      // The edges after this one belong to the new frame, which samples them from the record when
      // its own events fire, so the search ends here.
      begin(e.when);
      return;
    }
  }
}

void Terminal::checkStart(Ticks when) {
  (void)when;
  if (sampleBit(detTick_, 0)) {  // high at its middle: a glitch, not a start bit
    rx_ = Rx::Idle;
    // Starts after the glitch's own falling edge, so that edge is not taken again, but a second
    // fall since then can still start a frame.
    resume(fall_);
    return;
  }
  rx_ = Rx::Frame;
  // The stop bit's index, counting the start bit as 0: with 8 data bits and no parity it is 9, so
  // the event fires 16 * 9 + 9 = 153 ticks after detection.
  unsigned stopBit = 1 + rxFormat_.dataBits + (rxFormat_.parity == Parity::None ? 0 : 1);
  sched_.schedule(rxEvent_, tick(detTick_ + 16u * stopBit + 9));
}

void Terminal::finishFrame(Ticks when) {
  const Format& f = rxFormat_;
  unsigned n = f.dataBits;
  uint16_t value = 0;
  for (unsigned i = 0; i < n; ++i)
    if (sampleBit(detTick_, 1 + i)) value |= static_cast<uint16_t>(1u << i);
  unsigned stopBit = 1 + n;
  bool parityErr = false, parityLow = true;
  if (f.parity != Parity::None) {
    bool p = sampleBit(detTick_, stopBit);
    parityLow = !p;
    parityErr = p != uartParityBit(value, f.parity);
    ++stopBit;
  }
  bool stop = sampleBit(detTick_, stopBit);
  // A break needs the parity bit low too; without parity, parityLow keeps its initial true and
  // does not stand in the way.
  Char c{fall_, when, value, !stop, parityErr, !stop && value == 0 && parityLow};
  // Only a frame that began at a real start edge says anything about the sender's bit time.
  if (fromEdge_) measure(fall_, tick(detTick_ + 16u * stopBit + 9));
  deliver(c);

  // This event fires one tick after the middle of the stop bit, so the next start edge may already
  // be on record. Searching from the middle finds it.
  Ticks stopMid = tick(detTick_ + 16u * stopBit + 8);
  if (c.breakCondition) {
    rx_ = Rx::WaitMark;
    resume(stopMid);
  } else if (c.framingError) {
    // The low stop bit is taken for the start bit of the next character.
    detTick_ += 16u * stopBit;
    fall_ = tick(detTick_);
    fromEdge_ = false;
    rx_ = Rx::Frame;
    unsigned nextStop = 1 + format_.dataBits + (format_.parity == Parity::None ? 0 : 1);
    rxFormat_ = format_;
    sched_.schedule(rxEvent_, tick(detTick_ + 16u * nextStop + 9));
  } else {
    rx_ = Rx::Idle;
    resume(stopMid);
  }
}

void Terminal::measure(Ticks start, Ticks end) {
  Ticks prev = start;
  for (const Edge& e : edges_) {
    if (e.when <= start) continue;
    // Stopping at the frame's end keeps the idle time before the next character out of the runs
    // and spans.
    if (e.when > end) break;
    Ticks run = e.when - prev;
    if (run > 0 && (minRun_ == 0 || run < minRun_)) minRun_ = run;
    if (spans_.size() < kSpansKept) spans_.push_back(e.when - start);
    prev = e.when;
  }
}

double Terminal::bitTicks() const {
  if (minRun_ == 0 || spans_.empty()) return 0.0;
  double total = 0.0, bits = 0.0;
  for (Ticks s : spans_) {
    total += static_cast<double>(s);
    // With a shortest run of 100 ticks, spans of 100, 305 and 498 count as 1, 3 and 5 bits, which
    // gives 903 / 9 = 100.3 ticks a bit. Long spans thus even out the error of a single run.
    bits += std::round(static_cast<double>(s) / static_cast<double>(minRun_));
  }
  return bits > 0 ? total / bits : 0.0;
}

double Terminal::measuredBaud() const {
  double t = bitTicks();
  return t > 0 ? static_cast<double>(kTicksPerSecond) / t : 0.0;
}

void Terminal::deliver(const Char& c) {
  if (chars_.size() == kKept) {
    chars_.erase(chars_.begin(), chars_.begin() + kKept / 2);
    forgotten_ += kKept / 2;
  }
  chars_.push_back(c);
  if (c.framingError) ++framingErrors_;
  if (c.parityError) ++parityErrors_;
  // A character with an error is NUL here, so a damaged line feed does not end the line.
  char ch = shown(c);
  if (ch != '\n') {
    line_ += ch;
    // A line that never ends is shown in pieces, as a terminal's screen wraps it.
    if (line_.size() >= kLineKept) {
      tell(c.when, "shows \"" + escaped(line_) + "\"");
      line_.clear();
    }
    return;
  }
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  tell(c.when, "shows \"" + escaped(line_) + "\"");
  line_.clear();
}

std::string Terminal::text() const {
  std::string s;
  for (const Char& c : chars_) s += shown(c);
  return s;
}

char Terminal::shown(const Char& c) {
  return c.framingError || c.parityError ? '\0' : static_cast<char>(c.value & 0xFF);
}

void Terminal::clearReceived() {
  // Only results are cleared. The receiver's state and edges stay, so a frame in progress still
  // completes and becomes the first new character.
  chars_.clear();
  forgotten_ = 0;
  framingErrors_ = parityErrors_ = 0;
  line_.clear();
  spans_.clear();
  minRun_ = 0;
}

// --- sending --------------------------------------------------------------------------------

void Terminal::plan(Ticks when, bool level) {
  plan_.push_back({when, level});
  // Queued steps are added in time order, so an event already armed is for an earlier or equal
  // time and can stand.
  if (!txEvent_.armed()) sched_.schedule(txEvent_, plan_.front().when);
}

void Terminal::txStep(Ticks when) {
  // Takes all steps due now, in order: one frame's closing high and the next frame's start bit
  // often fall at the same instant, and the line must end low.
  while (!plan_.empty() && plan_.front().when <= when) {
    bool level = plan_.front().level;
    plan_.pop_front();
    txLevel_ = level;
    txNet_.drive(txId_, level ? Drive::high(txNet_.vdd()) : Drive::low(), when);
  }
  if (!plan_.empty()) sched_.schedule(txEvent_, plan_.front().when);
}

void Terminal::appendFrame(const RawFrame& fr, Ticks start) {
  const Format& f = fr.format;
  uint32_t data = fr.value & ((1u << f.dataBits) - 1u);
  std::vector<bool> bits;
  bits.push_back(false);
  for (unsigned i = 0; i < f.dataBits; ++i) bits.push_back((data >> i) & 1u);
  // The inequality inverts the parity bit when badParity is set and leaves it as it is otherwise.
  if (f.parity != Parity::None) bits.push_back(uartParityBit(data, f.parity) != fr.badParity);
  for (unsigned i = 0; i < f.stopBits; ++i) bits.push_back(!fr.stopLow);
  // Bit boundaries from the frame's start, so a rate that does not divide the tick keeps its
  // average exactly.
  auto boundary = [&](size_t i) { return start + Ticks{i} * kTicksPerSecond / f.baud; };
  for (size_t i = 0; i < bits.size(); ++i) plan(boundary(i), bits[i]);
  lineFree_ = boundary(bits.size());
  // Returns the line to idle. After a frame with low stop bits this is the rise that ends it;
  // after a normal one the level is already high.
  plan(lineFree_, true);
}

void Terminal::send(std::string_view bytes, Ticks when, Ticks keyInterval) {
  Ticks t = std::max(when, lineFree_);
  for (unsigned char b : bytes) {
    appendFrame(RawFrame{b, format_}, t);
    // appendFrame() has just moved lineFree_ to this frame's end, so an interval shorter than a
    // frame gives frames back to back.
    t = std::max(lineFree_, t + keyInterval);
  }
}

void Terminal::sendFrame(const RawFrame& frame, Ticks when) { appendFrame(frame, std::max(when, lineFree_)); }

void Terminal::sendBreak(Ticks length, Ticks when) {
  Ticks t = std::max(when, lineFree_);
  plan(t, false);
  lineFree_ = t + length;
  plan(lineFree_, true);
}

void Terminal::noise(Ticks when, Ticks length, bool level) {
  when = std::max(when, sched_.lastFired());
  const Ticks end = when + length;
  if (length == 0) return;
  // The level the plan gives the line at the end of the noise, and the plan without the
  // changes the noise covers.
  bool after = txLevel_;
  std::deque<Step> kept;
  for (const Step& s : plan_) {
    if (s.when <= end) after = s.level;
    if (s.when < when || s.when > end) kept.push_back(s);
  }
  auto at = std::find_if(kept.begin(), kept.end(), [&](const Step& s) { return s.when > end; });
  at = kept.insert(at, Step{end, after});
  // Inserted in front of the end step, which keeps the plan in time order. With steps 10 low, 20
  // high, 30 low and low noise from 15 to 25, the plan becomes 10 low, 15 low, 25 high, 30 low.
  kept.insert(at, Step{when, level});
  plan_ = std::move(kept);
  lineFree_ = std::max(lineFree_, end);
  // The noise may begin before the step the event was armed for, so the event is set again from
  // the new front of the plan.
  if (txEvent_.armed()) sched_.cancel(txEvent_);
  sched_.schedule(txEvent_, plan_.front().when);
}

}  // namespace lpcsim
