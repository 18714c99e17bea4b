// Expectations over what a run tells: the one stream of timed lines a board's parts, pins, bus
// and changes produce ("lcd: |   505mm|", "PIO0_2 high", "you: done, read 03 52"). An
// expectation is a predicate over that stream with a time window; it is fed every line in time
// order and told how far time has come, and says when it held or failed and on which line.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/time.h"

namespace lpcsim {

// The part (or pin, chip, bus) a line is from: "lcd" of "lcd: |Distance|", "PIO0_2" of
// "PIO0_2 high", "node.PIO0_1" of "node.PIO0_1 low"; empty for lines of no part ("set
// distance=500mm", "unplug node").
std::string partOfLine(const std::string& line);
// The line without its part's name: "|Distance|" of "lcd: |Distance|".
std::string restOfLine(const std::string& line);

// What a line must say. Written "TEXT" (the line contains it) or as a regular expression
// (ECMAScript, searched in the line). Either may begin with a part's name and ": " ("lcd:
// 505mm"): then a line of that part matches when what it says after its name has the rest
// ("lcd: 505mm" holds for "lcd: |   505mm|"), and any line still matches the whole text
// ("Beat: 72" holds for 'terminal: shows "Beat: 72"').
class LineMatch {
 public:
  // Throws BoardError for a regular expression that does not compile, with the reason.
  static LineMatch text(const std::string& text);
  static LineMatch regex(const std::string& pattern);

  bool matches(const std::string& line) const;
  const std::string& part() const { return part_; }
  // As the user wrote it, quoted: 'lcd: 505mm' or /lcd: 5\d\dmm/.
  std::string show() const;

 private:
  std::string written_, part_, wanted_;
  std::shared_ptr<const std::regex> re_, whole_;  // on what the part says; on the whole line
};

// A span of board time, both ends included: "3s..4s", "..4s" (from the start), "3s.." (to
// the end); empty when the text is none, with the reason in `why`.
struct Window {
  Ticks from = 0, to = kNever;
  static std::optional<Window> parse(const std::string& text, std::string& why);
  bool contains(Ticks t) const { return t >= from && t <= to; }
  std::string show() const;  // "between 3s and 4s", "by 4s", "from 3s", "" for the whole run
};

// One expectation on the stream.
class Expectation {
 public:
  enum class Kind : uint8_t {
    Expect,  // a matching line must come within the window
    FailOn,  // no matching line may come within the window
    Until,   // the run ends at the first matching line; none by the window's end is a time-out
  };
  enum class State : uint8_t { Pending, Held, Failed };

  Expectation(Kind kind, LineMatch match, Window window = {}) : kind_(kind), match_(std::move(match)), window_(window) {}

  // A line of the run, in time order. Returns true when it settled the expectation.
  bool see(Ticks when, const std::string& line);
  // The line alone, without taking its time as the stream's (for lines told ahead of the
  // stream's order); true when it settled the expectation.
  bool take(Ticks when, const std::string& line);
  // Board time has reached `now` with nothing more to tell before it. Returns true when that
  // settled the expectation (an Expect or Until whose window closed, a FailOn whose window
  // closed without its line).
  bool reach(Ticks now);
  // The run ended at `now`: whatever is still pending is settled.
  void finish(Ticks now);

  Kind kind() const { return kind_; }
  State state() const { return state_; }
  const LineMatch& match() const { return match_; }
  const Window& window() const { return window_; }
  // When it settled, and the line that settled it (empty when time did).
  Ticks when() const { return when_; }
  const std::string& line() const { return line_; }
  // As the command line gives it: "--expect 'lcd: 505mm' between 3s and 4s".
  std::string show() const;
  // What became of it, one line: "held at 3.25849s: lcd: |   505mm|", "not seen by 4s", ...
  std::string verdict() const;

 private:
  void settle(State s, Ticks when, const std::string& line);
  Kind kind_;
  LineMatch match_;
  Window window_;
  State state_ = State::Pending;
  Ticks when_ = 0;
  std::string line_;
};

// The latest lines of each part, for a report of what a part said last.
class RecentLines {
 public:
  explicit RecentLines(size_t keep = 8) : keep_(keep) {}
  void see(Ticks when, const std::string& line);
  // The part's latest lines, oldest first, each with its time ("3.25849s  lcd: |   505mm|");
  // every part's when `part` is empty.
  std::vector<std::string> of(const std::string& part) const;

 private:
  size_t keep_;
  std::map<std::string, std::deque<std::string>> lines_;
};

// An 8x2 character LCD's screen as the stream draws it: a box of lines
// "lcd: +--------+", "lcd: |Distance|", "lcd: |   852mm|", "lcd: +--------+".
class ScreenTracker {
 public:
  explicit ScreenTracker(std::string part) : part_(std::move(part)) {}
  void see(Ticks when, const std::string& line);
  // The screen drawn last (each row as drawn, without the box), empty before the first; and
  // when it was drawn.
  const std::vector<std::string>& screen() const { return screen_; }
  Ticks drawn() const { return drawn_; }
  const std::string& part() const { return part_; }

 private:
  std::string part_;
  std::vector<std::string> rows_, screen_;
  bool open_ = false;
  Ticks drawn_ = 0;
};

}  // namespace lpcsim
