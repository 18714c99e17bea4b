// Test helpers: one transfer of a test's own bus master on an image's board; a slow master's
// clock and the rates of the random campaigns.
#pragma once
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "images/image_board.h"
#include "parts/i2cmaster.h"

namespace lpcsim::testing {

// Runs `t` from board time `when` to its end; `seen`, when given, gets what the bus recorder saw
// of it ("S 24+W A 02 A P").
inline I2cOutcome transferAt(ImageBoard& b, I2cBus& bus, I2cMaster& master, Ticks when, const I2cTransfer& t,
                             std::string* seen = nullptr) {
  b.runUntil(when);
  const uint64_t from = bus.recordCount();
  master.run(t, b.board->now());
  EXPECT_TRUE(b.board->runUntil([&] { return !master.busy(); }, b.board->now() + millis(40))) << "transfer did not end";
  if (seen) *seen = i2cSummary(bus.recordsSince(from));
  return master.outcome();
}

// A bit-banged master with other work to do: now and then it comes back to its clock late and
// SCL stays low longer than its nominal low time. It holds SCL low from a falling edge, while
// switched on, for a random time.
class SlowClock {
 public:
  SlowClock(I2cBus& bus, std::mt19937& rng) : bus_(bus), rng_(rng) {
    id_ = bus.scl().attach("slow master");
    hold_.setAction([this](Ticks when) { bus_.scl().drive(id_, Drive::low(), when); });
    release_.setAction([this](Ticks when) {
      bus_.scl().drive(id_, Drive::off(), when);
      holding_ = false;
    });
    bus.scl().onChange([this](Ticks when, bool high) {
      if (high || !on_ || holding_ || rng_() % 3 != 0) return;
      holding_ = true;
      bus_.scheduler().schedule(hold_, when);
      bus_.scheduler().schedule(release_, when + length());
    });
  }
  void set(bool on) { on_ = on; }
  // Back at its clock for good: lets go of SCL now.
  void stop(Ticks when) {
    on_ = false;
    if (!holding_) return;
    bus_.scheduler().cancel(hold_);
    bus_.scheduler().cancel(release_);
    bus_.scl().drive(id_, Drive::off(), when);
    holding_ = false;
  }

 private:
  // Mostly a few microseconds, sometimes hundreds, rarely milliseconds.
  Ticks length() {
    const unsigned k = rng_() % 64;
    if (k == 0) return micros(1000 + rng_() % 2000);
    if (k < 8) return micros(50 + rng_() % 450);
    return micros(1 + rng_() % 20);
  }

  I2cBus& bus_;
  std::mt19937& rng_;
  Net::DriverId id_;
  Event hold_{"slow master holds SCL"}, release_{"slow master lets SCL go"};
  bool on_ = false, holding_ = false;
};

// A rate for one transfer of a random campaign: mostly 100 and 400 kHz, sometimes 50 or 10.
inline uint32_t randomRate(std::mt19937& rng) {
  static const uint32_t rates[] = {10'000, 50'000, 50'000, 100'000, 100'000, 100'000, 400'000, 400'000};
  return rates[rng() % 8];
}

// A length for one transfer of a random campaign: mostly short, sometimes long, now and then up
// to 300 bytes.
inline size_t randomLength(std::mt19937& rng) {
  const unsigned k = rng() % 16;
  if (k < 10) return rng() % 5;
  if (k < 14) return 5 + rng() % 30;
  return 35 + rng() % 266;
}

inline std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& x : v) x = uint8_t(rng());
  return v;
}

}  // namespace lpcsim::testing
