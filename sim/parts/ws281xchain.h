// A chain of WS2811 / WS2812 RGB LEDs on one data line, decoding the line as the LEDs' input
// stage does: each bit begins with a rising edge, and the chip samples the line a fixed time
// after it (`sample`): still high there is a 1, already low a 0. The low time matters little;
// a low of at least `reset` latches the frame: every LED that has received its 24 bits shows
// them. The first LED keeps the first 24 bits of a frame and passes every later bit on, so
// LED k gets bits 24k to 24k + 23; bits beyond the last LED leave the chain's far end.
//
// A bit is never refused: a high time between the windows a datasheet gives (a 0 at most
// `t0hMax`, a 1 at least `t1hMin`) is read by the sample point, as the real chip does, and
// counted as outside the timing; a pulse shorter than `minPulse` is not seen at all, and so
// shifts every later bit by one. A low inside a frame longer than `maxLow` but short of the
// reset is counted as outside the timing too: the bit period may stretch to about 5 us, but
// many WS2812 latch after a low of 6 to 10 us while others wait for 50 us or more, so what a
// real chain shows after such a gap depends on the part. Each frame records the high times and bit periods it was made
// of, so a test reads what a scope on the data line would show. A chain refreshed for days
// keeps its memory: it keeps its latest frames (at least kKept / 2), forgetting the oldest half
// at a time, and counts them all.
//
// The LEDs' regenerated output between them is not modelled: the chain is one part.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/part.h"
#include "base/net.h"
#include "base/scheduler.h"

namespace lpcsim {

class Ws281xChain : public Part {
 public:
  // Ticks of board time (1/240 MHz) from nanoseconds, to the nearest tick.
  static constexpr Ticks ns(uint64_t n) { return (n * 240 + 500) / 1000; }
  static constexpr double toNs(Ticks t) { return double(t) * 1000.0 / 240.0; }

  struct Params {
    size_t leds = 4;
    std::string order = "GRB";  // the colour each of an LED's three bytes drives: WS2812 GRB, WS2811 RGB
    Ticks sample = ns(515);     // sample point after the rising edge
    Ticks minPulse = ns(200);   // shorter high pulses are not seen
    Ticks reset = ns(50'000);   // a low this long latches
    Ticks maxLow = ns(5'000);   // longest low inside a frame that every chain bridges
    Ticks t0hMax = ns(450);     // longest high time of a clean 0
    Ticks t1hMin = ns(580);     // shortest high time of a clean 1
    double pullUpOhms = 0;      // a pull-up on the data input (for an open-drain driver); 0 = none
  };
  struct Colour {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Colour&) const = default;
  };
  // Shortest and longest of a set of times (both 0 when the set is empty).
  struct Span {
    Ticks min = 0, max = 0;
    void add(Ticks t);
    bool empty() const { return max == 0; }
  };
  struct Frame {
    Ticks latched = 0;                        // when the reset low had lasted `reset`
    Ticks first = 0;                          // the first bit's rising edge
    size_t bits = 0;                          // bits read in this frame
    std::vector<uint8_t> bytes;               // the bytes read, in line order (a partial last byte left out)
    std::vector<Colour> colours;              // each LED after the latch
    size_t outsideTiming = 0;                 // bits whose high time was between the windows, or
                                              // that followed a low some chains latch on
    size_t unseen = 0;                        // pulses shorter than minPulse
    Span high0, high1;                        // high times of the bits read as 0 and as 1
    Span low0, low1;                          // low times after them, up to the next bit
    Span period;                              // rising edge to rising edge within the frame
  };

  Ws281xChain(std::string name, Net& data, Scheduler& sched, const Params& p);
  Ws281xChain(std::string name, Net& data, Scheduler& sched) : Ws281xChain(std::move(name), data, sched, Params{}) {}

  // What each LED shows now (all dark until the first latch).
  const std::vector<Colour>& colours() const { return shown_; }
  static constexpr size_t kKept = 1024;
  // The latched frames kept, in order: every one, until there have been kKept.
  const std::vector<Frame>& frames() const { return frames_; }
  // How many frames were latched, kept or not.
  uint64_t frameCount() const { return forgotten_ + frames_.size(); }
  // Bits read since the last latch.
  size_t pendingBits() const { return bits_.size(); }

  // "1 FF0000 2 00FF00 ..." with the frame's timing in ns, as the command line prints it.
  static std::string describe(const Frame& f);

 private:
  void edge(Ticks when, bool level);
  void latch(Ticks when);
  Colour colourOf(const uint8_t* bytes) const;

  Params p_;
  Scheduler& sched_;
  bool level_;
  Ticks rise_ = kNever;      // rising edge of the pulse in progress
  Ticks lastBit_ = kNever;   // rising edge of the frame's last bit read
  Ticks lastFall_ = kNever;  // its falling edge
  Frame building_;
  std::vector<bool> bits_;
  std::vector<Colour> shown_;
  std::vector<Frame> frames_;
  uint64_t forgotten_ = 0;
  std::array<int, 3> slot_{};  // which colour byte i of an LED drives: 0 r, 1 g, 2 b
  Event resetEv_;
};

}  // namespace lpcsim
