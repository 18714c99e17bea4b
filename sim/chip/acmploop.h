// A comparator loop through the SCT, as the chip sees it, for a fast path outside the chip that
// runs the loop in closed form (board/fastloop.h): the comparator's output (ACMP_O) on a pin
// that an SCT input (CTIN_n) reads back; the events that input's rises and falls fire set and
// clear an SCT output (CTOUT_j) on another pin, which feeds a network whose node is a
// comparator input (and they may start and stop a counter that adds up the output's high time).
//
// The chip tells what its side does and offers the comparator's answer for any voltage; the
// network, the nets' other listeners and the closed form are the fast path's. `see` holds only
// while the chip would do nothing with the loop's edges but the loop itself: no other input
// function, pin interrupt, reset or wake-up input on its pins, the comparator's edge flag set
// already, the SCT as Sct::loop says.
#pragma once
#include <cstdint>

#include "base/net.h"
#include "base/scheduler.h"
#include "chip/sct.h"

namespace lpcsim {

class Acmp;
class ChipContext;
class Swm;
class Syscon;

class AcmpLoop {
 public:
  explicit AcmpLoop(ChipContext& chip);

  struct Seen {
    Sct::Loop sct;
    unsigned outPin = 0, feedbackPin = 0;  // ACMP_O's and CTOUT_j's pins
    Net* out = nullptr;
    Net* feedback = nullptr;
    // The comparator inputs the comparator reads (ACMP_I1, ACMP_I2): their pins and nets, or null.
    unsigned inputPins[2] = {0, 0};
    Net* inputs[2] = {nullptr, nullptr};
    bool inverted = false;      // CTIN_n reads ACMP_O inverted
    unsigned chipListeners = 0;  // listeners the chip keeps on each net of its pins
    uint64_t ticksPerClock = 0;  // of the bus clock
    bool onClockEdge = false;    // the time asked about is a bus clock edge
  };
  // The loop through SCT input `input` and output `output` at `t`, if the chip makes one (when
  // not, s.sct.soon says whether it may a few edges later).
  bool see(Ticks t, unsigned input, unsigned output, Seen& s);

  // Told after every step the SCT takes (Sct::onStep).
  void onStep(Sct::StepWatch f) { sct_.onStep(std::move(f)); }
  // The comparator's output now, and the one it would have with input pin `pin` at `volts`
  // (the other input as it is now), its output having been `from`.
  bool comparator() const;
  bool comparatorWith(unsigned pin, double volts, bool from) const;
  // The SCT's own event, held while the loop runs in closed form, and the landing (Sct::landLoop).
  const Event& sctStep() const { return sct_.stepEvent(); }
  void hold() { sct_.holdSteps(); }
  void land(Ticks t, const Sct::Loop& l, uint64_t clocks, bool level) { sct_.landLoop(t, l, clocks, level); }

 private:
  ChipContext& chip_;
  Sct& sct_;
  // The blocks, found at the first look.
  Acmp* acmp_ = nullptr;
  const Swm* swm_ = nullptr;
  const Syscon* syscon_ = nullptr;
};

}  // namespace lpcsim
