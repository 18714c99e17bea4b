// Infrared parts: the light between them, an IR LED on a pin, a 38 kHz receiver module that
// demodulates what it sees onto a pin, and a remote control that sends pulse-distance frames.
//
// The light of a room travels on a net of its own (in a board file, a [[nets]] entry every IR
// part names as its `air`), so any LED reaches any receiver on the board, whichever chip drives
// it. Light is carried as its changes with their time, so a carrier is every one of its
// cycles: an LED driven by a 38 kHz SCT output flashes 38,000 times a second, and the receiver
// finds the carrier's frequency from those flashes as its band-pass filter would. Each emitter
// has a strength, its irradiance at the receivers relative to a good signal (1.0: a remote a
// few metres away pointed at the receiver); where several shine at once the receivers see the
// mean of their strengths.
#pragma once
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/net.h"
#include "base/part.h"
#include "base/scheduler.h"
#include "base/time.h"

namespace lpcsim {

// A handle on the light carried by `net`: an emitter is a source of its strength in volts
// behind 10 kohm while it shines, and a tie of 1 Tohm to 0 V makes the room dark when none
// does, so the net's voltage is the light's strength.
class IrAir {
 public:
  using Watcher = std::function<void(Ticks when, bool lit, double strength)>;
  explicit IrAir(Net& net);

  int addEmitter(double strength, const std::string& who);
  // An emitter's light on or off at `when`.
  void emit(int emitter, bool on, Ticks when);
  void watch(Watcher w);

  bool lit() const { return net_.voltage() > kDark; }
  double strength() const { return lit() ? net_.voltage() : 0; }
  Net& net() const { return net_; }

 private:
  static constexpr double kDark = 1e-6;
  struct Emitter {
    Net::DriverId id;
    double strength;
  };
  Net& net_;
  std::vector<Emitter> emitters_;
};

// An IR LED from a pin to ground: it shines while the pin is high. It counts its flashes.
class IrLed : public Part {
 public:
  static constexpr double kStrength = 1.0;  // a good signal at the receivers
  IrLed(std::string name, Net& anode, Net& air, double strength = kStrength);
  bool lit() const { return lit_; }
  uint64_t flashes() const { return flashes_; }

 private:
  IrAir air_;
  int id_;
  bool lit_;
  uint64_t flashes_ = 0;
};

// A demodulating IR receiver module of the 38 kHz kind (TSOP382/VS1838 type): its output, an
// open collector with an internal pull-up, goes low while it sees a carrier burst near its
// centre frequency and is high otherwise.
//
// - The band-pass and gain stage must see `minCycles` carrier cycles before the output falls,
//   so the output falls that many periods after a burst starts (about 260 us at 38 kHz) and a
//   shorter burst gives nothing.
// - Off its centre frequency the response is weaker: the filter passes strength x
//   1 / sqrt(1 + (Q (f/f0 - f0/f))^2), about half the signal at +-10 %; a signal weaker than
//   `full` needs proportionally more cycles before the output falls, and below `threshold`
//   there is no output.
// - The output rises `releaseDelay` after the last carrier cycle, later than it fell after the
//   first, so marks come out longer and spaces shorter (by about 40 us at the defaults); a
//   burst that starts again before the output has risen continues the mark.
// - Its gain control takes a carrier that goes on for longer than `agcHold` (far longer than
//   any frame's mark) for a disturbance, as it does a lamp's or a stuck LED's: the output goes
//   back high and stays high until the light pauses.
class IrReceiver : public Part {
 public:
  struct Params {
    double centreHz = 38000;
    double q = 8.2;              // the band-pass's quality: about half response at +-10 %
    unsigned minCycles = 10;     // carrier cycles of a full-strength signal before the output falls
    double threshold = 0.4;      // least filtered signal that makes an output at all
    double full = 0.9;           // a filtered signal from this up counts each cycle in full
    Ticks releaseDelay = micros(300);  // from the end of the last carrier cycle to the rise
    Ticks agcHold = millis(40);  // a carrier lasting longer is suppressed (0: never)
    double pullOhms = 30000;     // the internal pull-up
    double vdd = 3.3;
  };
  IrReceiver(std::string name, Net& out, Net& air, Scheduler& sched, const Params& p);
  IrReceiver(std::string name, Net& out, Net& air, Scheduler& sched)
      : IrReceiver(std::move(name), out, air, sched, Params{}) {}

  // The filtered signal for a carrier of `hz` at `strength`.
  double response(double hz, double strength) const;
  bool outputLow() const { return low_; }
  // Marks put out so far.
  uint64_t marks() const { return marks_; }

 private:
  void light(Ticks when, bool on, double strength);
  void setLow(bool low, Ticks when);

  Net& out_;
  Scheduler& sched_;
  Params p_;
  Net::DriverId id_;
  bool low_ = false;
  bool on_ = false;
  double strength_ = 0;
  Ticks lastOn_ = kNever;
  Ticks lastOff_ = kNever;
  double cycles_ = 0;  // filtered carrier cycles of the burst so far, in full-strength cycles
  Ticks markStart_ = 0;
  bool suppressed_ = false;  // the gain control has shut a long carrier out
  uint64_t marks_ = 0;
  Event rise_;
};

// A remote control: pulse-distance frames on a 38 kHz carrier, from bytes. Its marks are whole
// carrier cycles (as a remote's chip counts them), and each mark and space is off by a random
// few microseconds (`jitter`, from `seed`, so runs repeat).
//
// Frames are written FORMAT:HEX[/HEX][*N]:
//   NEC:00FF30CF        one NEC frame (9 ms + 4.5 ms leader, 562.5 us unit) of the bytes 00 FF
//                       30 CF, each byte's bits most significant first, as an analyzer shows them
//   NEC:00FF30CF*3      the frame and two NEC repeat codes (9 ms, 2.25 ms, a mark), 108 ms apart
//   IEHA:555AF148C0CD   an IEHA frame (432 us unit, 8 T + 4 T leader)
//   IEHA:555AF148C0CD*2 the frame twice, 130 ms from start to start
//   IEHA:0102/0102      a frame and a second frame 20 ms after its closing mark ("2nd shot")
class IrRemote : public Part {
 public:
  struct Params {
    double carrierHz = 38000;
    double duty = 1.0 / 3;
    Ticks jitter = micros(10);  // each length off by up to this, either way
    uint32_t seed = 1;
    double strength = 1.0;
  };
  // A mark of carrier and the space after it (the last space may be 0).
  struct Pulse {
    Ticks mark, space;
  };

  IrRemote(std::string name, Net& air, Scheduler& sched, const Params& p);
  IrRemote(std::string name, Net& air, Scheduler& sched) : IrRemote(std::move(name), air, sched, Params{}) {}

  // Sends the frames written in `text` (above) from `when` (now or later); a send while one is
  // still going starts after it. Throws std::invalid_argument for text it cannot read.
  void send(Ticks when, const std::string& text);
  // As send(), but text it cannot read is told to the observer instead of thrown (a frame a
  // person typed for a running board).
  bool trySend(Ticks when, const std::string& text);
  // Sends marks and spaces as given (jitter and whole cycles still apply).
  void sendPulses(Ticks when, const std::vector<Pulse>& pulses);
  // The marks and spaces a text stands for, before jitter.
  static std::vector<Pulse> pulsesOf(const std::string& text);

  bool busy() const { return !edges_.empty(); }
  // Board time at which everything queued has been sent.
  Ticks doneAt() const { return doneAt_; }

 private:
  void fire(Ticks when);
  Ticks jittered(Ticks t);

  IrAir air_;
  Scheduler& sched_;
  Params p_;
  int id_;
  std::mt19937 rng_;
  struct Edge {
    Ticks when;
    bool on;
  };
  std::vector<Edge> edges_;  // in time order
  size_t next_ = 0;
  Ticks doneAt_ = 0;
  Event ev_;
};

}  // namespace lpcsim
