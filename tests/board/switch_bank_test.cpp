// The switch bank's "closed" value as a person writes it: binary digits with switch s0 last,
// each change a press or a release of that contact; anything else is refused with its reason.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board/boardfile.h"
#include "board/quantity.h"
#include "board/session.h"
#include "parts/pushswitch.h"

namespace lpcsim {
namespace {

std::unique_ptr<Session> bench(const std::string& closed) {
  return std::make_unique<Session>(BoardFile::parse(R"(
[[chips]]
image = "tests/clockprobe"

[[parts]]
kind = "switch-bank"
name = "sw"
s0 = "PIO0_2"
s1 = "PIO0_3"
s2 = "PIO0_4"
bounces = 0
closed = ")" + closed + "\"\n",
                                                    "switches.toml"));
}

TEST(SwitchBank, ClosedIsABinaryNumberWithTheFirstSwitchLast) {
  struct Case {
    const char* closed;
    bool s0, s1, s2;
  };
  const Case cases[] = {{"0", false, false, false}, {"101", true, false, true}, {"010", false, true, false},
                        {"0110", false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closed);
    auto s = bench("000");
    s->powerOn();
    s->at(millis(1), std::string("sw.closed=") + c.closed);
    s->runFor(millis(2));
    auto& sw = s->part<PushSwitch>("sw");
    ASSERT_EQ(sw.contacts(), 3u) << "as many contacts as wired";
    EXPECT_EQ(sw.closed(0), c.s0);
    EXPECT_EQ(sw.closed(1), c.s1);
    EXPECT_EQ(sw.closed(2), c.s2);
    EXPECT_EQ(s->board().net("PIO0_2").level(), !c.s0) << "a closed switch pulls its pin low";
  }
}

TEST(SwitchBank, AValueThatIsNotBinaryDigitsIsRefused) {
  for (const char* bad : {"0102", "", "10000", "on"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(bench(bad), BoardError);
  }
}

}  // namespace
}  // namespace lpcsim
