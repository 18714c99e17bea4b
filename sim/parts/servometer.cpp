/*
 * Tells an observer the width and period of the pulses on a servo line. The pulse meter does the
 * timing; a listener on the same net runs at each rise, takes the period that this rise completes
 * and tells it when it differs enough from the last one told. The query methods read the meter's
 * periods directly, so they also show changes too small to be told.
 */
#include "parts/servometer.h"

#include <cstdio>

namespace lpcsim {

namespace {
PwmMeter::Params servoMeter() {
  PwmMeter::Params p;
  p.keep = 1024;  // 20 s of 50 Hz
  p.update = 0;   // this part tells its own reading
  return p;
}
}  // namespace

ServoMeter::ServoMeter(std::string name, Net& line, Scheduler& sched, double pullOhms, double vdd)
    : Part(std::move(name)), meter_(this->name() + ".meter", line, sched, servoMeter()) {
  if (pullOhms > 0) line.drive(line.attach(this->name() + ".pull"), Drive::pullUp(vdd, pullOhms), sched.lastFired());
  // After the meter's own listener: at a rise the period before it is complete.
  line.onChange([this](Ticks when, bool high) {
    if (!high) return;
    const auto p = meter_.last();
    if (!p || p->rise + p->length != when) return;
    const auto moved = [](Ticks a, Ticks b, Ticks by) { return (a > b ? a - b : b - a) >= by; };
    // The comparison is with the reading last told, not the one before, so a slow drift adds up:
    // steps of 0.4 us are told at the third, at 1.2 us.
    if (!moved(p->high, toldWidth_, kTicksPerUs) && !moved(p->length, toldPeriod_, 10 * kTicksPerUs)) return;
    toldWidth_ = p->high;
    toldPeriod_ = p->length;
    char text[80];
    std::snprintf(text, sizeof text, "pulse %.1f us every %.2f ms", double(p->high) / kTicksPerUs,
                  double(p->length) / kTicksPerMs);
    tell(when, text);
  });
}

double ServoMeter::widthUs() const {
  const auto p = meter_.last();
  return p ? double(p->high) / kTicksPerUs : 0;
}

double ServoMeter::periodMs() const {
  const auto p = meter_.last();
  return p ? double(p->length) / kTicksPerMs : 0;
}

std::vector<double> ServoMeter::widthsUs(Ticks from, Ticks to) const {
  std::vector<double> out;
  for (const PwmMeter::Period& p : meter_.periods())
    if (p.rise >= from && p.rise < to) out.push_back(double(p.high) / kTicksPerUs);
  return out;
}

}  // namespace lpcsim
