#include "board/expectation.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "board/quantity.h"

namespace lpcsim {

namespace {

// A part's name as lines carry it: one word of letters, digits and _ . - (a chip's pin on a
// board of several is "node.PIO0_1").
bool nameLike(const std::string& word) {
  if (word.empty()) return false;
  for (unsigned char c : word)
    if (!std::isalnum(c) && c != '_' && c != '.' && c != '-') return false;
  return true;
}

bool pinLabel(const std::string& word) {
  const size_t at = word.rfind("PIO0_");
  return at != std::string::npos && at + 6 == word.size() && (at == 0 || word[at - 1] == '.');
}

// "lcd: 505mm" -> ("lcd", "505mm"); no part when the text does not begin with a name and ": ".
std::pair<std::string, std::string> splitPart(const std::string& text) {
  const size_t colon = text.find(": ");
  if (colon == std::string::npos || !nameLike(text.substr(0, colon))) return {"", text};
  return {text.substr(0, colon), text.substr(colon + 2)};
}

}  // namespace

std::string partOfLine(const std::string& line) {
  const size_t space = line.find(' ');
  const std::string first = line.substr(0, space);
  if (first.size() > 1 && first.back() == ':' && nameLike(first.substr(0, first.size() - 1)))
    return first.substr(0, first.size() - 1);
  if (pinLabel(first)) return first;
  return "";
}

std::string restOfLine(const std::string& line) {
  const std::string part = partOfLine(line);
  if (part.empty()) return line;
  size_t from = part.size();
  if (from < line.size() && line[from] == ':') ++from;
  if (from < line.size() && line[from] == ' ') ++from;
  return line.substr(from);
}

LineMatch LineMatch::text(const std::string& text) {
  LineMatch m;
  m.written_ = text;
  std::tie(m.part_, m.wanted_) = splitPart(text);
  return m;
}

LineMatch LineMatch::regex(const std::string& pattern) {
  LineMatch m;
  m.written_ = pattern;
  std::tie(m.part_, m.wanted_) = splitPart(pattern);
  try {
    m.re_ = std::make_shared<const std::regex>(m.wanted_, std::regex::ECMAScript);
    m.whole_ = std::make_shared<const std::regex>(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    throw BoardError("/" + pattern + "/ is not a regular expression: " + e.what());
  }
  return m;
}

bool LineMatch::matches(const std::string& line) const {
  if (!part_.empty() && partOfLine(line) == part_) {
    const std::string said = restOfLine(line);
    if (re_ ? std::regex_search(said, *re_) : said.find(wanted_) != std::string::npos) return true;
  }
  // Or the whole line: "Beat: 72" is what a terminal shows, not a part's name.
  if (re_) return std::regex_search(line, part_.empty() ? *re_ : *whole_);
  return line.find(written_) != std::string::npos;
}

std::string LineMatch::show() const { return re_ ? "/" + written_ + "/" : "'" + written_ + "'"; }

std::optional<Window> Window::parse(const std::string& text, std::string& why) {
  const size_t dots = text.find("..");
  if (dots == std::string::npos) return why = "write a window as FROM..TO (3s..4s, ..4s, 3s..)", std::nullopt;
  Window w;
  const std::string from = text.substr(0, dots), to = text.substr(dots + 2);
  if (!from.empty()) {
    auto t = parseTime(from);
    if (!t) return why = whyNotTime(from), std::nullopt;
    w.from = *t;
  }
  if (!to.empty()) {
    auto t = parseTime(to);
    if (!t) return why = whyNotTime(to), std::nullopt;
    w.to = *t;
  }
  if (w.from > w.to) return why = "the window ends (" + to + ") before it starts (" + from + ")", std::nullopt;
  return w;
}

std::string Window::show() const {
  if (from == 0 && to == kNever) return "";
  if (from == 0) return "by " + formatTime(to);
  if (to == kNever) return "from " + formatTime(from);
  return "between " + formatTime(from) + " and " + formatTime(to);
}

void Expectation::settle(State s, Ticks when, const std::string& line) {
  state_ = s;
  when_ = when;
  line_ = line;
}

bool Expectation::see(Ticks when, const std::string& line) { return reach(when) || take(when, line); }

bool Expectation::take(Ticks when, const std::string& line) {
  if (state_ != State::Pending || !window_.contains(when) || !match_.matches(line)) return false;
  settle(kind_ == Kind::FailOn ? State::Failed : State::Held, when, line);
  return true;
}

bool Expectation::reach(Ticks now) {
  if (state_ != State::Pending || now <= window_.to) return false;
  settle(kind_ == Kind::FailOn ? State::Held : State::Failed, window_.to, "");
  return true;
}

void Expectation::finish(Ticks now) {
  if (state_ != State::Pending) return;
  settle(kind_ == Kind::FailOn ? State::Held : State::Failed, std::min(now, window_.to), "");
}

std::string Expectation::show() const {
  const bool re = match_.show()[0] == '/';
  const char* option = kind_ == Kind::FailOn ? "--fail-on" : kind_ == Kind::Until ? "--until" : re ? "--expect-re" : "--expect";
  const std::string w = window_.show();
  return std::string(option) + " " + match_.show() + (w.empty() ? "" : " " + w);
}

std::string Expectation::verdict() const {
  switch (state_) {
    case State::Pending: return "not settled yet";
    case State::Held:
      if (kind_ == Kind::FailOn) return "no such line " + (window_.to == kNever ? std::string("in the run") : window_.show());
      return "seen at " + formatTime(when_) + ": " + line_;
    case State::Failed:
      if (kind_ == Kind::FailOn) return "seen at " + formatTime(when_) + ": " + line_;
      return "no such line by " + formatTime(when_) + (window_.from ? " (looked from " + formatTime(window_.from) + ")" : "");
  }
  return "";
}

void RecentLines::see(Ticks when, const std::string& line) {
  std::string stamped = formatTime(when) + "  " + line;
  for (const std::string& key : {partOfLine(line), std::string("\x01all")}) {
    auto& q = lines_[key];
    q.push_back(stamped);
    while (q.size() > keep_) q.pop_front();
  }
}

std::vector<std::string> RecentLines::of(const std::string& part) const {
  auto it = lines_.find(part.empty() ? std::string("\x01all") : part);
  if (it == lines_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

void ScreenTracker::see(Ticks when, const std::string& line) {
  if (partOfLine(line) != part_) return;
  const std::string rest = restOfLine(line);
  if (rest.size() >= 2 && rest.front() == '+' && rest.back() == '+') {
    if (open_ && !rows_.empty()) {  // the box's bottom: the screen is drawn
      screen_ = rows_;
      drawn_ = when;
      open_ = false;
    } else {
      open_ = true;
      rows_.clear();
    }
  } else if (open_ && rest.size() >= 2 && rest.front() == '|' && rest.back() == '|') {
    rows_.push_back(rest.substr(1, rest.size() - 2));
  }
}

}  // namespace lpcsim
