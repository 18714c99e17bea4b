// beamcatcher, the IR-controlled servo driver, on its board (boards/beamcatcher.toml): a receiver
// module on PIO0_2, a remote control in the room, and the servo's input with its pull-up and a
// meter on PIO0_3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/quantity.h"
#include "images/image_board.h"
#include "images/stack_log.h"
#include "parts/ir.h"
#include "parts/servometer.h"

namespace lpcsim::testing {
namespace {

const char* const kWider = "IEHA:555AF1481B8F";
const char* const kCentre = "IEHA:555AF148EB80";
const char* const kNarrower = "IEHA:555AF1484A8B";

struct Catcher : ::testing::Test {
  Catcher()
      : b(imagePath("beamcatcher")), remote(b.part<IrRemote>("remote")), servo(b.part<ServoMeter>("servo")) {
    b.boot();
  }
  // Sends `frames` and returns the pulse width 100 ms after the send.
  double after(const std::string& frames) {
    b.session->set("remote=" + frames);  // as --at gives it
    b.runFor(micros(10));                 // the remote takes it
    b.runUntil(remote.doneAt() + millis(100));
    EXPECT_TRUE(b.faults.empty());
    return servo.widthUs();
  }
  // Widths are good to a few microseconds (the pulse ends in the MRT interrupt's callback,
  // which runs a couple of microseconds after the one-shot fires), well inside a servo's dead
  // band.
  void expectWidths(Ticks from, Ticks to, double us) {
    const std::vector<double> w = servo.widthsUs(from, to);
    EXPECT_GE(w.size(), size_t((to - from) / millis(20)) - 1) << "a pulse every 20 ms";
    for (double x : w) EXPECT_NEAR(x, us, 5) << "between " << formatTime(from) << " and " << formatTime(to);
  }
  ImageBoard b;
  IrRemote& remote;
  ServoMeter& servo;
};

TEST_F(Catcher, SweepsTwoThousandThenOneThousandThenCentres) {
  b.runUntil(millis(2600));
  expectWidths(millis(30), millis(990), 2000);
  expectWidths(millis(1030), millis(1990), 1000);
  expectWidths(millis(2030), millis(2590), 1500);
  EXPECT_NEAR(servo.periodMs(), 20, 0.001);
}

TEST_F(Catcher, StoredCodesMoveThePulseByAHundredMicroseconds) {
  b.runUntil(millis(2100));
  EXPECT_NEAR(after(kWider), 1600, 5);
  EXPECT_NEAR(after(kWider), 1700, 5);
  EXPECT_NEAR(after(kWider), 1800, 5);
  EXPECT_NEAR(after(kCentre), 1500, 5);
  EXPECT_NEAR(after(kNarrower), 1400, 5);
  logStackDepth(b, "beamcatcher");
}

TEST_F(Catcher, OtherFramesAndFailedCapturesChangeNothing) {
  b.runUntil(millis(2100));
  const std::string twice = std::string(kWider) + "/555AF1481B8F";
  for (const std::string& f : {twice, std::string("IEHA:555AF1481B8E"), std::string("IEHA:555AF148"),
                               std::string("NEC:555AF1481B8F00")})
    EXPECT_NEAR(after(f), 1500, 5) << f;
  // 47 bits: not whole bytes.
  std::vector<IrRemote::Pulse> p{{micros(3456), micros(1728)}};
  for (int i = 0; i < 47; ++i) p.push_back({micros(432), micros(432)});
  p.push_back({micros(432), 0});
  remote.sendPulses(b.board->now(), p);
  b.runUntil(remote.doneAt() + millis(100));
  EXPECT_NEAR(servo.widthUs(), 1500, 5);
  EXPECT_NEAR(after(kNarrower), 1400, 5) << "and it still listens";
}

TEST_F(Catcher, TheWidthStaysWithinTheServosRange) {
  b.runUntil(millis(2100));
  for (int i = 0; i < 12; ++i) after(kWider);
  EXPECT_NEAR(servo.widthUs(), 2500, 5) << "no wider than 2500 us";
  for (int i = 0; i < 22; ++i) after(kNarrower);
  EXPECT_NEAR(servo.widthUs(), 500, 5) << "no narrower than 500 us";
  EXPECT_NEAR(servo.periodMs(), 20, 0.001);
  EXPECT_NEAR(after(kWider), 600, 5);
}

TEST(CatcherBoard, AFrameTheRemoteCannotReadIsRefusedOrTold) {
  EXPECT_THROW(ImageBoard(imagePath("beamcatcher"), "", {"remote=NEC:0G"}), BoardError) << "--set: refused at once";
  ImageBoard b(imagePath("beamcatcher"));
  std::vector<std::string> told;
  b.part<IrRemote>("remote").setObserver([&](Ticks, const std::string& s) { told.push_back(s); });
  b.session->at(millis(2100), "remote=RC5:1234");  // --at: told when it is due
  b.runUntil(millis(2300));
  EXPECT_EQ(told, std::vector<std::string>{"cannot send: remote: 'RC5:1234': unknown format RC5 (NEC or IEHA)"});
  EXPECT_NEAR(b.part<ServoMeter>("servo").widthUs(), 1500, 5);
  EXPECT_TRUE(b.faults.empty());
}

}  // namespace
}  // namespace lpcsim::testing
