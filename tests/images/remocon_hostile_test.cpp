// A fixed-seed sample of the hostile-input campaign (bench/ir_hostile_bench runs 100,000
// trains): random and mutated pulse trains into rc_receive on the chip.
#include <gtest/gtest.h>

#include "images/image_board.h"
#include "images/ir_hostile.h"

namespace lpcsim::testing {
namespace {

TEST(RemoconHostile, EveryCallReturnsADefinedCodeAndWritesOnlyItsRecord) {
  hostile::Campaign c(testImagePath("rcprobe"), 2026);
  const hostile::Stats& s = c.run(500);
  for (const auto& p : s.problems) ADD_FAILURE() << p;
  EXPECT_EQ(s.violations, 0u);
  EXPECT_EQ(s.trains, 500u);
  // The sample reaches every code but the time-out (that takes 88 s of silence; a test of its
  // own covers it), and checks a few hundred clean frames byte for byte.
  EXPECT_GT(s.calls, 350u);
  for (int code = 0; code < 4; ++code) EXPECT_GT(s.codes[code], 10u) << "RC_ERR code " << -code;
  EXPECT_GT(s.cleanChecked, 100u);
  EXPECT_LE(s.deepestStack, 256u);
}

}  // namespace
}  // namespace lpcsim::testing
