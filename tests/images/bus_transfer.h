// Test helper: one transfer of a test's own bus master on an image's board.
#pragma once
#include <gtest/gtest.h>

#include <string>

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

}  // namespace lpcsim::testing
