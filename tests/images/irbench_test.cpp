// The IR family on one board (boards/irbench.toml): beamthrower's buttons, beamscope's console
// and beamcatcher's servo, three chips sharing the room's light, and a remote control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/image_board.h"
#include "parts/pushswitch.h"
#include "parts/servometer.h"
#include "parts/terminal.h"

namespace lpcsim::testing {
namespace {

TEST(IrBench, ButtonsReachTheAnalyzerAndTheServoDriverThroughTheAir) {
  ImageBoard b(imagePath("beamthrower"), "irbench");  // boards/irbench.toml: three chips, one room
  auto& buttons = b.part<PushSwitch>("buttons");
  auto& term = b.part<Terminal>("terminal");
  auto& servo = b.part<ServoMeter>("servo");
  Board& board = *b.board;

  b.runUntil(millis(100));
  term.send("A", board.now());
  b.runUntil(millis(200));
  buttons.push(millis(200), 1);  // PIO0_3 of the remote control
  b.runUntil(millis(600));
  const std::string t = term.text();
  EXPECT_NE(t.find("Format: IEHA, single shot.\r\nLeader ON:2"), std::string::npos) << t;
  EXPECT_NE(t.find("6 signals\r\n55, 5A, F1, 48, 40, C5\r\n"), std::string::npos) << t;

  // The servo driver listens once its sweep is over; beamthrower's codes are none of its three,
  // the remote's are.
  b.runUntil(millis(2100));
  buttons.push(millis(2100), 0);
  b.runUntil(millis(2400));
  EXPECT_NEAR(servo.widthUs(), 1500, 5);
  b.session->at(millis(2400), "remote=IEHA:555AF1481B8F");
  b.runUntil(millis(2600));
  EXPECT_NEAR(servo.widthUs(), 1600, 5);
  EXPECT_NEAR(servo.widthsUs(millis(30), millis(990)).front(), 2000, 5);
  EXPECT_NEAR(servo.widthsUs(millis(1030), millis(1990)).front(), 1000, 5);
  EXPECT_TRUE(b.faults.empty()) << b.faults.front();
}

}  // namespace
}  // namespace lpcsim::testing
