// The IR family on one bench: beamthrower's buttons, beamscope's console and beamcatcher's
// servo, three chips sharing the room's light.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/image_board.h"
#include "images/ir_bench.h"
#include "parts/ir.h"
#include "parts/pushswitch.h"
#include "parts/servometer.h"
#include "parts/terminal.h"

namespace lpcsim::testing {
namespace {

TEST(IrBench, ButtonsReachTheAnalyzerAndTheServoDriverThroughTheAir) {
  ImageBoard b(imagePath("beamthrower"), "bare");
  Board& board = *b.board;
  Lpc810& thrower = b.chip();
  Lpc810& scope = addImageChip(b, "scope", imagePath("beamscope"));
  Lpc810& catcher = addImageChip(b, "catcher", imagePath("beamcatcher"));
  Net& air = board.addNet("air");
  auto& buttons = board.add<PushSwitch>(
      "buttons", std::vector<Net*>{&board.pinNet(thrower, 2), &board.pinNet(thrower, 3), &board.pinNet(thrower, 4)},
      board.scheduler(), PushSwitch::Params{});
  board.add<IrLed>("thrower.led", board.pinNet(thrower, 0), air);
  board.add<IrReceiver>("scope.receiver", board.pinNet(scope, 2), air, board.scheduler());
  board.add<IrLed>("scope.led", board.pinNet(scope, 3), air);
  auto& term = board.add<Terminal>("terminal", board.scheduler(), board.pinNet(scope, 4), board.pinNet(scope, 0));
  board.add<IrReceiver>("catcher.receiver", board.pinNet(catcher, 2), air, board.scheduler());
  auto& servo = board.add<ServoMeter>("servo", board.pinNet(catcher, 3), board.scheduler());
  auto& remote = board.add<IrRemote>("remote", air, board.scheduler());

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
  remote.send(millis(2400), "IEHA:555AF1481B8F");
  b.runUntil(millis(2600));
  EXPECT_NEAR(servo.widthUs(), 1600, 5);
  EXPECT_NEAR(servo.widthsUs(millis(30), millis(990)).front(), 2000, 5);
  EXPECT_NEAR(servo.widthsUs(millis(1030), millis(1990)).front(), 1000, 5);
  EXPECT_TRUE(b.faults.empty()) << b.faults.front();
}

}  // namespace
}  // namespace lpcsim::testing
