// The live board behind the web page: the pins' trace, the page's commands checked as the
// command line checks its options, the state a page is sent, and the boxes between the run's
// thread and the server's.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "board/boards.h"
#include "board/session.h"
#include "parts/aqm0802a.h"
#include "web/live.h"

namespace {

using namespace lpcsim;

std::string levels(PinTrace& t, Ticks now, size_t from, size_t n) {
  std::string out;
  const auto steps = t.steps(0, now);
  for (size_t k = from; k < from + n; ++k) {
    const PinTrace::Step& s = steps.at(k);
    out += s.changes == 0 ? (s.startLevel ? '1' : '0') : s.changes == 1 ? (s.startLevel ? 'f' : 'r') : 'b';
  }
  return out;
}

TEST(PinTrace, StepsShowLevelsSingleEdgesAndBusyStretchesWithTheirCountAndTimeHigh) {
  Net net("PIO0_2");
  const Net::DriverId d = net.attach("test");
  net.drive(d, Drive::low(), 0);
  PinTrace trace;
  trace.watch(net, "PIO0_2");
  const Ticks step = PinTrace::kStep;
  net.drive(d, Drive::high(), 3 * step + step / 2);   // a rise in step 3
  net.drive(d, Drive::low(), 6 * step + step / 4);    // a fall in step 6, a quarter in
  // Step 8: 10 changes, high for 1/8 of a step each time (5 pulses).
  for (int i = 0; i < 5; ++i) {
    net.drive(d, Drive::high(), 8 * step + Ticks(i) * step / 5);
    net.drive(d, Drive::low(), 8 * step + Ticks(i) * step / 5 + step / 8);
  }
  const Ticks now = 10 * step + 1;
  const auto steps = trace.steps(0, now);
  ASSERT_EQ(steps.size(), 11u);  // steps 0 to 10 since time 0
  EXPECT_EQ(levels(trace, now, 0, 11), "000r11f0b00");
  EXPECT_EQ(steps[3].high, step / 2);
  EXPECT_EQ(steps[4].high, step);
  EXPECT_EQ(steps[6].high, step / 4);
  EXPECT_EQ(steps[8].changes, 10u);
  EXPECT_EQ(steps[8].high, 5 * (step / 8));
}

TEST(PinTrace, KeepsOnlyItsLastStepsHoweverLongTheRun) {
  Net net("PIO0_0");
  const Net::DriverId d = net.attach("test");
  net.drive(d, Drive::low(), 0);
  PinTrace trace;
  trace.watch(net, "PIO0_0");
  const Ticks step = PinTrace::kStep;
  net.drive(d, Drive::high(), 100 * step);
  // Long after: a steady high the whole window, then one fall in the step that holds `now`.
  const Ticks later = 10'000 * step;
  net.drive(d, Drive::low(), later + step / 2);
  const auto steps = trace.steps(0, later + step / 2 + 1);
  ASSERT_EQ(steps.size(), PinTrace::kSteps);
  for (size_t k = 0; k + 1 < steps.size(); ++k) ASSERT_EQ(steps[k].high, step) << k;
  EXPECT_EQ(steps.back().changes, 1u);
  EXPECT_TRUE(steps.back().startLevel);
}

TEST(PinTrace, StretchRunInClosedFormSpreadsItsChangesAndTimeHighOverItsSteps) {
  Net net("PIO0_4");
  const Net::DriverId d = net.attach("test");
  net.drive(d, Drive::low(), 0);
  PinTrace trace;
  trace.watch(net, "PIO0_4");
  const Ticks step = PinTrace::kStep;
  Net::Stretch s;
  s.changes = 400;  // 200 pulses over 2 steps, high half the time
  s.first = 2 * step;
  s.last = 4 * step - 1;
  s.high = (s.last - s.first) / 2;
  s.level = false;
  net.skipped(s);
  const auto steps = trace.steps(0, 5 * step);
  uint64_t changes = 0;
  Ticks high = 0;
  for (const auto& st : steps) changes += st.changes, high += st.high;
  EXPECT_EQ(changes, 400u);
  EXPECT_EQ(high, s.high);
  EXPECT_EQ(steps[2].changes, 200u);
  EXPECT_EQ(steps[3].changes, 200u);
  EXPECT_EQ(steps[4].changes, 0u);
  EXPECT_FALSE(steps[4].startLevel);
}

TEST(Json, StringsEscapeQuotesAndControlsAndKeepOnlyWellFormedUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"say \"hi\" \\ now", "\"say \\\"hi\\\" \\\\ now\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
      {"\x7F", "\"\\u007f\""},
      {"\xC2\xB5s", "\"\xC2\xB5s\""},                   // µs kept
      {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},             // € kept
      {"\xF0\x9F\x99\x82", "\"\xF0\x9F\x99\x82\""},     // a four-byte character kept
      {"\xFF", "\"\\ufffd\""},                          // never UTF-8
      {"\xC3", "\"\\ufffd\""},                          // cut short at the end
      {"\xE2\x82x", "\"\\ufffd\\ufffdx\""},             // cut short inside
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},               // an overlong form
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(jsonString(in), out) << in;
}

TEST(Snapshots, KeepOnlyTheLatestAndWakeTheirReaders) {
  Snapshots box;
  uint64_t n = 0;
  EXPECT_EQ(*box.latest(&n), "");
  for (int i = 0; i < 1000; ++i) box.publish("state " + std::to_string(i));
  EXPECT_EQ(*box.latest(&n), "state 999");
  EXPECT_EQ(n, 1000u);
  uint64_t seen = 0;
  EXPECT_EQ(*box.waitNewer(seen, std::chrono::milliseconds(0)), "state 999");
  EXPECT_EQ(seen, 1000u);
  // A reader waiting for a newer one gets it when it comes, and is let go when the box closes.
  auto reader = std::async(std::launch::async, [&box, seen]() mutable {
    auto s = box.waitNewer(seen, std::chrono::hours(1));
    return *s;
  });
  box.publish("state 1000");
  EXPECT_EQ(reader.get(), "state 1000");
  auto closing = std::async(std::launch::async, [&box] {
    uint64_t s = 1001;
    box.waitNewer(s, std::chrono::hours(1));
    return box.closed();
  });
  box.close();
  EXPECT_TRUE(closing.get());
}

TEST(CommandQueue, RefusesMoreThanItsBoundAndHandsThemOverInOrder) {
  CommandQueue q;
  for (size_t i = 0; i < CommandQueue::kMost; ++i) ASSERT_TRUE(q.push({"set x=" + std::to_string(i), nullptr}));
  EXPECT_FALSE(q.push({"one too many", nullptr}));
  auto taken = q.take();
  ASSERT_EQ(taken.size(), CommandQueue::kMost);
  EXPECT_EQ(taken.front().text, "set x=0");
  EXPECT_EQ(taken.back().text, "set x=" + std::to_string(CommandQueue::kMost - 1));
  EXPECT_TRUE(q.take().empty());
  EXPECT_TRUE(q.push({"again", nullptr}));
}

struct Controlled {
  std::vector<std::string> calls;
  LiveBoard::RunControl control() {
    LiveBoard::RunControl c;
    c.pause = [this](bool p) { calls.push_back(p ? "pause" : "run"); };
    c.pace = [this](double x) { calls.push_back("pace " + std::to_string(x)); };
    return c;
  }
};

TEST(LiveBoard, CommandsAreCheckedAsTheCommandLineChecksThem) {
  Session s(BoardFile::load(boardFile("sonarpanel")));
  Controlled run;
  LiveBoard live(s, run.control(), 1.0);
  s.powerOn();
  // (command, the answer: "" when done, else the error as the page shows it)
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"set distance=500mm", ""},
      {"set distance=-5mm", "distance=-5mm: distance: -5mm is outside 0mm..1km"},
      {"set distance=5parsec", "distance=5parsec: distance: '5parsec' is not in mm"},
      {"set unplug=node", ""},
      {"set plug=node", ""},
      {"set", "set needs NAME=VALUE or ACTION=PART"},
      {"pause", ""},
      {"pause now", "pause takes nothing after it"},
      {"run", ""},
      {"pace 10", ""},
      {"pace 0", ""},
      {"pace -1", "pace '-1': give 0 (as fast as it goes) or a factor of real time up to 1000 (1, 10)"},
      {"pace nan", "pace 'nan': give 0 (as fast as it goes) or a factor of real time up to 1000 (1, 10)"},
      {"pace 1e9", "pace '1e9': give 0 (as fast as it goes) or a factor of real time up to 1000 (1, 10)"},
      {"set reset=node", ""},
      {"set reset=toaster", "reset=toaster: board 'sonarpanel' has no setting 'reset' (it takes distance; any part's parameter as "
                               "PART.PARAMETER=VALUE; actions as ACTION=PART)"},
      {"keys hello", "board 'sonarpanel' has no terminal to type on"},
      {"launch rockets", "unknown command 'launch' (set, keys, pause, run, pace)"},
      {"set distance=1m\nset x", "distance=1m\\nset x: distance: '1m\\nset x' is not in mm"},
  };
  for (const auto& [command, answer] : cases) EXPECT_EQ(live.apply(command), answer) << command;
  // The bus's last transactions, heard from the bus itself (no lines were printed here): the
  // panel reads the node's distance.
  s.runUntil(seconds(2));
  const std::string state = live.state();
  const size_t buses = state.find("\"buses\":");
  ASSERT_NE(buses, std::string::npos);
  EXPECT_NE(state.find("\"S 29+R A ", buses), std::string::npos) << state;
  EXPECT_EQ(run.calls, (std::vector<std::string>{"pause", "run", "pace 10.000000", "pace 0.000000"}));
  // The errors are those of the command line's own check of the same text.
  try {
    s.at(0, "distance=-5mm");
    FAIL() << "accepted";
  } catch (const BoardError& e) {
    EXPECT_EQ(std::string("distance=-5mm: ") + e.what(), live.apply("set distance=-5mm"));
  }
}

TEST(LiveBoard, AnswersTheQueuedCommandsAtItsNextSliceAndPublishesTheState) {
  Session s(BoardFile::load(boardFile("blinkdelay")));
  Controlled run;
  LiveBoard live(s, run.control(), 1.0);
  s.observe([&live](Ticks when, const std::string& text) { live.heard(when, text); });
  s.powerOn();
  auto good = std::make_shared<std::promise<std::string>>();
  auto bad = std::make_shared<std::promise<std::string>>();
  auto goodAnswer = good->get_future(), badAnswer = bad->get_future();
  ASSERT_TRUE(live.commands().push({"pause", good}));
  ASSERT_TRUE(live.commands().push({"set led.colour=green", bad}));
  s.runUntil(millis(250));
  live.slice();
  EXPECT_EQ(goodAnswer.get(), "");
  EXPECT_NE(badAnswer.get(), "");
  uint64_t n = 0;
  const std::string state = *live.snapshots().latest(&n);
  EXPECT_EQ(n, 1u);
  // The LED lit (at 250 ms of blinkdelay's 500 ms on, 500 ms off), the pin high, the error told.
  EXPECT_NE(state.find("\"parts\":[{\"last\":\"lit\",\"lit\":true}]"), std::string::npos) << state;
  EXPECT_NE(state.find("\"paused\":true"), std::string::npos);
  EXPECT_NE(state.find("\"errorCount\":1"), std::string::npos);
  EXPECT_NE(state.find("{\"level\":1,\"volts\":3.3,\"fn\":\"GPIO\"}"), std::string::npos);
  s.runUntil(millis(750));
  const std::string later = live.state();
  EXPECT_NE(later.find("\"parts\":[{\"last\":\"dark\",\"lit\":false}]"), std::string::npos) << later;
  EXPECT_NE(later.find("\"time\":\"750ms\""), std::string::npos) << later;
  // The reset button's command: the chip starts again in its boot ROM, and the LED with it.
  EXPECT_EQ(live.apply("set reset=lpc810"), "");
  s.runUntil(millis(760));
  const std::string reset = live.state();
  const size_t told = reset.find("\"reset lpc810\"]");
  ASSERT_NE(told, std::string::npos) << reset;
  const size_t dark = reset.find("\"led: dark\"]", told), lit = reset.find("\"led: lit\"]", told);
  EXPECT_NE(dark, std::string::npos) << reset;  // the pin let go at the reset, set up again by the image
  EXPECT_NE(lit, std::string::npos) << reset;
  EXPECT_LT(dark, lit);
}

// The LCD's picture on the page, decoded from its palette and runs, is --lcd-png's pixel for pixel.
TEST(LiveBoard, TheLcdPictureIsThePixelsOfTheLcdPng) {
  Session s(BoardFile::load(boardFile("paneldemo")));
  LiveBoard live(s, {}, 1.0);
  s.powerOn();
  s.runUntil(seconds(1));
  const Aqm0802a& lcd = s.part<Aqm0802a>("lcd");
  ASSERT_NE(lcd.line(0), std::string(8, ' '));
  const std::string state = live.state();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(state, m, std::regex("\"width\":(\\d+),\"height\":(\\d+),\"palette\":\\[([^\\]]*)\\],\"runs\":\"([^\"]*)\"")));
  const unsigned w = std::stoul(m[1]), h = std::stoul(m[2]);
  ASSERT_EQ(w, Aqm0802a::pictureWidth());
  ASSERT_EQ(h, Aqm0802a::pictureHeight());
  std::vector<uint32_t> palette;
  const std::string p = m[3];
  const std::regex colour("#([0-9a-f]{6})"), run("(\\d+)(?:\\*(\\d+))?");
  for (auto it = std::sregex_iterator(p.begin(), p.end(), colour); it != std::sregex_iterator(); ++it)
    palette.push_back(static_cast<uint32_t>(std::stoul((*it)[1], nullptr, 16)));
  ASSERT_GE(palette.size(), 2u);
  std::vector<uint32_t> pixels;
  const std::string runs = m[4];
  for (auto it = std::sregex_iterator(runs.begin(), runs.end(), run); it != std::sregex_iterator(); ++it) {
    const size_t n = (*it)[2].matched ? std::stoul((*it)[2]) : 1;
    pixels.insert(pixels.end(), n, palette.at(std::stoul((*it)[1])));
  }
  ASSERT_EQ(pixels.size(), size_t{w} * h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) ASSERT_EQ(pixels[y * w + x], lcd.pixel(x, y)) << x << "," << y;
}

}  // namespace
