// The board as a web page sees it, and what the page asks of it.
//
// Two threads meet here and never wait for each other: the run's thread, which owns the
// Session and calls slice() between slices of board time, and the server's threads, which
// answer the browser. The run publishes the board's state as one finished text (a JSON
// document) into a Snapshots box that keeps only the latest; a browser that reads slowly or not
// at all only ever misses states, and memory does not grow with it. The page's requests go into
// a CommandQueue of bounded length; the run takes them at its next slice, checks them as the
// command line checks its options and answers each with "" or the one-line error.
#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/net.h"
#include "base/time.h"

namespace lpcsim {

class Session;
class Part;
class I2cTransactions;

// The latest state, published by one thread, read by any number of others.
class Snapshots {
 public:
  void publish(std::string text);
  // The latest state and its number (0 and an empty text before the first).
  std::shared_ptr<const std::string> latest(uint64_t* number = nullptr) const;
  // Waits until a state newer than number `seen` is published, or `most` has passed, or the box
  // is closed; returns the latest then (its number in `seen`).
  std::shared_ptr<const std::string> waitNewer(uint64_t& seen, std::chrono::milliseconds most) const;
  // Wakes every waiter for good (the run has ended and the server stops).
  void close();
  bool closed() const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::shared_ptr<const std::string> latest_ = std::make_shared<const std::string>();
  uint64_t number_ = 0;
  bool closed_ = false;
};

// Requests from the page, one line of text each, with the answer the run gives:
//   set NAME=VALUE      a setting, PART.PARAMETER or an action (press=switch, reset=node), as --at
//   keys TEXT           the terminal types TEXT
//   pause, run          board time stands still, goes on
//   pace FACTOR         0 as fast as it goes, 1 real time, 10 ten times faster
class CommandQueue {
 public:
  static constexpr size_t kMost = 64;  // waiting at once; a page that sends faster is told so
  struct Command {
    std::string text;
    std::shared_ptr<std::promise<std::string>> answer;  // "" done, else the error
  };
  // False when kMost commands are waiting already.
  bool push(Command c);
  std::vector<Command> take();

 private:
  std::mutex m_;
  std::deque<Command> waiting_;
};

// The last stretch of every pin in steps of fixed length: how often it changed in each step
// and how long it was high, so that a pin toggling at 40 kHz is a busy stretch with its count and
// duty, as the pin log sums it up, and memory stays fixed however fast a pin goes.
class PinTrace {
 public:
  static constexpr size_t kSteps = 500;
  static constexpr Ticks kStep = millis(1);

  void watch(Net& net, std::string label);
  // Every pin's trace up to board time `now`, as JSON: {"step":..., "end":..., "pins":[...]}.
  std::string json(Ticks now);
  size_t pins() const { return pins_.size(); }

  struct Step {
    uint32_t changes = 0;
    Ticks high = 0;
    bool startLevel = false;
  };
  // The steps of pin `i` ending with the one that holds `now`, oldest first.
  std::vector<Step> steps(size_t i, Ticks now);

 private:
  struct Pin {
    std::string label;
    std::array<Step, kSteps> ring{};
    uint64_t current = 0;  // index (from time 0) of the step being filled
    Ticks at = 0;          // filled up to this time
    bool level = false;
  };
  void advance(Pin& p, Ticks t);
  void change(Pin& p, Ticks when, bool level);
  void stretch(Pin& p, const Net::Stretch& s);
  std::vector<std::unique_ptr<Pin>> pins_;
};

// A JSON string literal of `text` (quotes and control characters escaped, UTF-8 kept; bytes
// that are not UTF-8 shown as U+FFFD).
std::string jsonString(const std::string& text);

class LiveBoard {
 public:
  // What the page may do to the run itself; the caller (the run) gives these.
  struct RunControl {
    std::function<void(bool)> pause;
    std::function<void(double)> pace;  // 0 as fast as it goes, 1 real time, 10 ten times faster
  };
  static constexpr size_t kLines = 200;       // lines of the account kept for the page
  static constexpr size_t kTransactions = 16;  // of each bus
  static constexpr size_t kConsole = 4096;     // characters of the terminal shown

  LiveBoard(Session& session, RunControl control, double pace, bool paused = false);
  ~LiveBoard();
  LiveBoard(const LiveBoard&) = delete;
  LiveBoard& operator=(const LiveBoard&) = delete;

  // The board as drawn, once: chips and their pins, parts and their kinds, wiring, the settings
  // with their ranges and units, the actions. JSON.
  const std::string& description() const { return description_; }
  Snapshots& snapshots() { return snapshots_; }
  CommandQueue& commands() { return commands_; }

  // --- In the run's thread -----------------------------------------------------------------
  // A line of the run's account ("led: lit", "i2c: S 24+W A 02 A P").
  void heard(Ticks when, const std::string& text);
  // Between slices: the page's commands are carried out and answered; the state is published
  // now and then (at most every `every` of wall time, and after each command).
  void slice();
  // The run is over (`why`): the last state says so.
  void ended(const std::string& why);
  // Carries out one command now; "" or the error, as the page shows it.
  std::string apply(const std::string& command);
  // The state as the page gets it, now.
  std::string state();

  std::chrono::milliseconds every{50};

 private:
  struct Line {
    Ticks when;
    std::string text;
  };
  struct Shown;  // a part and how to show it
  void describe();
  std::string partState(Shown& s);

  Session& session_;
  RunControl control_;
  double pace_;
  bool paused_;
  std::string ended_;
  std::string description_;
  Snapshots snapshots_;
  CommandQueue commands_;
  PinTrace trace_;
  std::vector<Shown> shown_;
  std::deque<Line> lines_;
  uint64_t lineCount_ = 0;
  std::vector<std::string> lastOf_;                    // per part: its last line
  std::vector<std::string> busNames_;
  std::vector<std::deque<Line>> transactions_;         // per bus
  std::vector<std::unique_ptr<I2cTransactions>> grouping_;
  std::vector<std::string> errors_;                    // the latest answers that were errors
  uint64_t errorCount_ = 0;
  std::chrono::steady_clock::time_point lastPublished_{};
};

}  // namespace lpcsim
