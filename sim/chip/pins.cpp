#include "chip/pins.h"

#include <bit>

#include "chip/context.h"
#include "chip/gpio.h"
#include "chip/iocon.h"
#include "chip/swm.h"

namespace lpcsim {

namespace {
constexpr const char* kMovableNames[kMovableCount] = {
    "U0_TXD",    "U0_RXD",    "U0_RTS",    "U0_CTS",    "U0_SCLK",   "U1_TXD",   "U1_RXD",
    "U1_RTS",    "U1_CTS",    "U1_SCLK",   "U2_TXD",    "U2_RXD",    "U2_RTS",   "U2_CTS",
    "U2_SCLK",   "SPI0_SCK",  "SPI0_MOSI", "SPI0_MISO", "SPI0_SSEL", "SPI1_SCK", "SPI1_MOSI",
    "SPI1_MISO", "SPI1_SSEL", "CTIN_0",    "CTIN_1",    "CTIN_2",    "CTIN_3",   "CTOUT_0",
    "CTOUT_1",   "CTOUT_2",   "CTOUT_3",   "I2C_SDA",   "I2C_SCL",   "ACMP_O",   "CLKOUT",
    "GPIO_INT_BMAT"};

// Functions that can drive their pin (outputs and bidirectional lines). A pure input
// function assigned to a pin leaves the pin to GPIO.
constexpr bool kCanDrive[kMovableCount] = {
    true, false, true, false, true,   // USART0
    true, false, true, false, true,   // USART1
    true, false, true, false, true,   // USART2
    true, true, true, true,           // SPI0
    true, true, true, true,           // SPI1
    false, false, false, false,       // CTIN
    true, true, true, true,           // CTOUT
    true, true,                       // I2C
    true, true, true};                // ACMP_O, CLKOUT, GPIO_INT_BMAT

constexpr const char* kFixedNames[kFixedCount] = {"ACMP_I1", "ACMP_I2", "SWCLK",  "SWDIO", "XTALIN",
                                                  "XTALOUT", "RESET",   "CLKIN", "VDDCMP"};
}  // namespace

const char* movableName(Movable f) { return kMovableNames[static_cast<unsigned>(f)]; }
const char* fixedName(Fixed f) { return kFixedNames[static_cast<unsigned>(f)]; }

PinMux::PinMux(ChipContext& chip) : chip_(chip) { pinOf_.fill(-1); }

void PinMux::connectBlocks() {
  swm_ = &chip_.block<Swm>();
  iocon_ = &chip_.block<Iocon>();
  gpio_ = &chip_.block<Gpio>();
}

void PinMux::rerouted(Ticks when) {
  for (unsigned i = 0; i < kMovableCount; ++i) {
    int pin = swm_->pinOf(static_cast<Movable>(i));
    pinOf_[i] = static_cast<int8_t>(pin >= 0 && pin < static_cast<int>(kPins) ? pin : -1);
  }
  for (unsigned pin = 0; pin < kPins; ++pin) {
    Routing r;
    bool found = false;
    for (unsigned i = 0; i < kFixedCount && !found; ++i)
      if (kFixedPins[i] == pin && swm_->fixedEnabled(static_cast<Fixed>(i))) {
        r = {Route::Fixed, static_cast<uint8_t>(i)};
        found = true;
      }
    // Two outputs routed to one pin is a set-up error; the first in switch-matrix order wins.
    for (unsigned i = 0; i < kMovableCount && !found; ++i)
      if (kCanDrive[i] && pinOf_[i] == static_cast<int>(pin)) {
        r = {Route::Movable, static_cast<uint8_t>(i)};
        found = true;
      }
    routes_[pin] = r;
  }
  indexWatches();
  update(when);
  for (unsigned pin = 0; pin < kPins; ++pin)
    tellVolts(pin, when, volts(pin));
}

void PinMux::connect(unsigned pin, Net& net, const std::string& who) {
  Pin& p = pins_[pin];
  Ticks when = chip_.now();
  if (p.net == &net) return;
  if (p.net) p.net->drive(p.driver, Drive::off(), when);
  p.net = &net;
  p.driver = net.attach(who);
  net.countChanges(&netChanges_);
  Net* self = &net;
  net.onChange([this, pin, self](Ticks w, bool) { netChanged(pin, self, w); });
  net.onVoltage([this, pin, self](Ticks w, double v) {
    if (!((voltPins_ >> pin) & 1u) || pins_[pin].net != self) return;
    tellVolts(pin, w, v);
  });
  net.drive(p.driver, p.drive, when);
  evaluate(when);
  tellVolts(pin, when, volts(pin));
}

void PinMux::drive(Movable f, bool enable, bool level, Ticks when) {
  Out& o = out_[idx(f)];
  if (o.enable == enable && o.level == level) return;
  o.enable = enable;
  o.level = level;
  // Only the pin the function owns changes; a function on no pin, or on a pin that another
  // function or a fixed one owns, drives nothing.
  int pin = pinOf_[idx(f)];
  if (pin < 0) return;
  const Routing& r = routes_[pin];
  if (r.route != Route::Movable || r.fn != idx(f)) return;
  if (updatePin(static_cast<unsigned>(pin), when)) evaluate(when, false);
}

bool PinMux::input(Movable f, bool idle) const {
  int pin = pinOf_[idx(f)];
  return pin < 0 ? idle : pins_[pin].seen;
}

void PinMux::watch(Movable f, std::function<void(Ticks, bool)> fn, bool idle) {
  watches_.push_back(Watch{f, idle, input(f, idle), std::move(fn)});
  indexWatches();
}

void PinMux::indexWatches() {
  watchesOn_.fill(0);
  for (size_t i = 0; i < watches_.size() && i < 64; ++i) {
    int pin = pinOf_[idx(watches_[i].f)];
    if (pin >= 0) watchesOn_[pin] |= uint64_t{1} << i;
  }
}

void PinMux::checkWatch(Watch& w, Ticks when) {
  bool l = input(w.f, w.idle);
  if (l == w.last) return;
  w.last = l;
  w.fn(when, l);
}

void PinMux::watchPins(std::function<void(unsigned, Ticks, bool)> fn) { pinWatchers_.push_back(std::move(fn)); }

bool PinMux::rawLevel(unsigned pin) const {
  const Pin& p = pins_[pin];
  return p.net ? p.net->level() : p.localLevel;
}

double PinMux::volts(unsigned pin) const {
  const Pin& p = pins_[pin];
  if (p.net) return p.net->voltage();
  return p.localLevel ? 3.3 : 0.0;
}

std::string PinMux::owner(unsigned pin) const {
  if (released_) return "released";
  switch (routes_[pin].route) {
    case Route::Fixed: return kFixedNames[routes_[pin].fn];
    case Route::Movable: return kMovableNames[routes_[pin].fn];
    default: return "GPIO";
  }
}

Drive PinMux::computeDrive(unsigned pin) const {
  if (released_) return Drive::off();
  const Iocon& io = *iocon_;
  double vdd = pins_[pin].net ? pins_[pin].net->vdd() : 3.3;
  bool strong = false, level = false, od = io.openDrain(pin);
  const Routing& r = routes_[pin];
  if (r.route == Route::Movable) {
    const Out& o = out_[r.fn];
    strong = o.enable;
    level = o.level;
    od = od || o.openDrain;
  } else if (r.route == Route::Gpio) {
    strong = gpio_->output(pin, level);
  }  // a fixed function is an input (SWD with no debugger, RESET, analog inputs)
  if (strong && !(level && od)) return level ? Drive::high(vdd) : Drive::low();
  switch (io.mode(pin)) {
    case Iocon::kPullDown: return Drive::pullDown();
    case Iocon::kPullUp: return Drive::pullUp(vdd);
    case Iocon::kRepeater: return rawLevel(pin) ? Drive::pullUp(vdd) : Drive::pullDown();
    default: return Drive::off();
  }
}

bool PinMux::updatePin(unsigned pin, Ticks when) {
  Pin& p = pins_[pin];
  const Drive d = computeDrive(pin);
  if (d.on == p.drive.on && d.volts == p.drive.volts && d.ohms == p.drive.ohms) return false;
  p.drive.on = d.on;  // field by field: the drive just made is still being written
  p.drive.volts = d.volts;
  p.drive.ohms = d.ohms;
  if (p.net) {
    p.net->drive(p.driver, d, when);
    return false;
  }
  bool was = p.localLevel;
  if (d.on) p.localLevel = d.volts >= 0.5 * 3.3;
  return p.localLevel != was;
}

void PinMux::update(Ticks when) {
  inverted_ = repeaters_ = 0;
  for (unsigned pin = 0; pin < kPins; ++pin) {
    if (iocon_->inverted(pin)) inverted_ |= 1u << pin;
    if (iocon_->mode(pin) == Iocon::kRepeater) repeaters_ |= 1u << pin;
  }
  for (unsigned pin = 0; pin < kPins; ++pin) updatePin(pin, when);
  evaluate(when);
}

void PinMux::setReleased(bool released, Ticks when) {
  released_ = released;
  update(when);
}

void PinMux::netChanged(unsigned pin, Net* from, Ticks when) {
  if (pins_[pin].net != from) return;  // a net this pin has left
  // The repeater follows the level the pin now has.
  if ((repeaters_ >> pin) & 1u) updatePin(pin, when);
  evaluate(when, false, static_cast<int>(pin));
}

void PinMux::evaluate(Ticks when, bool everything, int netPin) {
  // Watchers may change outputs, which changes nets and comes back here: finish the pass in
  // progress and go round again instead of nesting.
  again_ = true;
  everything_ = everything_ || everything;
  if (evaluating_) return;
  evaluating_ = true;
  bool first = true;
  while (again_) {
    again_ = false;
    bool all = everything_;
    everything_ = false;
    // Every pin is looked at: a part on one net may have changed another before this pin
    // layer heard of it, and the watchers see both at once. Unless the count says the net
    // telling of its change is the only one that changed since the last look (or none did:
    // its change was seen then), and the look is for that change alone.
    uint32_t look = (1u << kPins) - 1;
    if (first && netPin >= 0 && !all) {
      if (netChanges_ == looked_) look = 0;
      else if (netChanges_ == looked_ + 1) look = 1u << netPin;
    }
    first = false;
    looked_ = netChanges_;
    uint32_t changed = 0;
    for (; look; look &= look - 1) {
      const unsigned pin = static_cast<unsigned>(std::countr_zero(look));
      bool seen = rawLevel(pin) != static_cast<bool>((inverted_ >> pin) & 1u);
      if (seen == pins_[pin].seen) continue;
      pins_[pin].seen = seen;
      changed |= 1u << pin;
      for (auto& w : pinWatchers_) w(pin, when, seen);
    }
    // An input function sees its own pin's level, or its idle level while unassigned, which
    // only a re-routing changes.
    if (all || watches_.size() > 64) {
      for (Watch& w : watches_) {
        int pin = pinOf_[idx(w.f)];
        if (all || (pin >= 0 && ((changed >> pin) & 1u))) checkWatch(w, when);
      }
    } else if (changed) {
      uint64_t due = 0;
      for (uint32_t m = changed; m; m &= m - 1) due |= watchesOn_[std::countr_zero(m)];
      // In the order they were set up, as a pass over all of them.
      for (; due; due &= due - 1) checkWatch(watches_[static_cast<size_t>(std::countr_zero(due))], when);
    }
    bool resetLow = !released_ && swm_->fixedEnabled(Fixed::RESET) && !rawLevel(fixedPin(Fixed::RESET));
    if (resetLow != resetLow_) {
      resetLow_ = resetLow;
      chip_.resetPin(resetLow, when);
    }
    bool wakeLow = !rawLevel(kWakeupPin);
    if (wakeLow != wakeupLow_) {
      wakeupLow_ = wakeLow;
      chip_.wakeupPin(wakeLow, when);
    }
  }
  evaluating_ = false;
}

}  // namespace lpcsim
