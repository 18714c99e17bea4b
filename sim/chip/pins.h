// The pin-function layer: who drives each pin and what every input sees.
//
// For each pin the switch matrix decides the owner: an enabled fixed function (SWCLK, SWDIO,
// RESET, the comparator inputs) owns its pin; otherwise a movable output function assigned to
// the pin drives it; otherwise the GPIO port does (its DIR bit and output latch). IOCON adds
// the pull resistor (MODE), the pseudo open-drain output (OD) and the input inverter (INV).
// The pin drives its net with one Drive: push-pull high or low, open-drain low or off, with the
// pull applied whenever the pin does not drive strongly.
//
// Peripherals plug in through functions: an output function is set with its output enable and
// level (open-drain ones, such as I2C, only pull low); an input function reads the level of the
// pin it is assigned to (after INV) and may be watched for changes. GPIO and the pin
// interrupts watch pins directly.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/net.h"
#include "base/time.h"

namespace lpcsim {

class ChipContext;
class Gpio;
class Iocon;
class Swm;

// Movable functions in switch-matrix order (PINASSIGN0 bits 7:0 is U0_TXD, ...).
enum class Movable : uint8_t {
  U0_TXD, U0_RXD, U0_RTS, U0_CTS, U0_SCLK,
  U1_TXD, U1_RXD, U1_RTS, U1_CTS, U1_SCLK,
  U2_TXD, U2_RXD, U2_RTS, U2_CTS, U2_SCLK,
  SPI0_SCK, SPI0_MOSI, SPI0_MISO, SPI0_SSEL,
  SPI1_SCK, SPI1_MOSI, SPI1_MISO, SPI1_SSEL,
  CTIN_0, CTIN_1, CTIN_2, CTIN_3,
  CTOUT_0, CTOUT_1, CTOUT_2, CTOUT_3,
  I2C_SDA, I2C_SCL,
  ACMP_O, CLKOUT, GPIO_INT_BMAT,
};
constexpr unsigned kMovableCount = 36;
const char* movableName(Movable f);

// Fixed functions in PINENABLE0 bit order (0 in the bit enables the function).
enum class Fixed : uint8_t { ACMP_I1, ACMP_I2, SWCLK, SWDIO, XTALIN, XTALOUT, RESET, CLKIN, VDDCMP };
constexpr unsigned kFixedCount = 9;
const char* fixedName(Fixed f);
// PIO0_n each fixed function is bound to.
constexpr unsigned kFixedPins[kFixedCount] = {0, 1, 3, 2, 8, 9, 5, 1, 6};
constexpr unsigned fixedPin(Fixed f) { return kFixedPins[static_cast<unsigned>(f)]; }

class PinMux {
 public:
  static constexpr unsigned kPins = 6;           // bonded on the DIP8
  static constexpr unsigned kWakeupPin = 4;      // WAKEUP input of deep power-down

  explicit PinMux(ChipContext& chip);
  // The chip's connect phase: the blocks that decide what drives the pins (the switch matrix,
  // IOCON, the GPIO port), once they exist.
  void connectBlocks();

  // A pin joins a net (again: the previous net is released). The pin listens to the net's
  // level and to its voltage: kNetListeners listeners on the net.
  void connect(unsigned pin, Net& net, const std::string& who);
  static constexpr unsigned kNetListeners = 2;
  Net* net(unsigned pin) const { return pins_[pin].net; }

  // Output functions. `openDrain`: the function only pulls low (I2C); set once by its owner.
  void setOpenDrain(Movable f, bool od) { out_[idx(f)].openDrain = od; }
  void drive(Movable f, bool enable, bool level, Ticks when);
  bool driving(Movable f) const { return out_[idx(f)].enable; }

  // Input functions: the level of the pin the function is assigned to, after INV; `idle` when
  // it is not assigned to a bonded pin.
  bool input(Movable f, bool idle = false) const;
  // Tells `fn` whenever the level an input function sees changes (an edge on its pin, or the
  // function moved to a pin at another level).
  void watch(Movable f, std::function<void(Ticks when, bool level)> fn, bool idle = false);
  // Tells `fn` of every change of a pin's input level (after INV).
  void watchPins(std::function<void(unsigned pin, Ticks when, bool level)> fn);
  // Tells `fn` of every change of the net voltage of the pins in `pins` (bit n: PIO0_n), and
  // of every re-routing by the switch matrix (an analog input switched on or off), with the
  // voltage then. A pin no one watches this way costs its edges nothing here.
  void watchVolts(uint32_t pins, std::function<void(unsigned pin, Ticks when, double volts)> fn) {
    voltWatchers_.push_back({pins, std::move(fn)});
    voltPins_ |= pins;
  }

  // Input level of a pin as the port reads it (after INV), the raw net level, the voltage.
  bool level(unsigned pin) const { return pins_[pin].seen; }
  bool rawLevel(unsigned pin) const;
  double volts(unsigned pin) const;
  const Drive& driveOf(unsigned pin) const { return pins_[pin].drive; }

  // For a fast path that runs a pin's edges in closed form: the bonded pin a movable function is
  // assigned to (or -1), whether the function is the one that drives it, how many watched input
  // functions read it, whether its input is inverted.
  int pinOf(Movable f) const { return pinOf_[idx(f)]; }
  bool owns(Movable f, unsigned pin) const {
    return routes_[pin].route == Route::Movable && routes_[pin].fn == idx(f) && !out_[idx(f)].openDrain;
  }
  unsigned watchesOnPin(unsigned pin) const {
    unsigned n = 0;
    for (const Watch& w : watches_) n += pinOf_[idx(w.f)] == int(pin);
    return n;
  }
  bool inverted(unsigned pin) const { return (inverted_ >> pin) & 1u; }
  bool released() const { return released_; }

  // Who owns the pin now: "GPIO", "SWDIO", "SPI0_SCK", ... (for people and logs).
  std::string owner(unsigned pin) const;

  // Re-evaluates the pins after a change of IOCON, of the GPIO port or of an output.
  void update(Ticks when);
  // The switch matrix changed: the owners of the pins are found again, then update().
  void rerouted(Ticks when);
  // Releases every pin (deep power-down) or takes them back.
  void setReleased(bool released, Ticks when);

 private:
  struct Out {
    bool enable = false;
    bool level = false;
    bool openDrain = false;
  };
  struct Pin {
    Net* net = nullptr;
    int driver = -1;
    Drive drive;
    bool localLevel = true;  // level of an unconnected pin
    bool seen = true;        // input level after INV, as last reported
  };
  // Owner of a pin, found when the switch matrix changes.
  enum class Route : uint8_t { Gpio, Fixed, Movable };
  struct Routing {
    Route route = Route::Gpio;
    uint8_t fn = 0;  // Fixed or Movable index
  };
  struct Watch {
    Movable f;
    bool idle;
    bool last;
    std::function<void(Ticks, bool)> fn;
  };
  static unsigned idx(Movable f) { return static_cast<unsigned>(f); }
  Drive computeDrive(unsigned pin) const;
  // Puts a pin's drive on its net. True when a pin on no net changed level; a net tells of its
  // own changes through its listeners.
  bool updatePin(unsigned pin, Ticks when);
  void netChanged(unsigned pin, Net* from, Ticks when);
  void indexWatches();
  void checkWatch(Watch& w, Ticks when);
  // Looks again at the input levels and tells the watchers what changed; `everything` after a
  // re-routing or an IOCON change, when an input function may see another pin or idle level.
  // `netPin`: the pin whose net's change calls for the look; when no other net of the pins has
  // changed since the last look, that pin alone is looked at.
  void evaluate(Ticks when, bool everything = true, int netPin = -1);

  ChipContext& chip_;
  const Swm* swm_ = nullptr;
  const Iocon* iocon_ = nullptr;
  const Gpio* gpio_ = nullptr;
  std::array<Pin, kPins> pins_{};
  std::array<Routing, kPins> routes_{};
  std::array<int8_t, kMovableCount> pinOf_{};  // bonded pin of each movable function, or -1
  std::array<Out, kMovableCount> out_{};
  std::vector<Watch> watches_;
  // Bit i: watches_[i] is on the pin (up to 64 watches; more are looked at one by one).
  std::array<uint64_t, kPins> watchesOn_{};
  // IOCON's INV and repeater-mode pins, read again at every update() (IOCON writes and resets
  // all end in one).
  uint32_t inverted_ = 0;
  uint32_t repeaters_ = 0;
  std::vector<std::function<void(unsigned, Ticks, bool)>> pinWatchers_;
  struct VoltWatch {
    uint32_t pins;
    std::function<void(unsigned, Ticks, double)> fn;
  };
  std::vector<VoltWatch> voltWatchers_;
  uint32_t voltPins_ = 0;  // the pins some voltage watcher watches
  void tellVolts(unsigned pin, Ticks when, double volts) {
    for (auto& w : voltWatchers_)
      if ((w.pins >> pin) & 1u) w.fn(pin, when, volts);
  }
  bool released_ = false;
  bool resetLow_ = false;
  bool wakeupLow_ = false;
  bool evaluating_ = false;
  bool again_ = false;       // a change came in during the pass in progress
  bool everything_ = false;  // ... that needs every watched input looked at
  // Level changes of the pins' nets (Net::countChanges), and their count at the last look.
  uint64_t netChanges_ = 0;
  uint64_t looked_ = 0;
};

}  // namespace lpcsim
