// beamthrower, the three-button IR remote, on its board (boards/beamthrower.toml): three push
// buttons (with contact bounce) from PIO0_2..PIO0_4 to ground, the IR LED on PIO0_0 with a
// carrier meter on it; and a receiver module across the room whose output a test reads.
#include <gtest/gtest.h>

#include <vector>

#include "images/image_board.h"
#include "images/stack_log.h"
#include "images/ir_bench.h"
#include "parts/carriermeter.h"
#include "parts/ir.h"
#include "parts/pushswitch.h"

namespace lpcsim::testing {
namespace {

using Bytes = std::vector<uint8_t>;
const Bytes kRows[3] = {{0x55, 0x5A, 0xF1, 0x48, 0xC0, 0xCD},
                        {0x55, 0x5A, 0xF1, 0x48, 0x40, 0xC5},
                        {0x55, 0x5A, 0xF1, 0x48, 0x80, 0xC9}};

struct Thrower : ::testing::Test {
  Thrower()
      : b(imagePath("beamthrower")),
        buttons(b.part<PushSwitch>("buttons")),
        led(b.part<IrLed>("led")),
        carrier(b.part<CarrierMeter>("carrier")),
        rx(b.board->add<IrReceiver>("receiver", b.board->addNet("rx"), b.board->net("air"), b.board->scheduler())),
        log(b.board->net("rx")) {
    b.boot();
    b.runFor(millis(50));
  }
  // The frames the LED sent, decoded from its bursts (a space over twice the mark before it is
  // a 1; a burst over 2 ms is a leader).
  std::vector<Bytes> sent() const {
    std::vector<Bytes> out;
    const auto& bs = carrier.bursts();
    for (size_t i = 0; i < bs.size(); ++i) {
      if (bs[i].length() < millis(2)) continue;
      Bytes bytes;
      unsigned bits = 0;
      size_t k = i + 1;
      // Until the closing mark: the last burst before a leader or a long space.
      for (; k + 1 < bs.size() && bs[k + 1].length() < millis(2) && carrier.spaceBefore(k + 1) < millis(8); ++k) {
        if (bits % 8 == 0) bytes.push_back(0);
        bytes.back() = uint8_t(bytes.back() << 1 | (carrier.spaceBefore(k + 1) > 2 * bs[k].length()));
        ++bits;
      }
      out.push_back(bytes);
      i = k;
    }
    return out;
  }
  ImageBoard b;
  PushSwitch& buttons;
  IrLed& led;
  CarrierMeter& carrier;
  IrReceiver& rx;
  NetLog log;
};

TEST_F(Thrower, APressSendsItsButtonsCodeOnceWithTheStoredTiming) {
  // PIO0_3, held 150 ms, past the frame's end; the contact bounces on make and on break.
  b.session->at(millis(100), "press1=buttons");  // as --at gives it
  b.runUntil(millis(400));
  EXPECT_EQ(sent(), std::vector<Bytes>{kRows[1]});
  EXPECT_EQ(log.frames(), std::vector<Bytes>{kRows[1]}) << "what a receiver across the room decodes";
  const auto& bs = carrier.bursts();
  ASSERT_EQ(bs.size(), 1u + 49);
  // 2697.6 us + 1346.4 us leader, 332.8 us marks, 336 or 1004.8 us spaces, on 30 MHz / 790.
  // A burst's output is set at the carrier's first limit, a period after the carrier starts,
  // and its last cycle is cut where the sleep ends: each length is good to a carrier period.
  const double period = 790.0 / 30;
  EXPECT_NEAR(double(bs[0].length()) / kTicksPerUs, 2697.6 - period, period);
  EXPECT_NEAR(double(carrier.spaceBefore(1)) / kTicksPerUs, 1346.4 + period, period);
  for (size_t i = 1; i < bs.size(); ++i) EXPECT_NEAR(double(bs[i].length()) / kTicksPerUs, 332.8 - period, period) << i;
  EXPECT_NEAR(double(carrier.spaceBefore(2)) / kTicksPerUs, 336 + period, period) << "0x55: 0 first";
  EXPECT_NEAR(double(carrier.spaceBefore(3)) / kTicksPerUs, 1004.8 + period, period);
  EXPECT_NEAR(carrier.hz(), 30e6 / 790, 0.01);
  EXPECT_NEAR(carrier.hz(), 38000, 38) << "within 0.1 %";
  EXPECT_NEAR(carrier.duty(), 0.5, 0.002);
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "beamthrower");
}

TEST_F(Thrower, PressesDuringASendAreDropped) {
  buttons.push(millis(100), 0);
  buttons.push(millis(120), 1);
  buttons.push(millis(130), 2);
  b.runUntil(millis(500));
  EXPECT_EQ(sent(), std::vector<Bytes>{kRows[0]});
}

TEST_F(Thrower, HoldingAButtonSendsOneFrame) {
  buttons.push(millis(100), 2, seconds(1));
  b.runUntil(millis(1400));
  EXPECT_EQ(sent(), std::vector<Bytes>{kRows[2]});
  buttons.push(millis(1500), 2, millis(20));  // a tap: the next press sends again
  b.runUntil(millis(1700));
  EXPECT_EQ(sent(), (std::vector<Bytes>{kRows[2], kRows[2]}));
}

TEST_F(Thrower, ALetGoChattersIntoNoSecondFrameWheneverItComes) {
  // The release is noticed at one of the 10 ms polls after the frame; its chatter may still be
  // going on then. Let go at every half millisecond across one poll interval: each hold sends
  // its frame once.
  Ticks at = millis(100);
  for (int k = 0; k < 24; ++k) {
    SCOPED_TRACE(k);
    const size_t before = sent().size();
    buttons.push(at, 1, millis(200) + micros(500) * k);
    at += millis(600);
    b.runUntil(at);
    EXPECT_EQ(sent().size(), before + 1);
  }
  EXPECT_EQ(buttons.presses(1), 24u);
}

TEST_F(Thrower, APressRightAfterAFrameStartsTheNextAtOnce) {
  buttons.push(millis(100), 0, millis(20));  // let go during the frame
  // A tick every 10 us, so the run stops right after the frame's last burst.
  Event tick("tick");
  tick.setAction([&](Ticks when) { b.board->scheduler().schedule(tick, when + micros(10)); });
  b.board->scheduler().schedule(tick, b.board->now());
  ASSERT_TRUE(b.board->runUntil([&] { return carrier.bursts().size() == 50 && !led.lit() && b.board->now() > carrier.bursts().back().end + micros(20); }, millis(250)));
  b.board->scheduler().cancel(tick);
  const Ticks end = carrier.bursts().back().end;
  buttons.push(end + millis(1), 2);
  b.runUntil(end + millis(200));
  EXPECT_EQ(sent(), (std::vector<Bytes>{kRows[0], kRows[2]}));
  ASSERT_EQ(carrier.bursts().size(), 100u);
  // The pin interrupt wakes the core; the first burst follows within a carrier period or two.
  EXPECT_LT(carrier.bursts()[50].start - (end + millis(1)), micros(100));
}

TEST_F(Thrower, SleepsBetweenPresses) {
  const uint64_t before = b.cpu().cycles();
  b.runFor(seconds(1));
  EXPECT_LT(b.cpu().cycles() - before, 30'000u) << "the core ran less than 0.1 % of a second";
  EXPECT_TRUE(carrier.bursts().empty());
  EXPECT_FALSE(b.board->net("PIO0_0").level()) << "the LED pin is held low";
}

}  // namespace
}  // namespace lpcsim::testing
