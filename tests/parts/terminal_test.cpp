// The serial terminal: frames decoded from the line as a PC's UART reads them (mid-bit, at its
// own rate), the text and its lines, the bit time it measures, and keys sent at its pace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/net.h"
#include "base/scheduler.h"
#include "parts/terminal.h"

namespace lpcsim {
namespace {

constexpr Ticks kBit9600 = kTicksPerSecond / 9600;  // 25000 ticks

// Every change of a net with its time.
struct Edges {
  explicit Edges(Net& n) {
    n.onChange([this](Ticks w, bool l) { list.push_back({w, l}); });
  }
  struct E {
    Ticks when;
    bool level;
  };
  std::vector<E> list;
  std::vector<Ticks> falls() const {
    std::vector<Ticks> t;
    for (const E& e : list)
      if (!e.level) t.push_back(e.when);
    return t;
  }
  Ticks firstFallFrom(Ticks from) const {
    for (const E& e : list)
      if (!e.level && e.when >= from) return e.when;
    return kNever;
  }
  bool levelAt(Ticks t) const {
    bool l = true;
    for (const E& e : list)
      if (e.when <= t) l = e.level;
    return l;
  }
};

class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest() {
    line.setInitialLevel(true);
    wire.setInitialLevel(true);
    src = line.attach("sender");
    line.drive(src, Drive::high(), 0);
  }
  void run(Ticks until) { sched.runDue(until); }
  // Drives `line` by hand with one frame of the given levels, `bit` ticks per bit, from `at`.
  void drawFrame(const std::vector<bool>& levels, Ticks bit, Ticks at) {
    for (size_t i = 0; i < levels.size(); ++i)
      line.drive(src, levels[i] ? Drive::high() : Drive::low(), at + i * bit);
    line.drive(src, Drive::high(), at + levels.size() * bit);
  }

  Scheduler sched;
  Net line{"line"};  // what the terminal receives
  Net wire{"wire"};  // what it sends
  Net::DriverId src;
  Terminal term{"term", sched, line, wire};
};

TEST_F(TerminalTest, DecodesAFrameDrawnOnTheLineLsbFirst) {
  // 'A' = 0x41, 8N1: start, 1 0 0 0 0 0 1 0, stop.
  Ticks t0 = micros(100);
  drawFrame({false, true, false, false, false, false, false, true, false, true}, kBit9600, t0);
  run(t0 + 20 * kBit9600);
  ASSERT_EQ(term.received().size(), 1u);
  const Terminal::Char& c = term.received()[0];
  EXPECT_EQ(c.value, 0x41);
  EXPECT_FALSE(c.framingError);
  EXPECT_FALSE(c.parityError);
  EXPECT_EQ(c.start, t0);
  // Complete in the middle of the stop bit, not at its end.
  EXPECT_GT(c.when, t0 + 9 * kBit9600);
  EXPECT_LT(c.when, t0 + 10 * kBit9600);
  EXPECT_EQ(term.text(), "A");
}

TEST_F(TerminalTest, AShortGlitchIsNoStartBit) {
  Ticks t0 = micros(100);
  line.drive(src, Drive::low(), t0);
  line.drive(src, Drive::high(), t0 + kBit9600 / 5);
  run(t0 + 30 * kBit9600);
  EXPECT_TRUE(term.received().empty());
}

TEST_F(TerminalTest, AStopBitThatReadsLowIsAFramingError) {
  Ticks t0 = micros(10);
  // 0x7E with its stop bit low, then the line back high two bits later.
  drawFrame({false, false, true, true, true, true, true, true, false, false, false}, kBit9600, t0);
  run(t0 + 30 * kBit9600);
  ASSERT_GE(term.received().size(), 1u);
  EXPECT_EQ(term.received()[0].value, 0x7E);
  EXPECT_TRUE(term.received()[0].framingError);
  EXPECT_FALSE(term.received()[0].breakCondition);
}

TEST_F(TerminalTest, ABreakIsOneCharacterThenTheReceiverWaitsForTheLineToGoHigh) {
  Ticks t0 = micros(10);
  line.drive(src, Drive::low(), t0);
  line.drive(src, Drive::high(), t0 + 50 * kBit9600);  // five frames long
  drawFrame({false, true, false, false, false, false, true, false, false, true}, kBit9600, t0 + 52 * kBit9600);
  run(t0 + 80 * kBit9600);
  ASSERT_EQ(term.received().size(), 2u);
  EXPECT_TRUE(term.received()[0].breakCondition);
  EXPECT_EQ(term.received()[1].value, 0x21);
  EXPECT_FALSE(term.received()[1].framingError);
}

// A second terminal as the sender, joined to the first by `line`.
class TerminalPair : public TerminalTest {
 protected:
  TerminalPair() { line.drive(src, Drive::off(), 0); }
  Net back{"back"};
  Terminal sender{"sender", sched, back, line};
};

TEST_F(TerminalPair, EveryFormatGoesThroughAtTheSameSettings) {
  struct Case {
    const char* name;
    Terminal::Format f;
    std::vector<uint16_t> values;
  };
  using P = Terminal::Parity;
  const Case cases[] = {
      {"8N1 at 9600", {9600, 8, P::None, 1}, {0x00, 0x55, 0xA5, 0xFF, 0x80}},
      {"7E1", {9600, 7, P::Even, 1}, {0x00, 0x01, 0x03, 0x7F, 0x41}},
      {"8O2", {19200, 8, P::Odd, 2}, {0x00, 0x01, 0xFE, 0xC3}},
      {"9N1", {115200, 9, P::None, 1}, {0x1FF, 0x100, 0x0A5, 0x000}},
      {"5N2 at 300", {300, 5, P::None, 2}, {0x15, 0x0A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    term.clearReceived();
    term.setFormat(c.f);
    Ticks t = sender.sendDone() + millis(1);
    for (uint16_t v : c.values) sender.sendFrame({v, c.f}, t);
    run(sender.sendDone() + millis(5));
    ASSERT_EQ(term.received().size(), c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(term.received()[i].value, c.values[i]) << "character " << i;
      EXPECT_FALSE(term.received()[i].framingError) << "character " << i;
      EXPECT_FALSE(term.received()[i].parityError) << "character " << i;
    }
  }
}

TEST_F(TerminalPair, BadFramesAreReportedAsSuch) {
  Terminal::Format f{9600, 8, Terminal::Parity::Even, 1};
  term.setFormat(f);
  Ticks t = millis(1);
  sender.sendFrame({0x31, f, false, true}, t);                   // parity bit inverted
  sender.sendFrame({0x32, f, true, false}, sender.sendDone() + millis(1));  // stop bit low
  sender.sendFrame({0x33, f}, sender.sendDone() + millis(1));
  run(sender.sendDone() + millis(5));
  // The low stop bit is taken for the next start bit, so the idle line after it reads as a
  // character of all ones (with a parity bit of 1: wrong for even parity) before the real
  // next one, as at a 16550.
  ASSERT_EQ(term.received().size(), 4u);
  EXPECT_TRUE(term.received()[0].parityError);
  EXPECT_FALSE(term.received()[0].framingError);
  EXPECT_EQ(term.received()[1].value, 0x32);
  EXPECT_TRUE(term.received()[1].framingError);
  EXPECT_EQ(term.received()[2].value, 0xFF);
  EXPECT_TRUE(term.received()[2].parityError);
  EXPECT_EQ(term.received()[3].value, 0x33);
  EXPECT_FALSE(term.received()[3].framingError || term.received()[3].parityError);
  EXPECT_EQ(term.parityErrors(), 2u);
  EXPECT_EQ(term.framingErrors(), 1u);
  EXPECT_EQ(term.text(), std::string("\0\0\0" "3", 4)) << "characters with errors read as NUL";
}

TEST_F(TerminalPair, ASenderFivePercentOffShowsAsGarbageTwoPercentDoesNot) {
  const std::string text = "The quick brown fox jumps over the lazy dog 0123456789";
  struct Case {
    double factor;
    bool clean;
  };
  // A sender 5 % fast ends its stop bit at 9.52 of the terminal's bits, before the terminal's
  // samples at 9.5 + the start-detection delay are all in; a slow one fails only beyond 5.6 %
  // (its stop bit begins at 9 of its bits, which must stay before 9.5 of the terminal's).
  for (Case c : {Case{1.02, true}, Case{0.98, true}, Case{1.05, false}, Case{0.92, false}}) {
    SCOPED_TRACE(c.factor);
    term.clearReceived();
    // The sender types at its own (wrong) rate, back to back, as a mis-set terminal would.
    Terminal::Format wrong{static_cast<uint32_t>(9600 * c.factor), 8, Terminal::Parity::None, 1};
    Ticks t = sender.sendDone() + millis(2);
    for (char ch : text) sender.sendFrame({static_cast<uint8_t>(ch), wrong}, t);
    run(sender.sendDone() + millis(5));
    if (c.clean) {
      EXPECT_EQ(term.text(), text);
      EXPECT_EQ(term.framingErrors(), 0u);
    } else {
      EXPECT_NE(term.text(), text);
      EXPECT_GT(term.framingErrors(), 0u);
    }
    // Whatever it made of the text, the terminal measures the rate the sender really used.
    EXPECT_NEAR(term.measuredBaud(), 9600 * c.factor, 9600 * c.factor * 0.002);
  }
}

TEST_F(TerminalPair, BitTimeIsMeasuredFromTheEdgesWithinOnePercent) {
  // A chip at 9615 baud (12 MHz / 16 / 78) as the terminal sees it.
  Terminal::Format f{9615, 8, Terminal::Parity::None, 1};
  Ticks t = millis(1);
  for (uint8_t v : {0x0F, 0x33, 0x00, 0x81}) sender.sendFrame({v, f}, t);  // runs of 1, 2, 4 and 9 bits
  run(sender.sendDone() + millis(2));
  EXPECT_EQ(term.text(), std::string("\x0F\x33\x00\x81", 4));
  EXPECT_NEAR(term.bitTicks(), double(kTicksPerSecond) / 9615, 1.0);
  EXPECT_NEAR(term.measuredBaud(), 9615.0, 9615 * 0.01);
  EXPECT_NEAR(double(term.shortestRun()), double(kTicksPerSecond) / 9615, 1.0);
}

TEST_F(TerminalPair, KeysGoOutBackToBackAtTheTerminalsPace) {
  Edges wireEdges(line);
  Ticks t0 = millis(3);
  sender.send("ab", t0);
  sender.send("c", t0);  // queued behind the first two
  run(t0 + millis(10));
  EXPECT_EQ(wireEdges.falls().front(), t0);
  // Start bits one frame (10 bits) apart, and each frame's bits as sent.
  std::vector<Ticks> starts;
  for (int i = 0; i < 3; ++i) starts.push_back(t0 + i * 10 * kBit9600);
  for (size_t i = 0; i < 3; ++i) {
    uint8_t v = static_cast<uint8_t>("abc"[i]);
    EXPECT_FALSE(wireEdges.levelAt(starts[i] + kBit9600 / 2)) << "start bit of " << i;
    for (unsigned b = 0; b < 8; ++b)
      EXPECT_EQ(wireEdges.levelAt(starts[i] + (b + 1) * kBit9600 + kBit9600 / 2), ((v >> b) & 1) != 0)
          << "bit " << b << " of " << i;
    EXPECT_TRUE(wireEdges.levelAt(starts[i] + 9 * kBit9600 + kBit9600 / 2)) << "stop bit of " << i;
  }
  EXPECT_EQ(sender.sendDone(), t0 + 30 * kBit9600);
  EXPECT_EQ(term.text(), "abc");
  EXPECT_FALSE(sender.sending());
}

TEST_F(TerminalPair, KeysSpacedInTimeStartAtTheirInterval) {
  Edges wireEdges(line);
  Ticks t0 = millis(20);
  sender.send("xyz", t0, millis(100));
  run(t0 + millis(400));
  for (int i = 0; i < 3; ++i) {
    Ticks start = t0 + i * millis(100);
    EXPECT_EQ(wireEdges.firstFallFrom(start - millis(10)), start) << "key " << i;
  }
  EXPECT_EQ(term.text(), "xyz");
}

TEST_F(TerminalPair, NoiseForcesTheLineForAMomentOverWhatIsBeingSent) {
  struct Case {
    const char* name;
    double from, bits;  // where the noise starts (in bits from the first start bit) and its length
    bool level;
    std::string text;  // what the receiver reads (NUL for a character with an error)
    bool exact;        // the whole text, or how it begins (garbage follows)
    unsigned framingErrors;
  };
  // "ab": a = 0x61 (bits 1 0 0 0 0 1 1 0 from bit 1), b = 0x62 from bit 10 on.
  const Case cases[] = {
      {"a high bit 2 inside a", 1.9, 1.2, true, "cb", true, 0},
      {"a low bit 7 inside a", 6.9, 1.2, false, "!b", true, 0},
      {"the line idle but for a spike shorter than half a bit, before a", -2.0, 0.3, false, "ab", true, 0},
      // A low stop bit is taken for the next start bit: what follows is out of step.
      {"a's stop bit low", 9.1, 0.8, false, std::string("\0", 1), false, 1},
      // No start bit: b's bits are read from its first low data bit on.
      {"b's start bit high", 10.0, 1.0, true, "a", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    term.clearReceived();
    Edges wireEdges(line);
    const Ticks t0 = sender.sendDone() + millis(5);
    sender.send("ab", t0);
    const Ticks done = sender.sendDone();
    sender.noise(t0 + Ticks(c.from * kBit9600), Ticks(c.bits * kBit9600), c.level);
    run(done + millis(5));
    if (c.exact) {
      EXPECT_EQ(term.text(), c.text);
      EXPECT_EQ(term.framingErrors(), c.framingErrors);
    } else {
      EXPECT_EQ(term.text().substr(0, c.text.size()), c.text);
      EXPECT_NE(term.text(), "ab");
      EXPECT_GE(term.framingErrors(), c.framingErrors);
    }
    // Over when it is over: the rest of the frames as planned, the line idle high at the end.
    EXPECT_EQ(sender.sendDone(), done);
    EXPECT_TRUE(wireEdges.levelAt(done));
    EXPECT_TRUE(wireEdges.levelAt(t0 + 19 * kBit9600 + kBit9600 / 2)) << "b's stop bit";
  }
}

TEST_F(TerminalPair, TheObserverGetsEachLineAsItCompletes) {
  std::vector<std::pair<Ticks, std::string>> told;
  term.setObserver([&](Ticks when, const std::string& what) { told.push_back({when, what}); });
  sender.send("Formatting examples.\r\n-123456\r\n\x01", millis(1));
  run(sender.sendDone() + millis(2));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].second, "shows \"Formatting examples.\"");
  EXPECT_EQ(told[1].second, "shows \"-123456\"");
  EXPECT_EQ(told[0].first, term.received()[21].when) << "told when the line feed arrived";
  EXPECT_EQ(term.currentLine(), "\x01");
}

TEST_F(TerminalPair, ALongRunKeepsTheLatestCharactersAndCountsThemAllAndTheirErrors) {
  // One character with a wrong parity bit, then far more than the terminal keeps, with no line
  // feed at all: at 1 Mbaud, so the run is short.
  const Terminal::Format f{1'000'000, 8, Terminal::Parity::Even, 1};
  term.setFormat(f);
  sender.setFormat(f);
  std::vector<std::string> told;
  term.setObserver([&](Ticks, const std::string& what) { told.push_back(what); });
  sender.sendFrame({0x31, f, false, true}, micros(10));
  std::string sent;
  for (size_t i = 0; i < Terminal::kKept + 7000; ++i) sent += static_cast<char>('a' + i % 26);
  sender.send(sent, sender.sendDone() + micros(10));
  run(sender.sendDone() + millis(1));

  const uint64_t total = 1 + sent.size();
  EXPECT_EQ(term.receivedCount(), total);
  EXPECT_EQ(term.parityErrors(), 1u) << "the forgotten character's error still counts";
  EXPECT_EQ(term.framingErrors(), 0u);
  ASSERT_GE(term.received().size(), Terminal::kKept / 2);
  ASSERT_LE(term.received().size(), Terminal::kKept);
  EXPECT_EQ(term.forgottenCount() + term.received().size(), total);
  EXPECT_EQ(term.text(), sent.substr(sent.size() - term.received().size())) << "the latest, in order";
  // The endless line is shown in pieces of kLineKept, the rest waits for its end.
  ASSERT_EQ(told.size(), total / Terminal::kLineKept);
  EXPECT_EQ(told[0], "shows \"\\x00" + sent.substr(0, Terminal::kLineKept - 1) + "\"");
  EXPECT_EQ(told[1], "shows \"" + sent.substr(Terminal::kLineKept - 1, Terminal::kLineKept) + "\"");
  EXPECT_EQ(term.currentLine(), sent.substr(sent.size() - total % Terminal::kLineKept));

  term.clearReceived();
  EXPECT_EQ(term.receivedCount(), 0u);
  EXPECT_EQ(term.parityErrors(), 0u);
}

}  // namespace
}  // namespace lpcsim
