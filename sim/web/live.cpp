#include "web/live.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <set>

#include "base/text.h"
#include "board/session.h"
#include "chip/lpc810.h"
#include "parts/aqm0802a.h"
#include "parts/buzzer.h"
#include "parts/carriermeter.h"
#include "parts/ir.h"
#include "parts/led.h"
#include "parts/motor.h"
#include "parts/pushswitch.h"
#include "parts/pwmmeter.h"
#include "parts/servometer.h"
#include "parts/shiftdisplay.h"
#include "parts/terminal.h"
#include "parts/ws281xchain.h"
#include "proto/i2cbus.h"
#include "proto/i2ctransaction.h"

namespace lpcsim {

// ---- Snapshots ------------------------------------------------------------------------------

void Snapshots::publish(std::string text) {
  auto next = std::make_shared<const std::string>(std::move(text));
  {
    std::lock_guard<std::mutex> lock(m_);
    latest_ = std::move(next);
    ++number_;
  }
  cv_.notify_all();
}

std::shared_ptr<const std::string> Snapshots::latest(uint64_t* number) const {
  std::lock_guard<std::mutex> lock(m_);
  if (number) *number = number_;
  return latest_;
}

std::shared_ptr<const std::string> Snapshots::waitNewer(uint64_t& seen, std::chrono::milliseconds most) const {
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait_for(lock, most, [&] { return closed_ || number_ != seen; });
  seen = number_;
  return latest_;
}

void Snapshots::close() {
  {
    std::lock_guard<std::mutex> lock(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool Snapshots::closed() const {
  std::lock_guard<std::mutex> lock(m_);
  return closed_;
}

// ---- CommandQueue ---------------------------------------------------------------------------

bool CommandQueue::push(Command c) {
  std::lock_guard<std::mutex> lock(m_);
  if (waiting_.size() >= kMost) return false;
  waiting_.push_back(std::move(c));
  return true;
}

std::vector<CommandQueue::Command> CommandQueue::take() {
  std::lock_guard<std::mutex> lock(m_);
  std::vector<Command> out(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
  waiting_.clear();
  return out;
}

// ---- PinTrace -------------------------------------------------------------------------------

void PinTrace::watch(Net& net, std::string label) {
  pins_.push_back(std::make_unique<Pin>());
  Pin& p = *pins_.back();
  p.label = std::move(label);
  p.level = net.level();
  p.ring[0].startLevel = p.level;
  // Stretches run in closed form are taken whole, spread over the steps they cover; one of at
  // most a few steps keeps the picture as exact as the steps are.
  net.onChange([this, &p](Ticks when, bool level) { change(p, when, level); },
               Net::StretchTaker{[this, &p](const Net::Stretch& s) { stretch(p, s); },
                                 [](Ticks t) { return t + 4 * kStep; }, 1});
}

// Fills the steps from p.at up to t with the level the pin held.
void PinTrace::advance(Pin& p, Ticks t) {
  if (t <= p.at) return;
  const uint64_t last = t / kStep;
  if (last - p.current >= kSteps) {  // longer ago than the trace reaches: all of it steady
    for (Step& s : p.ring) s = Step{0, p.level ? kStep : 0, p.level};
    p.current = last;
    p.ring[last % kSteps].high = p.level ? t - last * kStep : 0;
    p.at = t;
    return;
  }
  while (p.current < last) {
    Step& s = p.ring[p.current % kSteps];
    if (p.level) s.high += (p.current + 1) * kStep - p.at;
    p.at = (p.current + 1) * kStep;
    ++p.current;
    p.ring[p.current % kSteps] = Step{0, 0, p.level};
  }
  if (p.level) p.ring[p.current % kSteps].high += t - p.at;
  p.at = t;
}

void PinTrace::change(Pin& p, Ticks when, bool level) {
  advance(p, when);
  if (level == p.level) return;
  p.level = level;
  ++p.ring[p.current % kSteps].changes;
}

void PinTrace::stretch(Pin& p, const Net::Stretch& s) {
  if (!s.changes) return;
  advance(p, s.first);
  // The changes and the time high spread evenly over the stretch's steps.
  const uint64_t firstStep = s.first / kStep, lastStep = s.last / kStep;
  const uint64_t n = lastStep - firstStep + 1;
  const Ticks span = std::max<Ticks>(s.last - s.first, 1);
  uint64_t given = 0;
  Ticks highGiven = 0;
  while (p.current <= lastStep) {
    Step& st = p.ring[p.current % kSteps];
    const Ticks from = std::max(s.first, p.current * kStep), to = std::min(s.last, (p.current + 1) * kStep);
    const uint64_t share = p.current == lastStep ? s.changes - given : s.changes * (p.current - firstStep + 1) / n - given;
    const Ticks high = p.current == lastStep ? s.high - highGiven
                                             : static_cast<Ticks>(double(s.high) * double(to - from) / double(span));
    st.changes += static_cast<uint32_t>(share);
    st.high += high;
    given += share;
    highGiven += high;
    if (p.current == lastStep) break;
    ++p.current;
    p.ring[p.current % kSteps] = Step{0, 0, s.level};
  }
  p.level = s.level;
  p.at = s.last;
}

std::vector<PinTrace::Step> PinTrace::steps(size_t i, Ticks now) {
  Pin& p = *pins_.at(i);
  advance(p, now);
  std::vector<Step> out;
  out.reserve(kSteps);
  const uint64_t first = p.current + 1 >= kSteps ? p.current + 1 - kSteps : 0;
  for (uint64_t k = first; k <= p.current; ++k) out.push_back(p.ring[k % kSteps]);
  return out;
}

// Each step as one character: '0' or '1' steady, 'r' or 'f' one rise or fall, otherwise a busy
// step (its changes and time high in the lists beside).
std::string PinTrace::json(Ticks now) {
  std::string out = "{\"step\":" + std::to_string(double(kStep) / double(kTicksPerSecond)) +
                    ",\"end\":" + std::to_string(double(now) / double(kTicksPerSecond)) + ",\"pins\":[";
  for (size_t i = 0; i < pins_.size(); ++i) {
    const std::vector<Step> st = steps(i, now);
    std::string levels, busy;
    for (size_t k = 0; k < st.size(); ++k) {
      const Step& s = st[k];
      if (s.changes == 0) levels += s.startLevel ? '1' : '0';
      else if (s.changes == 1) levels += s.startLevel ? 'f' : 'r';
      else {
        levels += 'b';
        const Ticks len = k + 1 == st.size() ? std::max<Ticks>(now % kStep, 1) : kStep;
        if (!busy.empty()) busy += ',';
        busy += "[" + std::to_string(k) + "," + std::to_string(s.changes) + "," +
                std::to_string(std::lround(100.0 * double(s.high) / double(len))) + "]";
      }
    }
    if (i) out += ',';
    out += "{\"pin\":" + jsonString(pins_[i]->label) + ",\"levels\":\"" + levels + "\",\"busy\":[" + busy + "]}";
  }
  return out + "]}";
}

// ---- JSON -----------------------------------------------------------------------------------

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A well-formed UTF-8 sequence is kept; anything else is the replacement character.
      const size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      bool ok = len > 0 && i + len <= text.size() && (c < 0xF0 || len == 4) && (c < 0xE0 || c >= 0xF0 || len == 3);
      for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (ok) {
        out.append(text, i, len);
        i += len - 1;
      } else {
        out += "\\ufffd";
      }
    }
  }
  return out + "\"";
}

namespace {


std::string num(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

const char* typeName(Param::Type t) {
  switch (t) {
    case Param::Type::Number: return "number";
    case Param::Type::Integer: return "integer";
    case Param::Type::Flag: return "flag";
    case Param::Type::Text: return "text";
  }
  return "text";
}

// A parameter as the page's control for it: type, unit, range, value, choices.
std::string paramJson(const Param& p, const Value& v) {
  std::string out = "\"type\":\"" + std::string(typeName(p.type)) + "\",\"unit\":" + jsonString(p.unit) +
                    ",\"value\":" + jsonString(p.show(v)) + ",\"range\":" + jsonString(p.range());
  if (p.type == Param::Type::Number || p.type == Param::Type::Integer) {
    out += ",\"number\":" + num(v.number);
    if (p.min > -Param::kHuge) out += ",\"min\":" + num(p.min);
    if (p.max < Param::kHuge) out += ",\"max\":" + num(p.max);
  }
  if (!p.choices.empty()) {
    out += ",\"choices\":[";
    for (size_t i = 0; i < p.choices.size(); ++i) out += (i ? "," : "") + jsonString(p.choices[i]);
    out += "]";
  }
  return out;
}

// The package's pin of each port pin on the DIP8 (pins 6 and 7 are VDD and VSS).
constexpr unsigned kDipPin[Lpc810::kPins] = {8, 5, 4, 3, 2, 1};

const char* bootText(Lpc810& c) {
  switch (c.bootState()) {
    case Lpc810::BootState::InRom: return "in its boot ROM";
    case Lpc810::BootState::NoValidImage: return "waiting in the ISP: no valid image";
    case Lpc810::BootState::Started: break;
  }
  switch (c.powerMode()) {
    case Lpc810::PowerMode::Run: return "running";
    case Lpc810::PowerMode::Sleep: return "asleep (sleep)";
    case Lpc810::PowerMode::DeepSleep: return "asleep (deep sleep)";
    case Lpc810::PowerMode::PowerDown: return "asleep (power-down)";
    case Lpc810::PowerMode::DeepPowerDown: return "deep power-down";
  }
  return "running";
}

std::string hexColour(uint32_t rgb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", rgb & 0xFFFFFFu);
  return buf;
}

// The LCD's picture, pixel for pixel as --lcd-png draws it: a palette and runs of
// "INDEX*COUNT" (or "INDEX" for one), comma-separated, row after row.
std::string pictureJson(const Aqm0802a& lcd) {
  const unsigned w = Aqm0802a::pictureWidth(), h = Aqm0802a::pictureHeight();
  std::vector<uint32_t> palette;
  std::string runs;
  uint32_t runColour = 0;
  size_t runIndex = 0, runLength = 0;
  auto flush = [&] {
    if (!runLength) return;
    if (!runs.empty()) runs += ',';
    runs += std::to_string(runIndex);
    if (runLength > 1) runs += "*" + std::to_string(runLength);
  };
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      const uint32_t c = lcd.pixel(x, y);
      if (runLength && c == runColour) {
        ++runLength;
        continue;
      }
      flush();
      auto it = std::find(palette.begin(), palette.end(), c);
      runIndex = static_cast<size_t>(it - palette.begin());
      if (it == palette.end()) palette.push_back(c);
      runColour = c;
      runLength = 1;
    }
  flush();
  std::string out = "\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + ",\"palette\":[";
  for (size_t i = 0; i < palette.size(); ++i) out += (i ? "," : "") + jsonString(hexColour(palette[i]));
  return out + "],\"runs\":\"" + runs + "\"";
}

// Frames a board's setting names for its remote (IEHA:555AF1481B8F, NEC:00FF30CF): buttons.
std::vector<std::string> framesIn(const std::string& text) {
  static const std::regex frame("\\b(NEC|IEHA):[0-9A-Fa-f]+\\b");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), frame); it != std::sregex_iterator(); ++it)
    if (std::find(out.begin(), out.end(), it->str()) == out.end()) out.push_back(it->str());
  return out;
}

}  // namespace

struct LiveBoard::Shown {
  Part* part = nullptr;
  std::string kind;
  const BoardFile::PartEntry* entry = nullptr;
  std::string picture;         // the LCD's last picture and what it showed then
  uint64_t pictureTaken = ~0ull;
};

LiveBoard::LiveBoard(Session& session, RunControl control, double pace, bool paused)
    : session_(session), control_(std::move(control)), pace_(pace), paused_(paused) {
  Board& board = session_.board();
  const BoardFile& file = session_.file();
  for (const BoardFile::PartEntry& e : file.parts()) {
    Shown s;
    s.kind = e.kind->name;
    s.entry = &e;
    for (const auto& p : board.parts())
      if (p->name() == e.name) s.part = p.get();
    shown_.push_back(std::move(s));
  }
  lastOf_.resize(shown_.size());
  for (const BoardFile::Bus& b : file.buses()) busNames_.push_back(b.name);
  transactions_.resize(busNames_.size());
  // Each bus's transactions as they close, whatever the run prints (--quiet leaves them out).
  for (size_t b = 0; b < busNames_.size(); ++b) {
    I2cBus* bus = session_.bus(busNames_[b]);
    if (!bus) continue;
    grouping_.push_back(std::make_unique<I2cTransactions>([this, b](const std::vector<I2cRecord>& t) {
      transactions_[b].push_back({t.front().when, i2cSummary(t)});
      if (transactions_[b].size() > kTransactions) transactions_[b].pop_front();
    }));
    bus->onRecord([g = grouping_.back().get()](const I2cRecord& r) { g->add(r); });
  }
  const bool several = session_.chipCount() > 1;
  for (size_t c = 0; c < session_.chipCount(); ++c)
    for (unsigned p = 0; p < Lpc810::kPins; ++p)
      trace_.watch(board.pinNet(session_.chip(c), p),
                   (several ? session_.chip(c).name() + "." : "") + "PIO0_" + std::to_string(p));
  describe();
}

LiveBoard::~LiveBoard() = default;

void LiveBoard::describe() {
  const BoardFile& file = session_.file();
  std::string d = "{\"board\":" + jsonString(file.name()) + ",\"description\":" + jsonString(file.description()) +
                  ",\"chips\":[";
  for (size_t c = 0; c < session_.chipCount(); ++c) {
    Lpc810& chip = session_.chip(c);
    d += std::string(c ? "," : "") + "{\"name\":" + jsonString(chip.name()) +
         ",\"image\":" + jsonString(session_.imagePath(c)) + ",\"pins\":[";
    for (unsigned p = 0; p < Lpc810::kPins; ++p)
      d += std::string(p ? "," : "") + "{\"name\":\"PIO0_" + std::to_string(p) + "\",\"dip\":" +
           std::to_string(kDipPin[p]) + ",\"label\":" + jsonString(file.pinName(PinRef{c, p})) + "}";
    d += "]}";
  }
  d += "],\"buses\":[";
  for (size_t b = 0; b < busNames_.size(); ++b) d += (b ? "," : "") + jsonString(busNames_[b]);
  d += "],\"parts\":[";
  for (size_t i = 0; i < shown_.size(); ++i) {
    const BoardFile::PartEntry& e = *shown_[i].entry;
    d += std::string(i ? "," : "") + "{\"name\":" + jsonString(e.name) + ",\"kind\":" + jsonString(e.kind->name) +
         ",\"what\":" + jsonString(e.kind->what) + ",\"bus\":" + jsonString(e.bus) + ",\"wires\":[";
    bool first = true;
    for (const auto& [terminal, ref] : e.wires) {
      d += std::string(first ? "" : ",") + "{\"terminal\":" + jsonString(terminal) + ",\"to\":" + jsonString(ref.text) + "}";
      first = false;
    }
    d += "],\"actions\":[";
    first = true;
    for (const auto& [action, what] : e.kind->actions) {
      d += std::string(first ? "" : ",") + "{\"name\":" + jsonString(action) + ",\"what\":" + jsonString(what) + "}";
      first = false;
    }
    d += "],\"params\":[";
    first = true;
    for (size_t k = 0; k < e.kind->params.size(); ++k) {
      const Param& p = e.kind->params[k];
      if (!p.isLive) continue;
      d += std::string(first ? "" : ",") + "{\"name\":" + jsonString(p.name) + ",\"what\":" + jsonString(p.what) + "," +
           paramJson(p, e.values[k]) + "}";
      first = false;
    }
    d += "]}";
  }
  d += "],\"settings\":[";
  std::vector<std::string> frames;
  for (size_t i = 0; i < file.settings().size(); ++i) {
    const BoardFile::Setting& s = file.settings()[i];
    d += std::string(i ? "," : "") + "{\"name\":" + jsonString(s.name) + ",\"what\":" + jsonString(s.what) +
         ",\"live\":" + (s.live ? "true" : "false") + "," + paramJson(s.param, s.param.dflt);
    std::vector<std::string> f = framesIn(s.what);
    if (!f.empty()) {
      d += ",\"frames\":[";
      for (size_t k = 0; k < f.size(); ++k) d += (k ? "," : "") + jsonString(f[k]);
      d += "]";
    }
    d += "}";
  }
  d += "]}";
  description_ = std::move(d);
}

void LiveBoard::heard(Ticks when, const std::string& text) {
  lines_.push_back({when, text});
  ++lineCount_;
  if (lines_.size() > kLines) lines_.pop_front();
  const size_t colon = text.find(": ");
  if (colon == std::string::npos) return;
  const std::string who = text.substr(0, colon);
  for (size_t i = 0; i < shown_.size(); ++i)
    if (shown_[i].entry->name == who) lastOf_[i] = text.substr(colon + 2);
}

std::string LiveBoard::apply(const std::string& command) {
  const size_t space = command.find(' ');
  const std::string verb = command.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : command.substr(space + 1);
  auto refuse = [&](const std::string& why) { return oneLine(why); };
  if (verb == "pause" || verb == "run") {
    if (!rest.empty()) return refuse(verb + " takes nothing after it");
    paused_ = verb == "pause";
    if (control_.pause) control_.pause(paused_);
    return "";
  }
  if (verb == "pace") {
    char* end = nullptr;
    const double x = std::strtod(rest.c_str(), &end);
    if (rest.empty() || *end || !std::isfinite(x) || x < 0 || x > 1000)
      return refuse("pace '" + rest + "': give 0 (as fast as it goes) or a factor of real time up to 1000 (1, 10)");
    pace_ = x;
    if (control_.pace) control_.pace(x);
    return "";
  }
  if (verb == "set") {
    if (rest.empty()) return refuse("set needs NAME=VALUE or ACTION=PART");
    try {
      session_.set(rest);
    } catch (const BoardError& e) {
      return refuse(rest + ": " + e.what());
    }
    return "";
  }
  if (verb == "keys") {
    Terminal* t = nullptr;
    for (const Shown& s : shown_)
      if (!t) t = dynamic_cast<Terminal*>(s.part);
    if (!t) return refuse("board '" + session_.file().name() + "' has no terminal to type on");
    if (rest.empty()) return refuse("keys: nothing to send");
    if (rest.size() > 256) return refuse("keys: at most 256 characters at once");
    t->send(rest, std::max(session_.now(), t->sendDone()), 0);
    return "";
  }
  return refuse("unknown command '" + verb + "' (set, keys, pause, run, pace)");
}

void LiveBoard::slice() {
  bool answered = false;
  for (CommandQueue::Command& c : commands_.take()) {
    std::string why = apply(c.text);
    if (!why.empty()) {
      errors_.push_back(why);
      ++errorCount_;
      if (errors_.size() > 8) errors_.erase(errors_.begin());
    }
    if (c.answer) c.answer->set_value(why);
    answered = true;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!answered && now - lastPublished_ < every) return;
  lastPublished_ = now;
  snapshots_.publish(state());
}

void LiveBoard::ended(const std::string& why) {
  ended_ = why.empty() ? "the run has ended" : why;
  for (CommandQueue::Command& c : commands_.take())
    if (c.answer) c.answer->set_value("the run has ended");
  snapshots_.publish(state());
}

std::string LiveBoard::partState(Shown& s) {
  const Ticks now = session_.now();
  std::string o = "{\"last\":" + jsonString(lastOf_[static_cast<size_t>(&s - shown_.data())]);
  Part* p = s.part;
  if (auto* led = dynamic_cast<Led*>(p)) {
    o += std::string(",\"lit\":") + (led->lit() ? "true" : "false");
  } else if (auto* lcd = dynamic_cast<Aqm0802a*>(p)) {
    o += ",\"lines\":[" + jsonString(lcd->line(0)) + "," + jsonString(lcd->line(1)) + "],";
    // The picture is drawn again only when the controller took something since.
    if (s.pictureTaken != lcd->takenCount() || s.picture.empty()) {
      s.picture = pictureJson(*lcd);
      s.pictureTaken = lcd->takenCount();
    }
    o += s.picture;
  } else if (auto* t = dynamic_cast<Terminal*>(p)) {
    const auto& rx = t->received();
    const size_t from = rx.size() > kConsole ? rx.size() - kConsole : 0;
    std::string text;
    for (size_t i = from; i < rx.size(); ++i) {
      const char c = Terminal::shown(rx[i]);
      if (c != '\r') text += c ? c : '?';
    }
    o += ",\"text\":" + jsonString(text) + ",\"received\":" + std::to_string(t->receivedCount()) +
         ",\"sending\":" + (t->sendDone() > now ? "true" : "false");
  } else if (auto* d = dynamic_cast<ShiftDisplay*>(p)) {
    o += ",\"reading\":" + jsonString(d->reading());
  } else if (auto* w = dynamic_cast<Ws281xChain*>(p)) {
    o += ",\"colours\":[";
    for (size_t i = 0; i < w->colours().size(); ++i) {
      const auto& c = w->colours()[i];
      o += (i ? "," : "") + jsonString(hexColour(uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b));
    }
    o += "]";
  } else if (auto* sv = dynamic_cast<ServoMeter*>(p)) {
    const double us = sv->widthUs();
    // A hobby servo: 1.0 ms to 2.0 ms for 0 to 180 degrees, 1.5 ms in the middle.
    o += ",\"widthUs\":" + num(us) + ",\"periodMs\":" + num(sv->periodMs()) +
         ",\"angle\":" + (us > 0 ? num(std::clamp((us - 1000.0) * 0.18, 0.0, 180.0)) : "null");
  } else if (auto* m = dynamic_cast<PwmMeter*>(p)) {
    o += ",\"hz\":" + num(m->frequency(now)) + ",\"duty\":" + num(m->duty(now)) + ",\"reading\":" + jsonString(m->reading(now));
  } else if (auto* mo = dynamic_cast<Motor*>(p)) {
    o += ",\"rpm\":" + num(mo->rpm(now)) + ",\"direction\":" + jsonString(mo->direction(now));
  } else if (auto* bz = dynamic_cast<Buzzer*>(p)) {
    o += std::string(",\"sounding\":") + (bz->sounding() ? "true" : "false") +
         ",\"clicks\":" + std::to_string(bz->clickCount()) +
         ",\"lastSecond\":" + std::to_string(bz->clicksBetween(now > seconds(1) ? now - seconds(1) : 0, now));
  } else if (auto* sw = dynamic_cast<PushSwitch*>(p)) {
    o += ",\"pressed\":[";
    for (size_t i = 0; i < sw->contacts(); ++i) o += std::string(i ? "," : "") + (sw->pressed(i) ? "true" : "false");
    o += "],\"presses\":" + std::to_string(sw->contacts() ? sw->presses(0) : 0);
  } else if (auto* rx = dynamic_cast<IrReceiver*>(p)) {
    o += std::string(",\"low\":") + (rx->outputLow() ? "true" : "false") + ",\"marks\":" + std::to_string(rx->marks());
  } else if (auto* irLed = dynamic_cast<IrLed*>(p)) {
    o += std::string(",\"lit\":") + (irLed->lit() ? "true" : "false") + ",\"flashes\":" + std::to_string(irLed->flashes());
  } else if (auto* remote = dynamic_cast<IrRemote*>(p)) {
    o += std::string(",\"sending\":") + (remote->busy() ? "true" : "false");
  } else if (auto* cm = dynamic_cast<CarrierMeter*>(p)) {
    o += ",\"hz\":" + num(cm->hz()) + ",\"duty\":" + num(cm->duty()) + ",\"bursts\":" + std::to_string(cm->burstCount());
  }
  return o + "}";
}

std::string LiveBoard::state() {
  const Ticks now = session_.now();
  std::string o = "{\"t\":" + num(double(now) / double(kTicksPerSecond)) + ",\"time\":" + jsonString(formatTime(now)) +
                  ",\"paused\":" + (paused_ ? "true" : "false") + ",\"pace\":" + num(pace_) +
                  ",\"ended\":" + jsonString(ended_) + ",\"chips\":[";
  Board& board = session_.board();
  for (size_t c = 0; c < session_.chipCount(); ++c) {
    Lpc810& chip = session_.chip(c);
    o += std::string(c ? "," : "") + "{\"state\":" + jsonString(bootText(chip)) + ",\"pins\":[";
    for (unsigned p = 0; p < Lpc810::kPins; ++p) {
      const Net& n = board.pinNet(chip, p);
      o += std::string(p ? "," : "") + "{\"level\":" + (n.level() ? "1" : "0") + ",\"volts\":" + num(n.voltage()) +
           ",\"fn\":" + jsonString(chip.pinOwner(p)) + "}";
    }
    o += "]}";
  }
  o += "],\"parts\":[";
  for (size_t i = 0; i < shown_.size(); ++i) o += (i ? "," : "") + partState(shown_[i]);
  o += "],\"buses\":[";
  for (size_t b = 0; b < transactions_.size(); ++b) {
    o += std::string(b ? "," : "") + "[";
    for (size_t k = 0; k < transactions_[b].size(); ++k)
      o += std::string(k ? "," : "") + "[" + jsonString(formatTime(transactions_[b][k].when)) + "," +
           jsonString(transactions_[b][k].text) + "]";
    o += "]";
  }
  o += "],\"lineCount\":" + std::to_string(lineCount_) + ",\"lines\":[";
  const size_t from = lines_.size() > 60 ? lines_.size() - 60 : 0;
  for (size_t k = from; k < lines_.size(); ++k)
    o += std::string(k > from ? "," : "") + "[" + jsonString(formatTime(lines_[k].when)) + "," + jsonString(lines_[k].text) + "]";
  o += "],\"errorCount\":" + std::to_string(errorCount_) + ",\"errors\":[";
  for (size_t k = 0; k < errors_.size(); ++k) o += (k ? "," : "") + jsonString(errors_[k]);
  o += "],\"trace\":" + trace_.json(now) + "}";
  return o;
}

}  // namespace lpcsim
