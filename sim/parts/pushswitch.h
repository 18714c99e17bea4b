// A push switch with one or more contacts (momentary buttons sharing one common), each closing
// its net to ground (or, active high, to the supply) while it is held down. Metal contacts do
// not close cleanly: after every make and every break a contact chatters, opening and closing a
// few times within a millisecond or so before it settles. The firmware on the other side sees
// every one of those edges, which is what a debounce (or its absence) is about.
//
// The chatter is deterministic so that tests and runs repeat: `bounces` extra openings (on a
// make; closings on a break) share the bounce time in slices that get shorter as the contact
// settles (the first open interval is the longest, as on a real contact whose bouncing dies
// down). With bounces = 0 the switch is ideal.
//
// A contact's net may get a pull resistor of the part (to the idle level) when the board has no
// other one; a chip's own pull-up serves as well.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/part.h"
#include "base/net.h"
#include "base/scheduler.h"
#include "base/time.h"

namespace lpcsim {

class PushSwitch : public Part {
 public:
  struct Params {
    bool activeHigh = false;    // a closed contact ties its net to the supply instead of ground
    double pullOhms = 0.0;      // a resistor from each net to the idle level (0: none)
    Ticks bounce = micros(1500);  // how long each make and break chatters
    unsigned bounces = 3;       // extra openings (make) or closings (break) in that time
    Ticks hold = millis(150);   // how long a push() holds the contact closed
    double vdd = 3.3;
  };
  // One contact per net.
  PushSwitch(std::string name, std::vector<Net*> contacts, Scheduler& sched, const Params& p);
  PushSwitch(std::string name, Net& contact, Scheduler& sched, const Params& p)
      : PushSwitch(std::move(name), std::vector<Net*>{&contact}, sched, p) {}

  size_t contacts() const { return contacts_.size(); }
  const Params& params() const { return p_; }

  // A finger on contact `contact` from `when` (board time, now or later) for `hold` (0: the
  // part's hold time).
  void push(Ticks when, size_t contact = 0, Ticks hold = 0);
  // Holds the contact down from `when` until release().
  void press(Ticks when, size_t contact = 0);
  void release(Ticks when, size_t contact = 0);

  // The finger's state (pressed) and the contact's (closed, which chatters).
  bool pressed(size_t contact = 0) const { return contacts_.at(contact).pressed; }
  bool closed(size_t contact = 0) const { return contacts_.at(contact).closed; }
  // Presses begun so far on the contact (each counts once, however it bounced).
  unsigned presses(size_t contact = 0) const { return contacts_.at(contact).presses; }

 private:
  struct Contact {
    Net* net;
    Net::DriverId pull = -1, tie = -1;
    bool pressed = false, closed = false;
    unsigned presses = 0;
  };
  struct Change {
    Ticks when;
    size_t contact;
    enum Kind : uint8_t { Press, Release, Close, Open } kind;
  };
  void queue(Change c);
  void arm();
  void fire(Ticks when);
  void apply(const Change& c);
  void setClosed(Contact& c, bool closed, Ticks when);

  Scheduler& sched_;
  Params p_;
  std::vector<Contact> contacts_;
  std::vector<Change> pending_;  // in time order, equal times in the order queued
  Event ev_;
};

}  // namespace lpcsim
