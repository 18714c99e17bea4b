// throbmeter on its board (a pulse sensor into PIO0_0, the buzzer on PIO0_3, the terminal on
// TXD): one console line "Beat: <rate>" per beat and a 50 ms click with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "images/image_board.h"
#include "images/stack_log.h"
#include "parts/buzzer.h"
#include "parts/pulsesensor.h"
#include "parts/terminal.h"

namespace lpcsim::testing {
namespace {

// The lines of `text` (each ended by CR LF); what follows the last CR LF is dropped.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
    out.push_back(text.substr(from, at - from));
    from = at + 2;
  }
  return out;
}

struct ThrobMeter {
  explicit ThrobMeter(double bpm)
      : b(imagePath("throbmeter")),
        pulse(b.part<PulseSensor>("pulse")),
        buzzer(b.part<Buzzer>("buzzer")),
        terminal(b.part<Terminal>("terminal")) {
    b.board->net("PIO0_2").onChange([this](Ticks when, bool high) {
      if (high) comparatorRises.push_back(when);
    });
    pulse.setRate(bpm, 0);
    b.boot();
  }
  ImageBoard b;
  PulseSensor& pulse;
  Buzzer& buzzer;
  Terminal& terminal;
  std::vector<Ticks> comparatorRises;  // ACMP_O on PIO0_2
  // The rate the firmware makes of the comparator's period ending at edge i.
  std::string lineFor(size_t i) const {
    const uint64_t clocks = (comparatorRises.at(i) - comparatorRises.at(i - 1)) / 8;
    return "Beat: " + std::to_string(30'000'000ull * 60 / clocks);
  }
};

TEST(ThrobMeter, SixtyBeatsPerMinutePrintBeat60OnceABeat) {
  ThrobMeter m(60);
  m.b.runUntil(seconds(4) + millis(500));
  const std::string text = m.terminal.text();
  const std::vector<std::string> got = lines(text);
  ASSERT_EQ(got.size(), 5u) << text;
  // The first beat is timed from the counter's start, a fraction of a beat before it.
  ASSERT_EQ(got[0].substr(0, 6), "Beat: ");
  EXPECT_GT(std::stoi(got[0].substr(6)), 300);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], "Beat: 60");
  EXPECT_EQ(text.substr(text.size() - 10), std::string("Beat: 60\r\n")) << "exactly these bytes, nothing more";
  EXPECT_EQ(m.terminal.framingErrors(), 0u);
  EXPECT_EQ(int32_t(m.b.word("beat")), -1) << "printed, nothing new";

  // Each line goes out right after its beat's click began; every click lasts 50 ms.
  ASSERT_EQ(m.buzzer.clicks().size(), 5u);
  const std::vector<Terminal::Char>& chars = m.terminal.received();
  for (size_t i = 0; i < 5; ++i) {
    const Buzzer::Click& c = m.buzzer.clicks()[i];
    EXPECT_GE(c.length, millis(50));
    EXPECT_LT(c.length, millis(50) + micros(30));
    if (i > 0) EXPECT_NEAR(double(c.start - m.buzzer.clicks()[i - 1].start), double(seconds(1)), double(micros(2)));
  }
  // The 'B' of the second line starts within a character time of the second click.
  size_t second = text.find("\r\n") + 2;
  ASSERT_LT(second, chars.size());
  EXPECT_GT(chars[second].start, m.buzzer.clicks()[1].start);
  EXPECT_LT(chars[second].start - m.buzzer.clicks()[1].start, millis(2));
  EXPECT_TRUE(m.b.faults.empty());
  logStackDepth(m.b, "throbmeter");
}

TEST(ThrobMeter, EachRatePrintsAsItsWholeBeatsPerMinute) {
  struct Case {
    double bpm;
    const char* line;
  };
  for (const Case& c : {Case{300, "Beat: 300"}, Case{72, "Beat: 72"}, Case{45, "Beat: 45"}, Case{100, "Beat: 100"},
                        Case{240, "Beat: 240"}}) {
    SCOPED_TRACE(c.line);
    ThrobMeter m(c.bpm);
    m.b.runUntil(4 * PulseSensor::periodOf(c.bpm) + PulseSensor::periodOf(c.bpm) / 2);
    const std::vector<std::string> got = lines(m.terminal.text());
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], c.line);
    EXPECT_EQ(m.buzzer.clicks().size(), 5u);
  }
}

TEST(ThrobMeter, ARateChangeShowsFromTheBeatAfterIt) {
  ThrobMeter m(60);
  m.b.runUntil(millis(2500));
  m.pulse.setRate(120, m.b.board->now());
  m.b.runUntil(millis(5200));
  const std::vector<std::string> got = lines(m.terminal.text());
  // Beats at 0, 1, 2 s (60 per minute), then 3, 3.5, 4, 4.5, 5 s; the beat at 3 s crosses the
  // threshold earlier in its faster wave, so its period reads a little short of one second.
  ASSERT_EQ(got.size(), 8u) << m.terminal.text();
  EXPECT_EQ(got[1], "Beat: 60");
  EXPECT_EQ(got[2], "Beat: 60");
  ASSERT_EQ(m.comparatorRises.size(), 8u);
  EXPECT_LT(m.comparatorRises[3] - m.comparatorRises[2], seconds(1) - millis(20));
  EXPECT_EQ(got[3], m.lineFor(3));
  EXPECT_NE(got[3], "Beat: 60");
  for (size_t i = 4; i < got.size(); ++i) EXPECT_EQ(got[i], "Beat: 120");
}

TEST(ThrobMeter, WithoutAPulseNothingIsPrintedAndTheBuzzerStaysSilent) {
  ThrobMeter m(0);
  m.b.runUntil(seconds(3));
  EXPECT_TRUE(m.terminal.received().empty());
  EXPECT_TRUE(m.buzzer.clicks().empty());
  EXPECT_EQ(int32_t(m.b.word("beat")), -1);
  // A pulse that starts later: its first beat is timed from the counter start, 3 s before.
  m.pulse.setRate(60, m.b.board->now());
  m.b.runUntil(seconds(5) + millis(500));
  const std::vector<std::string> got = lines(m.terminal.text());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "Beat: 19") << "60 x 30,000,000 / (about 3.09 s of clocks)";
  EXPECT_EQ(got[1], "Beat: 60");
  EXPECT_EQ(got[2], "Beat: 60");
}

TEST(ThrobMeter, ABeatMoreThanTwoToThe32ClocksAfterTheLastReadsTooHigh) {
  // No beat for 150 s: the counter has wrapped once (2^32 clocks are 143.2 s), so the first
  // period reads as 150 s of clocks less 2^32, about 6.9 s: 8 beats per minute, not 0.
  ThrobMeter m(0);
  m.b.runUntil(seconds(150));
  m.pulse.setRate(60, m.b.board->now());
  m.b.runUntil(seconds(152) + millis(500));
  const std::vector<std::string> got = lines(m.terminal.text());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "Beat: 8");
  EXPECT_EQ(got[1], "Beat: 60");
  EXPECT_EQ(got[2], "Beat: 60");
}

TEST(ThrobMeter, TheBoardTakesTheRateAndAmplitudeItsSettingsGive) {
  ImageBoard b(imagePath("throbmeter"), "", {"bpm=90bpm", "amplitude=0.6V"});
  PulseSensor& pulse = b.part<PulseSensor>("pulse");
  EXPECT_DOUBLE_EQ(pulse.rate(), 90);
  b.runUntil(millis(120));
  EXPECT_NEAR(pulse.volts(), 1.65 + 0.6 * PulseSensor::shape(double(millis(120)) / double(PulseSensor::periodOf(90))),
              0.001);
  for (const char* bad : {"amplitude=2V", "bpm=-3", "bpm=fast"})
    EXPECT_THROW(ImageBoard(imagePath("throbnode"), "", {bad}), BoardError) << bad;
}

}  // namespace
}  // namespace lpcsim::testing
