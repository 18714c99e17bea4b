/*
 * Biases the net to its idle level, then turns each change of sounding state into the start or the
 * end of a click.
 */
#include "parts/buzzer.h"

#include "base/scheduler.h"

namespace lpcsim {

Buzzer::Buzzer(std::string name, Net& net, bool activeHigh, double ohms)
    : Part(std::move(name)), activeHigh_(activeHigh) {
  if (ohms > 0.0) {
    const Net::DriverId bias = net.attach(this->name() + ".bias");
    net.drive(bias, activeHigh ? Drive::pullDown(ohms) : Drive::pullUp(net.vdd(), ohms), net.lastChange());
  }
  // Read only after the bias is driven, so the starting state takes the pull into account.
  sounding_ = net.level() == activeHigh;
  // Wired to a net that already drives it: a click from the net's last change on.
  if (sounding_) clicks_.push_back({net.lastChange(), 0});
  net.onChange([this](Ticks when, bool level) {
    const bool on = level == activeHigh_;
    if (on == sounding_) return;
    sounding_ = on;
    if (on) {
      if (clicks_.size() == kKept) {
        clicks_.erase(clicks_.begin(), clicks_.begin() + kKept / 2);
        forgotten_ += kKept / 2;
      }
      clicks_.push_back({when, 0});
      tell(when, "click");
    } else {
      // Reaching here means sounding_ was true, so a click was pushed earlier; trimming drops only
      // the older half and leaves it last.
      clicks_.back().length = when - clicks_.back().start;
    }
  });
}

size_t Buzzer::clicksBetween(Ticks from, Ticks to) const {
  size_t n = 0;
  for (const Click& c : clicks_) n += c.start >= from && c.start < to;
  return n;
}

}  // namespace lpcsim
