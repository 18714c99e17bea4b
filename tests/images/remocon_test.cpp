// The IR codec on the simulated chip: pulse trains on the receiver pin into rc_receive (test
// image rcprobe, 24 MHz like the analyzer, 24 counts per microsecond), and rc_transmit's bursts
// on the LED pin measured with a carrier meter (rctxprobe at 30 and 24 MHz).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "images/image_board.h"
#include "parts/carriermeter.h"
#include "parts/patterngen.h"

namespace lpcsim::testing {
namespace {

constexpr int NORMAL = 0, NOTFIT = -1, TOOLONG = -2, ILLEGAL = -3, TIMEOUT = -4;

// A pulse train in counts of the 24 MHz clock: mark, space, mark, ... (the first entry low).
using Train = std::vector<uint32_t>;

// NEC-like timing at 24 MHz: a 562.5 us unit.
constexpr uint32_t U = 13500;

struct FrameSpec {
  uint32_t lon = 16 * U, loff = 8 * U, mark = U, zero = U, one = 3 * U;
};

// A frame of `bits` data bits taken from `bytes`, most significant bit first.
void addFrame(Train& t, const std::vector<uint8_t>& bytes, size_t bits, const FrameSpec& f = {}) {
  t.push_back(f.lon);
  t.push_back(f.loff);
  for (size_t i = 0; i < bits; ++i) {
    const bool one = (bytes.at(i / 8) >> (7 - i % 8)) & 1;
    t.push_back(f.mark);
    t.push_back(one ? f.one : f.zero);
  }
  t.push_back(f.mark);  // closing mark
}
Train frame(const std::vector<uint8_t>& bytes, size_t bits = 0, const FrameSpec& f = {}) {
  Train t;
  addFrame(t, bytes, bits ? bits : bytes.size() * 8, f);
  return t;
}
// `a`, then a space of `gap` counts, then `b`.
Train joined(Train a, uint32_t gap, const Train& b) {
  a.push_back(gap);
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Capture {
  int ret;
  uint32_t lon, loff, t, h, l, gap;
  bool multi;
  unsigned count1, count2;
  std::vector<uint8_t> code1, code2;
  int cmp;  // rc_ircmp against the capture before
};

struct Receiver {
  explicit Receiver(const char* image = "rcprobe", Ticks perCount = 10) : b(testImagePath(image), "bare"), perCount(perCount) {
    gen = &b.board->add<PatternGen>("ir", b.board->net("PIO0_2"), b.board->scheduler());
    // The probe toggles PIO0_4 as each call returns: note the time, and end the core's slice
    // there so the run stops at the return.
    b.board->net("PIO0_4").onChange([this](Ticks when, bool) {
      returnedAt = when;
      ++returns;
      b.board->scheduler().schedule(returned, when);
    });
    b.boot();
    b.runFor(millis(1));
  }
  // Plays `train` from 100 us on and returns what the call that ends gave.
  Capture receive(const Train& train, Ticks limit = millis(200)) {
    std::vector<Ticks> lengths;
    for (uint32_t c : train) lengths.push_back(Ticks(c) * perCount);
    const uint64_t calls = returns;
    const Ticks end = gen->play(b.board->now() + micros(100), lengths);
    EXPECT_TRUE(b.board->runUntil([&] { return returns != calls; }, end + limit)) << "rc_receive did not return";
    EXPECT_TRUE(b.faults.empty());
    return read();
  }
  Capture read() {
    const uint32_t ir = b.elf.address("probeIr");
    Capture c;
    c.ret = int32_t(b.word("probeRet"));
    c.cmp = int32_t(b.word("probeCmp"));
    c.lon = b.read(ir, 4);
    c.loff = b.read(ir + 4, 4);
    c.t = b.read(ir + 8, 4);
    c.h = b.read(ir + 12, 4);
    c.l = b.read(ir + 16, 4);
    c.multi = b.read(ir + 20, 1);
    c.gap = b.read(ir + 24, 4);
    c.count1 = b.read(ir + 28, 1);
    c.count2 = b.read(ir + 29, 1);
    for (unsigned i = 0; i < c.count1 && i < 32; ++i) c.code1.push_back(uint8_t(b.byte("probeCode1", i)));
    for (unsigned i = 0; i < c.count2 && i < 32; ++i) c.code2.push_back(uint8_t(b.byte("probeCode2", i)));
    return c;
  }
  ImageBoard b;
  Ticks perCount;
  PatternGen* gen;
  Ticks returnedAt = 0;
  uint64_t returns = 0;
  Event returned{"returned"};
};

// One pass of a wait loop is a few clocks: every measured length is within this of the train's.
constexpr double kSlack = 60;

TEST(Remocon, AThirtyTwoBitFrameAndItsTiming) {
  Receiver r;
  Train t = frame({0x00, 0xFF, 0x30, 0xCF});
  // Marks at 2, 4, ..., spaces at 3, 5, ...: the first bit's mark is the longest, the closing
  // mark the shortest; the ninth bit's 1-space is longer than the other 1-spaces.
  t[2] = U + 300;
  t[t.size() - 1] = U - 200;
  t[3 + 2 * 8] = 3 * U + 400;
  const Capture c = r.receive(t);
  EXPECT_EQ(c.ret, NORMAL);
  EXPECT_EQ(c.code1, (std::vector<uint8_t>{0x00, 0xFF, 0x30, 0xCF}));
  EXPECT_FALSE(c.multi);
  EXPECT_NEAR(c.lon, 16 * U, kSlack);
  EXPECT_NEAR(c.loff, 8 * U, kSlack);
  EXPECT_NEAR(c.t, (U + 300 + U - 200) / 2.0, kSlack) << "midpoint of the longest and shortest mark";
  EXPECT_NEAR(c.h, (3 * U + 3 * U + 400) / 2.0, kSlack);
  EXPECT_NEAR(c.l, U, kSlack);
}

TEST(Remocon, ResultCodesOfFramesAndBursts) {
  const std::vector<uint8_t> bytes(40, 0xA5);
  FrameSpec longLeaderSpace;
  longLeaderSpace.loff = 250000;
  FrameSpec shortLeader;
  shortLeader.lon = 49000;
  struct Case {
    const char* what;
    Train train;
    int ret;
    unsigned count1;
  } cases[] = {
      {"31 bits", frame(bytes, 31), NOTFIT, 0},
      {"33 bits", frame(bytes, 33), NOTFIT, 0},
      {"256 bits fill both buffers' worth", frame(bytes, 256), NORMAL, 32},
      {"257 bits", frame(bytes, 257), TOOLONG, 0},
      {"33 bytes", frame(bytes, 264), TOOLONG, 0},
      {"a leader space over 240,000 counts", frame(bytes, 8, longLeaderSpace), ILLEGAL, 0},
      {"a leader of 49,000 counts", frame({0x5A}, 0, shortLeader), NORMAL, 1},
      {"a leader and a closing mark only", frame({}, 0), NORMAL, 0},
      // Within 240,000 counts the second burst is more bits of the first: 8 + 1 + 1 + 8.
      {"two frames 200,000 counts apart", joined(frame({0x11}), 200000, frame({0x11})), NOTFIT, 0},
      {"a second frame's leader space over 240,000", joined(frame({0x11}), 500000, frame({0x22}, 0, longLeaderSpace)), ILLEGAL, 0},
      {"a second frame over 256 bits", joined(frame({0x11}), 500000, frame(bytes, 320)), TOOLONG, 0},
      {"a second frame of 12 bits", joined(frame({0x11}), 500000, frame(bytes, 12)), NOTFIT, 0},
  };
  Receiver r;
  for (const Case& c : cases) {
    const Capture got = r.receive(c.train);
    EXPECT_EQ(got.ret, c.ret) << c.what;
    if (c.ret == NORMAL) EXPECT_EQ(got.count1, c.count1) << c.what;
    r.b.runFor(millis(60));  // past the second-frame window
  }
}

TEST(Remocon, ASpaceOfTwiceItsMarkIsZeroAndLongerIsOne) {
  Receiver r;
  FrameSpec f;
  f.mark = 12000;
  f.zero = 24000 - 150;
  f.one = 24000 + 150;
  const Capture c = r.receive(frame({0x96, 0x3C}, 0, f));
  EXPECT_EQ(c.ret, NORMAL);
  EXPECT_EQ(c.code1, (std::vector<uint8_t>{0x96, 0x3C}));
}

TEST(Remocon, AFrameWithOneOneBitHasThatSpaceAsH) {
  Receiver r;
  Train t = frame({0x80});
  t[3] = 3 * U + 1000;
  const Capture c = r.receive(t);
  EXPECT_EQ(c.ret, NORMAL);
  EXPECT_NEAR(c.h, 3 * U + 1000, kSlack);
  EXPECT_NEAR(c.l, U, kSlack);
  // No 0-space in 0xFF: l has no sample and reads as the midpoint of the start values.
  EXPECT_EQ(r.receive(frame({0xFF})).l, 0x7FFFFFFFu);
}

TEST(Remocon, LowPulsesShorterThanALeaderAreIgnored) {
  Receiver r;
  Train t = {47000, 20000, 30000, 20000, 47000, 30000};  // short lows, then highs
  const Train f = frame({0xC3});
  t.insert(t.end(), f.begin(), f.end());
  t[6] = 60000;  // the frame's leader
  const Capture c = r.receive(t);
  EXPECT_EQ(c.ret, NORMAL);
  EXPECT_NEAR(c.lon, 60000, kSlack) << "the whole low stretch";
  EXPECT_EQ(c.code1, std::vector<uint8_t>{0xC3});
}

TEST(Remocon, SecondFramesInsideAndOutsideTheirWindow) {
  struct Case {
    const char* what;
    uint32_t gap;
    double leaderSpace;  // of the first's
    bool multi;
  } cases[] = {
      {"same leader 40 ms later", 960000, 1.0, true},
      {"leader space at 81 %", 960000, 0.81, true},
      {"leader space at 119 %", 960000, 1.19, true},
      {"leader space at 79 %", 960000, 0.79, false},
      {"leader space at 121 %", 960000, 1.21, false},
      {"leader space at half", 960000, 0.5, false},
      {"a burst 1,300,000 counts later", 1300000, 1.0, false},
  };
  for (const Case& c : cases) {
    Receiver r;
    FrameSpec second;
    second.loff = uint32_t(8 * U * c.leaderSpace);
    const Capture got = r.receive(joined(frame({0x12, 0x34}), c.gap, frame({0x56}, 0, second)));
    EXPECT_EQ(got.ret, NORMAL) << c.what;
    EXPECT_EQ(got.multi, c.multi) << c.what;
    EXPECT_EQ(got.code1, (std::vector<uint8_t>{0x12, 0x34})) << c.what;
    if (c.gap < 1200000) EXPECT_NEAR(got.gap, c.gap, kSlack) << c.what;
    if (c.multi) EXPECT_EQ(got.code2, std::vector<uint8_t>{0x56}) << c.what;
  }
}

TEST(Remocon, CapturesCompareByTheirCodesNotTheirTiming) {
  Receiver r;
  FrameSpec slow;
  slow.mark = 11000;
  slow.zero = 11000;
  slow.one = 33000;
  auto next = [&](const Train& t) {
    const Capture c = r.receive(t);
    r.b.runFor(millis(60));
    EXPECT_EQ(c.ret, NORMAL);
    return c.cmp;
  };
  next(frame({0xA1, 0xB2}));
  EXPECT_EQ(next(frame({0xA1, 0xB2}, 0, slow)), 0) << "same code, other timing";
  EXPECT_EQ(next(frame({0xA1, 0xB3})), -1) << "one bit";
  EXPECT_EQ(next(frame({0xA1})), -1) << "byte count";
  const Train two = joined(frame({0xA1}), 500000, frame({0x01}));
  EXPECT_EQ(next(two), -1) << "second frame";
  EXPECT_EQ(next(two), 0);
  EXPECT_EQ(next(joined(frame({0xA1}), 500000, frame({0x02}))), -1) << "second frame's byte";
  EXPECT_EQ(next(joined(frame({0xA1}), 500000, frame({0x01, 0x00}))), -1) << "second frame's count";
  // The same first frame alone after it was sent twice: the second frame is missing.
  EXPECT_EQ(next(frame({0xA1})), -1) << "single after multi";
}

TEST(Remocon, AnOutputStuckLowEndsTheCallWithIllegal) {
  Receiver r;
  // Low for good from the leader on, and from a data mark on.
  const Capture leader = r.receive({uint32_t(24'000'000)});
  EXPECT_EQ(leader.ret, ILLEGAL);
  r.b.runFor(seconds(1));
  Train t = frame({0xF0});
  t.resize(6);
  t.push_back(24'000'000);
  const Capture mark = r.receive(t);
  EXPECT_EQ(mark.ret, ILLEGAL);
}

TEST(Remocon, APinThatStaysHighTimesOutAfterTheChannelRunsDownTo23999999) {
  Receiver r;
  r.receive(frame({0x01}));
  const Ticks start = r.returnedAt;
  const uint64_t calls = r.returns;
  ASSERT_TRUE(r.b.board->runUntil([&] { return r.returns != calls; }, start + seconds(90)));
  EXPECT_EQ(r.read().ret, TIMEOUT);
  // 2,123,483,648 counts of 1/24 us after the call began, about 88.5 s; the probe's copying
  // between two calls takes under a thousand clocks.
  EXPECT_NEAR(double(r.returnedAt - start) / 10, 2123483648.0, 1500);
}

TEST(Remocon, ThresholdsAreCountsWhateverTheClock) {
  // An 8.5 ms leader space is 204,000 counts at 24 MHz but 255,000 at 30 MHz, past the
  // 240,000 of the longest space; a 9 ms NEC leader mark is 270,000 counts at 30 MHz and
  // still a leader.
  const uint32_t us24 = 24, us30 = 30;
  FrameSpec f24, f30;
  f24.lon = 9000 * us24, f24.loff = 8500 * us24, f24.mark = f24.zero = 560 * us24, f24.one = 1690 * us24;
  f30.lon = 9000 * us30, f30.loff = 8500 * us30, f30.mark = f30.zero = 560 * us30, f30.one = 1690 * us30;
  Receiver at24;
  EXPECT_EQ(at24.receive(frame({0x00, 0xFF, 0x30, 0xCF}, 0, f24)).ret, NORMAL);
  Receiver at30("rcprobe30", 8);
  EXPECT_EQ(at30.receive(frame({0x00, 0xFF, 0x30, 0xCF}, 0, f30)).ret, ILLEGAL);
  at30.b.runFor(millis(60));
  f30.loff = 4500 * us30;
  const Capture c = at30.receive(frame({0x00, 0xFF, 0x30, 0xCF}, 0, f30));
  EXPECT_EQ(c.ret, NORMAL);
  EXPECT_NEAR(c.lon, 270000, kSlack);
  EXPECT_EQ(c.code1, (std::vector<uint8_t>{0x00, 0xFF, 0x30, 0xCF}));
}

// ---- transmit

struct Transmitter {
  Transmitter(const char* image) : b(testImagePath(image), "bare") {
    meter = &b.board->add<CarrierMeter>("carrier", b.board->net("PIO0_3"), b.board->scheduler());
    b.boot();
  }
  // The bursts of send `n` (0..3): the sends are 100 ms apart.
  std::vector<CarrierMeter::Burst> send(unsigned n) {
    b.board->runUntil([&] { return b.word("probeSent") > n; }, seconds(2));
    std::vector<CarrierMeter::Burst> out = meter->burstsSince(taken);
    taken = meter->burstCount();
    return out;
  }
  ImageBoard b;
  CarrierMeter* meter;
  uint64_t taken = 0;
};

TEST(Remocon, TransmitsItsBurstsOnAThirtyEightKilohertzCarrierAtBothClocks) {
  struct Build {
    const char* image;
    double hz;  // the SCT restarts at match 0 (789 or 631 clocks): a period is one clock more
  } builds[] = {{"rctxprobe", 30e6 / 790}, {"rctxprobe215", 24e6 / 632}};
  for (const Build& build : builds) {
    const char* image = build.image;
    Transmitter tx(image);
    const auto six = tx.send(0);
    ASSERT_EQ(six.size(), 1u + 49) << image << ": a leader and 48 marks with a closing mark";
    EXPECT_NEAR(tx.meter->hz(), build.hz, 0.01) << image;
    EXPECT_NEAR(tx.meter->hz(), 38000, 38) << image << ": within 0.1 %";
    EXPECT_NEAR(tx.meter->duty(), 0.5, 0.002) << image;
    // A burst starts a period after the carrier does (the output is set at the first limit)
    // and ends when the sleep's interrupt stops it.
    EXPECT_NEAR(double(six[0].length()) / kTicksPerUs, 2700 - 26, 30) << image;
    EXPECT_NEAR(double(tx.meter->spaceBefore(1)) / kTicksPerUs, 1350 + 26, 30) << image;
    // 0x40 in byte 4: a 1-space after the second mark of that byte only.
    const uint8_t sent[6] = {0x55, 0x5A, 0xF1, 0x48, 0x40, 0xC5};
    std::vector<CarrierMeter::Burst> frame(tx.meter->bursts().begin(), tx.meter->bursts().begin() + 50);
    for (size_t i = 0; i < 48; ++i) {
      const bool one = (sent[i / 8] >> (7 - i % 8)) & 1;
      const double space = double(frame[i + 2].start - frame[i + 1].end) / kTicksPerUs;
      EXPECT_NEAR(space, (one ? 1000 : 336) + 26, 30) << image << " bit " << i;
      EXPECT_NEAR(double(frame[i + 1].length()) / kTicksPerUs, 333 - 26, 30) << image;
    }
    const auto top = tx.send(1);
    ASSERT_EQ(top.size(), 1u + 9) << image << ": 0x80";
    for (size_t i = 1; i < 9; ++i)
      EXPECT_NEAR(double(top[i + 1].start - top[i].end) / kTicksPerUs, (i == 1 ? 1000 : 336) + 26, 30) << image << " bit " << i;
    EXPECT_EQ(tx.send(2).size(), 2u) << image << ": no byte: the leader and the closing mark";
    const auto two = tx.send(3);
    ASSERT_EQ(two.size(), 2u * 10) << image << ": two frames of one byte";
    EXPECT_NEAR(double(two[10].start - two[9].end) / kTicksPerUs, 20000 + 26, 30) << image;
    EXPECT_NEAR(double(two[10].length()) / kTicksPerUs, 2700 - 26, 30) << image << ": the same leader";
    EXPECT_FALSE(tx.b.board->net("PIO0_3").level()) << image << ": the LED is dark after a send";
    // 0x80 with 0-spaces of no length: the marks after the first run together, and the send
    // returns.
    const auto zero = tx.send(4);
    EXPECT_EQ(tx.b.word("probeSent"), 5u) << image;
    EXPECT_EQ(zero.size(), 3u) << image << ": the leader, the first mark, then seven marks and the closing one as one";
  }
}

}  // namespace
}  // namespace lpcsim::testing
