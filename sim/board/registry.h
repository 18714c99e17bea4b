// The part kinds a board file may name, each declared in one place: its name, what it is, the
// terminals it is wired to (nets) or the I2C bus it sits on, its parameters (unit, default,
// allowed range, whether it may change while the board runs), the actions a person can take on
// it ("press", "unplug"), and a factory that builds it from the part in sim/parts.
//
// How to add a part kind
// ----------------------
// 1. Write the part in sim/parts (it sees nets, the scheduler and the wire protocols, never a
//    board or a chip), with its test in tests/parts.
// 2. Add one file sim/board/kinds/<kind>.cpp; the build finds it by itself (the file name, with
//    '_' for '-', names the function the macro defines):
//
//      #include "board/registry.h"
//      #include "parts/ultrasonic.h"
//
//      LPCSIM_PART_KIND(ultrasonic) {
//        PartKind k("ultrasonic", "a 40 kHz transducer pair and its receiver's detector");
//        k.terminal("drive_a", TerminalSpec::Input, "one side of the transmitter");
//        k.terminal("out", TerminalSpec::Output, "the receiver's output");
//        k.param(Param::number("distance", "mm", 1000, 0, 1e6, "distance to the target").live());
//        k.make = [](PartContext& c) {
//          Ultrasonic::Params p;
//          p.distanceMm = c.number("distance");
//          auto& u = c.add<Ultrasonic>(c.net("drive_a"), ..., c.scheduler(), p);
//          c.onChange("distance", [&u](const Value& v, Ticks) { u.setDistanceMm(v.number); });
//        };
//        return k;
//      }
//
//    `c.add<P>(args...)` builds P(name, args...) on the board. Every parameter marked live()
//    needs an onChange handler, every declared action an onAction handler (unplug/plug of a
//    part derived from I2cDevice come for free with k.unpluggable()); the board check fails
//    otherwise. A text parameter the part parses ("30deg,0deg") takes .checked(parse), so a
//    bad value is refused where it is given instead of when it would take effect.
// 3. Use it in a board file (boards/*.toml):
//
//      [[parts]]
//      kind = "ultrasonic"
//      name = "sonar"
//      drive_a = "PIO0_2"
//      out = "PIO0_0"
//      distance = "850mm"
//
//    and let a user change it with a [[settings]] entry (sets = "sonar.distance"), with
//    `--set`, `--at 5s distance=500mm` or an [[events]] entry.
#pragma once
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/quantity.h"

namespace lpcsim {

class I2cBus;

// A parameter's value: numbers (in the parameter's unit; flags 0 or 1) or text.
struct Value {
  double number = 0;
  std::string text;
  bool operator==(const Value&) const = default;
};

struct Param {
  enum class Type { Number, Integer, Flag, Text };
  static constexpr double kHuge = 1e300;

  std::string name;
  Type type = Type::Number;
  std::string unit;  // Number: what a bare number means ("mm"); empty for plain numbers
  std::string what;
  Value dflt;
  double min = -kHuge, max = kHuge;  // Number and Integer, inclusive
  std::vector<std::string> choices;  // Text: the values allowed (empty: any)
  bool isLive = false;               // may change while the board runs
  bool isPath = false;               // Text: the path of a file the part reads and writes
  // Text: a check beyond the choices (throws BoardError with the reason), so that a bad value
  // is refused where it is given, not when it takes effect during the run.
  std::function<void(const std::string&)> textCheck;

  static Param number(std::string name, std::string unit, double dflt, double min, double max, std::string what);
  static Param integer(std::string name, long dflt, long min, long max, std::string what);
  static Param flag(std::string name, bool dflt, std::string what);
  static Param text(std::string name, std::string dflt, std::string what, std::vector<std::string> choices = {});
  Param& live() {
    isLive = true;
    return *this;
  }
  Param& path() {
    isPath = true;
    return *this;
  }
  Param& checked(std::function<void(const std::string&)> f) {
    textCheck = std::move(f);
    return *this;
  }

  // `text` read as this parameter's value, or BoardError with the reason (no place: callers
  // add it). Integers take hex as 0x24; flags true/false, yes/no, on/off, 1/0.
  Value read(const std::string& text) const;
  // Within range and one of the choices; BoardError otherwise.
  void check(const Value& v, double lo, double hi) const;
  void check(const Value& v) const { check(v, min, max); }
  // As a person writes it: "850mm", "0x24" is shown as 36, "true".
  std::string show(const Value& v) const;
  // "mm, 0..1e+06" / "one of a, b" / "true or false", for the listings.
  std::string range(double lo, double hi) const;
  std::string range() const { return range(min, max); }
};

// One of a part's connections to a net.
struct TerminalSpec {
  enum Kind { Input, Output, OpenDrain };  // Output: drives the net hard (push-pull or a source)
  std::string name;
  Kind kind = Input;
  std::string what;
  bool optional = false;  // left out of a board file: the part gets a net of its own
};

class PartContext;
struct PartKind;

// A part's parameter values, by name, for a kind's check of them together.
class PartValues {
 public:
  PartValues(const PartKind& kind, const std::vector<Value>& values) : kind_(kind), values_(values) {}
  const Value& value(const std::string& param) const;
  double number(const std::string& param) const { return value(param).number; }

 private:
  const PartKind& kind_;
  const std::vector<Value>& values_;
};

struct PartKind {
  PartKind(std::string name, std::string what) : name(std::move(name)), what(std::move(what)) {}

  std::string name;
  std::string what;
  std::vector<TerminalSpec> terminals;
  bool onBus = false;               // sits on an I2C bus, named by `bus = "..."`
  std::vector<Param> params;
  std::map<std::string, std::string> actions;  // name -> what it does
  bool unplugs = false;             // "unplug"/"plug" make the I2C device deaf and hear again
  std::function<void(PartContext&)> make;
  // Values that are each in range but together ask for what the part's model cannot represent
  // (a wave faster than the board's time step resolves): throws BoardError saying what it
  // accepts. Run before the part is built and for each change while the board runs.
  std::function<void(const PartValues&)> check;

  PartKind& terminal(std::string n, TerminalSpec::Kind k, std::string w, bool optional = false) {
    terminals.push_back({std::move(n), k, std::move(w), optional});
    return *this;
  }
  PartKind& bus() {
    onBus = true;
    return *this;
  }
  PartKind& param(Param p) {
    params.push_back(std::move(p));
    return *this;
  }
  PartKind& action(std::string n, std::string w) {
    actions[std::move(n)] = std::move(w);
    return *this;
  }
  // An I2C device that can be unplugged from its bus and plugged in again during a run.
  PartKind& unpluggable() {
    unplugs = true;
    action("unplug", "takes the device off its bus");
    action("plug", "puts it back on its bus");
    return *this;
  }
  const Param* findParam(const std::string& n) const;
  const TerminalSpec* findTerminal(const std::string& n) const;
};

// What a kind's factory sees while it builds one part.
class PartContext {
 public:
  virtual ~PartContext() = default;
  virtual const std::string& name() const = 0;
  virtual Scheduler& scheduler() = 0;
  // The net wired to `terminal` (an unwired optional terminal gets a net of its own).
  virtual Net& net(const std::string& terminal) = 0;
  virtual bool wired(const std::string& terminal) const = 0;
  // The part's bus (kinds with bus()).
  virtual I2cBus& bus() = 0;
  // Parameter values, each as the board file, its settings and --set left it.
  virtual const Value& value(const std::string& param) const = 0;
  double number(const std::string& p) const { return value(p).number; }
  long integer(const std::string& p) const { return static_cast<long>(value(p).number); }
  bool flag(const std::string& p) const { return value(p).number != 0; }
  const std::string& text(const std::string& p) const { return value(p).text; }
  // A parameter in seconds as board time.
  Ticks ticks(const std::string& p) const;

  // A live parameter changed while the board runs (the value is checked already).
  virtual void onChange(const std::string& param, std::function<void(const Value&, Ticks)> f) = 0;
  virtual void onAction(const std::string& action, std::function<void(Ticks)> f) = 0;

  template <class P, class... Args>
  P& add(Args&&... args) {
    auto p = std::make_unique<P>(name(), std::forward<Args>(args)...);
    P& ref = *p;
    adopt(std::move(p));
    return ref;
  }

 protected:
  virtual void adopt(std::unique_ptr<Part> p) = 0;
};

// Every kind, by name.
class PartRegistry {
 public:
  static const PartRegistry& get();
  const PartKind* find(const std::string& name) const;
  const std::vector<PartKind>& kinds() const { return kinds_; }
  // "led, buzzer, ..." for error messages.
  std::string names() const;

 private:
  PartRegistry();
  std::vector<PartKind> kinds_;
};

}  // namespace lpcsim

// Defines the function that declares one part kind (see "How to add a part kind" above).
#define LPCSIM_PART_KIND(id) ::lpcsim::PartKind lpcsimPartKind_##id()
