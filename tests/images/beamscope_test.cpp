// beamscope, the IR analyzer console, on its board (boards/beamscope.toml): a 9600 baud terminal
// on TXD PIO0_4 / RXD PIO0_0, a 38 kHz receiver module on PIO0_2, the IR LED on PIO0_3 with a
// carrier meter, a remote control in the room; and a second receiver module across it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "images/image_board.h"
#include "images/stack_log.h"
#include "images/ir_bench.h"
#include "parts/carriermeter.h"
#include "parts/ir.h"
#include "parts/terminal.h"

namespace lpcsim::testing {
namespace {

const std::string kPrompt = "\r\nSelect [A]nalyze, [T]ransmit ";

struct Scope : ::testing::Test {
  Scope()
      : b(imagePath("beamscope")),
        term(b.part<Terminal>("terminal")),
        air(b.board->net("air")),
        carrier(b.part<CarrierMeter>("carrier")),
        remote(b.part<IrRemote>("remote")),
        rx2(b.board->add<IrReceiver>("receiver2", b.board->addNet("rx2"), air, b.board->scheduler())),
        rx2log(b.board->net("rx2")) {
    b.boot();
    EXPECT_TRUE(waitFor("IR remocon analyzer\r\n" + kPrompt));
  }
  // Runs until the terminal's text ends with `tail`, at most `limit` from now.
  bool waitFor(const std::string& tail, Ticks limit = millis(500)) {
    return b.board->runUntil(
        [&] {
          const std::string t = term.text();
          return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
        },
        b.board->now() + limit);
  }
  // Types `key` and returns everything the console printed up to the next prompt.
  std::string key(char k, Ticks limit = millis(500)) {
    term.clearReceived();
    term.send(std::string(1, k), b.board->now());
    EXPECT_TRUE(waitFor(kPrompt, limit)) << "no prompt after " << k << ", got: " << term.text();
    return term.text();
  }
  // Types A, lets the remote send `frames` once "Ready." is there, and returns the output.
  std::string analyze(const std::string& frames) {
    term.clearReceived();
    term.send("A", b.board->now());
    EXPECT_TRUE(waitFor("Ready.\r\n"));
    b.session->at(b.board->now() + millis(5), "remote=" + frames);  // as --at gives it
    EXPECT_TRUE(waitFor(kPrompt, seconds(2))) << term.text();
    return term.text();
  }

  ImageBoard b;
  Terminal& term;
  Net& air;
  CarrierMeter& carrier;
  IrRemote& remote;
  IrReceiver& rx2;
  NetLog rx2log;
};

// The report's numbers, and the text after them.
struct Report {
  std::string format, shot;
  unsigned on = 0, off = 0, t = 0, h = 0, l = 0;
  std::string rest;
};
Report parse(const std::string& out) {
  Report r;
  char format[16] = {}, shot[16] = {};
  int used = 0;
  const size_t at = out.find("Format: ");
  if (at == std::string::npos) return r;
  if (std::sscanf(out.c_str() + at, "Format: %15[^,], %15s shot.\r\nLeader ON:%u, OFF:%u\r\nSignal T:%u, H:%u, L:%u\r\n%n",
                  format, shot, &r.on, &r.off, &r.t, &r.h, &r.l, &used) == 7) {
    r.format = format;
    r.shot = shot;
    r.rest = out.substr(at + size_t(used));
  }
  return r;
}

TEST_F(Scope, EchoesKeysAndRefusesToSendBeforeACapture) {
  EXPECT_EQ(key('T'), "T\r\nNot yet analyzed.\r\n" + kPrompt);
  EXPECT_EQ(key('t'), "t\r\nNot yet analyzed.\r\n" + kPrompt);
  EXPECT_EQ(key('x'), "x\r\n" + kPrompt) << "any other key brings the prompt back";
  EXPECT_EQ(carrier.bursts().size(), 0u) << "nothing was sent";
}

TEST_F(Scope, ReportsANecFrameFromTheRemote) {
  const std::string out = analyze("NEC:00FF30CF");
  EXPECT_EQ(out.rfind("A\r\nReady.\r\n", 0), 0u) << out;
  const Report r = parse(out);
  EXPECT_EQ(r.format, "NEC");
  EXPECT_EQ(r.shot, "single");
  // The receiver module lengthens marks and shortens spaces by a few tens of microseconds.
  EXPECT_NEAR(r.on, 9000, 80);
  EXPECT_NEAR(r.off, 4500, 80);
  EXPECT_NEAR(r.t, 562, 80);
  EXPECT_NEAR(r.h, 1687, 80);
  EXPECT_NEAR(r.l, 562, 80);
  EXPECT_EQ(r.rest, "4 signals\r\n00, FF, 30, CF\r\n" + kPrompt);
  logStackDepth(b, "beamscope");
}

TEST_F(Scope, ReportsIehaFramesSecondShotsAndLongFrames) {
  Report r = parse(analyze("IEHA:555AF148C0CD"));
  EXPECT_EQ(r.format, "IEHA");
  EXPECT_NEAR(r.on, 3456, 80);
  EXPECT_NEAR(r.t, 432, 80);
  EXPECT_NEAR(r.h, 1296, 80);
  EXPECT_EQ(r.rest, "6 signals\r\n55, 5A, F1, 48, C0, CD\r\n" + kPrompt);

  b.runFor(millis(200));
  r = parse(analyze("IEHA:0102/0304"));
  EXPECT_EQ(r.shot, "multi");
  unsigned gap = 0;
  int used = 0;
  ASSERT_EQ(std::sscanf(r.rest.c_str(), "1st shot 2 signals\r\n01, 02\r\nGap:%u\r\n%n", &gap, &used), 1) << r.rest;
  EXPECT_NEAR(gap, 20000, 100);
  EXPECT_EQ(r.rest.substr(size_t(used)), "2nd shot 2 signals\r\n03, 04\r\n" + kPrompt);

  b.runFor(millis(200));
  r = parse(analyze("NEC:0102030405060708090A0B0C"));
  EXPECT_EQ(r.rest, "12 signals\r\n01, 02, 03, 04, 05, 06, 07, 08\r\n09, 0A, 0B, 0C\r\n" + kPrompt);
}

TEST_F(Scope, NamesTheFormatByTheLeaderMarkAloneAroundSixAndAHalfMilliseconds) {
  struct Case {
    Ticks leader;
    const char* format;
  } cases[] = {{micros(6250), "IEHA"}, {micros(6750), "NEC"}};
  for (const Case& c : cases) {
    std::vector<IrRemote::Pulse> p{{c.leader, micros(3000)}};
    for (int i = 0; i < 8; ++i) p.push_back({micros(500), micros(i % 2 ? 1500 : 500)});
    p.push_back({micros(500), 0});
    b.runFor(millis(100));
    term.clearReceived();
    term.send("A", b.board->now());
    ASSERT_TRUE(waitFor("Ready.\r\n"));
    remote.sendPulses(b.board->now() + millis(5), p);
    ASSERT_TRUE(waitFor(kPrompt, seconds(1)));
    const Report r = parse(term.text());
    EXPECT_EQ(r.format, c.format) << term.text();
    EXPECT_EQ(r.rest, "1 signals\r\n55\r\n" + kPrompt);
  }
}

TEST_F(Scope, SendsTheCaptureBackOutForAnotherReceiver) {
  parse(analyze("NEC:00FF30CF"));
  rx2log.clear();
  carrier.clear();
  const std::string out = key('T', seconds(1));
  EXPECT_EQ(out, "T\r\nTransmit done.\r\n" + kPrompt);
  EXPECT_EQ(rx2log.frames(), (std::vector<std::vector<uint8_t>>{{0x00, 0xFF, 0x30, 0xCF}}));
  // 24 MHz / 632 clocks per period: within 0.1 % of 38 kHz.
  EXPECT_NEAR(carrier.hz(), 24e6 / 632, 0.01);
  EXPECT_NEAR(carrier.hz(), 38000, 38);
  ASSERT_EQ(carrier.bursts().size(), 34u);
  EXPECT_NEAR(double(carrier.bursts()[0].length()) / kTicksPerUs, 9000, 100);
  // The capture stays: it can be sent again.
  EXPECT_EQ(key('t', seconds(1)), "t\r\nTransmit done.\r\n" + kPrompt);
  EXPECT_EQ(rx2log.frames().size(), 2u);
}

TEST_F(Scope, PrintsTheErrorOfAFailedCaptureAndForgetsTheLastOne) {
  analyze("NEC:00FF30CF");
  struct Case {
    std::vector<IrRemote::Pulse> pulses;
    const char* message;
  } cases[] = {
      // 31 bits of 562.5 us marks and spaces.
      {[] {
         std::vector<IrRemote::Pulse> p{{micros(9000), micros(4500)}};
         for (int i = 0; i < 31; ++i) p.push_back({micros(560), micros(560)});
         p.push_back({micros(560), 0});
         return p;
       }(),
       "Bit lacked."},
      {{{micros(9000), millis(12)}, {micros(560), 0}}, "Illegal format."},
  };
  for (const Case& c : cases) {
    b.runFor(millis(200));
    term.clearReceived();
    term.send("a", b.board->now());
    ASSERT_TRUE(waitFor("Ready.\r\n"));
    remote.sendPulses(b.board->now() + millis(5), c.pulses);
    ASSERT_TRUE(waitFor(kPrompt, seconds(1)));
    EXPECT_EQ(term.text(), std::string("a\r\nReady.\r\nError:") + c.message + "\r\n" + kPrompt);
    EXPECT_EQ(key('T'), "T\r\nNot yet analyzed.\r\n" + kPrompt);
  }
  b.runFor(millis(200));
  std::string big = "NEC:";
  for (int i = 0; i < 33; ++i) big += "A5";
  EXPECT_NE(analyze(big).find("Error:Too long.\r\n"), std::string::npos);
}

TEST_F(Scope, TimesOutWithoutARemote) {
  analyze("NEC:00FF30CF");
  term.clearReceived();
  term.send("A", b.board->now());
  // About 88.5 s of the 24 MHz clock counted down by channel 1.
  ASSERT_TRUE(waitFor(kPrompt, seconds(90)));
  EXPECT_EQ(term.text(), "A\r\nReady.\r\nError:Time out.\r\n" + kPrompt);
  EXPECT_EQ(key('T'), "T\r\nNot yet analyzed.\r\n" + kPrompt);
  EXPECT_TRUE(b.faults.empty());
  logStackDepth(b, "beamscope");
}

}  // namespace
}  // namespace lpcsim::testing
