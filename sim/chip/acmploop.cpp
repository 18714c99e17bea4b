#include "chip/acmploop.h"

#include "chip/acmp.h"
#include "chip/context.h"
#include "chip/pins.h"
#include "chip/swm.h"
#include "chip/syscon.h"

namespace lpcsim {

namespace {
Movable ctin(unsigned n) { return static_cast<Movable>(static_cast<unsigned>(Movable::CTIN_0) + n); }
Movable ctout(unsigned n) { return static_cast<Movable>(static_cast<unsigned>(Movable::CTOUT_0) + n); }
}  // namespace

AcmpLoop::AcmpLoop(ChipContext& chip) : chip_(chip), sct_(chip.block<Sct>()) {}

bool AcmpLoop::comparator() const { return acmp_ && acmp_->output(); }

bool AcmpLoop::comparatorWith(unsigned pin, double volts, bool from) const {
  return acmp_ && acmp_->outputWith(pin, volts, from);
}

bool AcmpLoop::see(Ticks t, unsigned n, unsigned j, Seen& s) {
  s.sct.soon = false;
  PinMux& pins = chip_.pins();
  if (pins.released() || !chip_.sysclk.running()) return false;
  // ACMP_O drives the pin CTIN_n reads, CTOUT_j another pin.
  const int pinA = pins.pinOf(Movable::ACMP_O), pinF = pins.pinOf(ctout(j));
  if (pinA < 0 || pinF < 0 || pins.pinOf(ctin(n)) != pinA || pinA == pinF) return false;
  if (!pins.owns(Movable::ACMP_O, unsigned(pinA)) || !pins.owns(ctout(j), unsigned(pinF))) return false;
  s.outPin = unsigned(pinA);
  s.feedbackPin = unsigned(pinF);
  s.out = pins.net(s.outPin);
  s.feedback = pins.net(s.feedbackPin);
  if (!s.out || !s.feedback) return false;
  if (!acmp_) {
    acmp_ = &chip_.block<Acmp>();
    swm_ = &chip_.block<Swm>();
    syscon_ = &chip_.block<Syscon>();
  }
  const Acmp& acmp = *acmp_;
  if (!acmp.powered() || !acmp.edgeFlagSteady()) return false;
  const Fixed inputs[2] = {Fixed::ACMP_I1, Fixed::ACMP_I2};
  for (unsigned i = 0; i < 2; ++i) {
    s.inputPins[i] = fixedPin(inputs[i]);
    s.inputs[i] = acmp.reads(s.inputPins[i]) ? pins.net(s.inputPins[i]) : nullptr;
  }
  // No other input function, pin interrupt, reset or wake-up input sees the two pins.
  if (pins.watchesOnPin(s.outPin) != 1 || pins.watchesOnPin(s.feedbackPin) != 0) return false;
  for (unsigned k = 0; k < 8; ++k) {
    const unsigned sel = syscon_->pinIntSelect(k);
    if (sel == s.outPin || sel == s.feedbackPin) return false;
  }
  for (unsigned p : {s.outPin, s.feedbackPin}) {
    if (p == PinMux::kWakeupPin) return false;
    if (swm_->fixedEnabled(Fixed::RESET) && p == fixedPin(Fixed::RESET)) return false;
  }
  s.inverted = pins.inverted(s.outPin);
  if (!sct_.loop(n, j, s.sct)) return false;
  if (s.sct.inputLevel != (acmp.output() != s.inverted)) return false;
  s.chipListeners = PinMux::kNetListeners;
  s.ticksPerClock = chip_.sysclk.ticksPerCycle();
  s.onClockEdge = chip_.sysclk.timeOf(chip_.sysclk.cyclesAt(t)) == t;
  return true;
}

}  // namespace lpcsim
