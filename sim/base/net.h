// Electrical nets. Every pin of every chip and every terminal of a part joins one net. A net
// knows its drivers (push-pull outputs, open-drain pulls, pull resistors, analog sources), resolves
// their Thevenin combination into a voltage, and turns that into a digital level with CMOS input
// thresholds and hysteresis. Anything attached is told of every digital change with its time.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/time.h"

namespace lpcsim {

// What one driver puts on a net: an ideal voltage source behind a resistance. `ohms` <= 0 or
// `on == false` means the driver is off (high impedance).
struct Drive {
  bool on = false;
  double volts = 0.0;
  double ohms = 0.0;

  static constexpr double kStrongOhms = 40.0;      // an output stage
  static constexpr double kPullOhms = 50'000.0;    // the chip's pull resistors (nominal)
  static Drive off() { return {}; }
  static Drive high(double vdd = 3.3) { return {true, vdd, kStrongOhms}; }
  static Drive low() { return {true, 0.0, kStrongOhms}; }
  static Drive pullUp(double vdd = 3.3, double ohms = kPullOhms) { return {true, vdd, ohms}; }
  static Drive pullDown(double ohms = kPullOhms) { return {true, 0.0, ohms}; }
  static Drive source(double volts, double ohms) { return {true, volts, ohms}; }
  bool operator==(const Drive&) const = default;
};

class Net {
 public:
  using DriverId = int;
  using Listener = std::function<void(Ticks when, bool level)>;

  explicit Net(std::string name, double vdd = 3.3) : name_(std::move(name)), vdd_(vdd) {}
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  const std::string& name() const { return name_; }
  double vdd() const { return vdd_; }

  // A new driver, off until driven. `who` names it in contention reports.
  DriverId attach(std::string who);
  void drive(DriverId id, const Drive& d, Ticks when);
  const Drive& driveOf(DriverId id) const { return drivers_[static_cast<size_t>(id)].drive; }

  bool level() const { return level_; }
  double voltage() const { return volts_; }
  bool floating() const { return floating_; }
  // True while two strong drivers fight (an output driving high against one driving low).
  bool contention() const { return contention_; }
  // Told the first time two strong drivers fight on this net (later fights say nothing): the
  // time and the names the two were attached with, the one driving high first.
  using FightListener = std::function<void(Ticks when, const std::string& high, const std::string& low)>;
  void onFight(FightListener l) { fightListeners_.push_back(std::move(l)); }
  bool fought() const { return fought_; }
  Ticks lastChange() const { return lastChange_; }

  // Told of every change of the digital level.
  void onChange(Listener l) { listeners_.push_back(std::move(l)); }
  // Adds one to `*count` at every change of the digital level (setInitialLevel() included),
  // before any listener is told: a listener on several nets knows from its count whether a
  // net other than the one telling it has changed since it last looked.
  // (A count given again, by a pin that comes back to this net, is counted once.)
  void countChanges(uint64_t* count) {
    for (const uint64_t* c : counts_)
      if (c == count) return;
    counts_.push_back(count);
  }

  // A stretch of changes a fast path ran in closed form, told at once: `changes` changes (the
  // level alternating) from `first` to `last`, the level after the last, the shortest time
  // between two of them (kNever for a single change) and the time spent high from the first to
  // the last.
  struct Stretch {
    uint64_t changes = 0;
    Ticks first = 0, last = 0, shortest = kNever, high = 0;
    bool level = false;
  };
  // What a listener that can take stretches offers: `take` is told of them; a stretch it is
  // given starts after `t` and ends before `until(t)`, and has at least `minChanges` changes.
  struct StretchTaker {
    std::function<void(const Stretch&)> take;
    std::function<Ticks(Ticks t)> until;
    uint64_t minChanges = 1;
  };
  // Told of every change, or of stretches of them where a fast path runs them in closed form.
  void onChange(Listener l, StretchTaker s) {
    listeners_.push_back(std::move(l));
    takers_.push_back(std::move(s));
  }
  // Listeners that take stretches (they are among listenerCount()).
  size_t stretchTakers() const { return takers_.size(); }
  // A stretch starting after `t` ends before this time and has at least `*minChanges` changes.
  Ticks stretchUntil(Ticks t, uint64_t* minChanges) const;
  // Tells the listeners that take stretches of one (its last change was the net's last change;
  // the level is as before: the count is even).
  void skipped(const Stretch& s);
  // Told of every change of the voltage (analog parts and the comparator).
  void onVoltage(std::function<void(Ticks when, double volts)> l) { analog_.push_back(std::move(l)); }

  // Listeners told of its changes (digital and analog): a fast path that runs edges of this net
  // in closed form does so only while it knows every one of them.
  size_t listenerCount() const { return listeners_.size() + analog_.size(); }
  // Whether drivers other than `id` are all off.
  bool onlyDriver(DriverId id) const;
  // Edges run in closed form (with the level as before): the last of them was at `when`.
  void skippedTo(Ticks when) { lastChange_ = when; }

  // Level a floating net settles to at first (a keeper: afterwards it keeps its last level).
  void setInitialLevel(bool high) {
    level_ = high;
    volts_ = high ? vdd_ : 0.0;
    for (uint64_t* c : counts_) ++*c;
  }

 private:
  struct Driver {
    std::string who;
    Drive drive;
    double conductance = 0.0;  // 1 / ohms while on, else 0
    // The net's voltage with this driver on alone, (g v) / g as resolve() computes it, for the
    // last drive that gave it (a pin toggling between its two levels divides nothing).
    double aloneFor = 0.0, aloneG = 0.0, alone = 0.0;
  };
  void resolve(Ticks when);

  std::string name_;
  double vdd_;
  std::vector<Driver> drivers_;
  std::vector<Listener> listeners_;
  std::vector<std::function<void(Ticks, double)>> analog_;
  std::vector<StretchTaker> takers_;
  std::vector<FightListener> fightListeners_;
  std::vector<uint64_t*> counts_;
  bool fought_ = false;
  double volts_ = 0.0;
  bool level_ = false;
  bool floating_ = true;
  bool contention_ = false;
  Ticks lastChange_ = 0;
};

}  // namespace lpcsim
