// The push switch: what its contacts put on their nets when a finger presses and lets go, with
// the chatter of a real contact after every make and break, its pull resistor and active
// level, independent contacts, and presses that come faster than the chatter dies down.
#include <gtest/gtest.h>

#include <vector>

#include "base/net.h"
#include "base/scheduler.h"
#include "parts/pushswitch.h"

namespace lpcsim {
namespace {

struct Edge {
  Ticks when;
  bool high;
};

struct Probe {
  explicit Probe(Net& n) {
    n.onChange([this](Ticks when, bool level) { edges.push_back({when, level}); });
  }
  size_t count(bool high, Ticks from = 0, Ticks to = kNever) const {
    size_t n = 0;
    for (const Edge& e : edges) n += e.high == high && e.when >= from && e.when < to;
    return n;
  }
  std::vector<Edge> edges;
};

TEST(PushSwitch, EachMakeAndBreakChattersForItsBounceTimeThenRests) {
  struct Case {
    unsigned bounces;
    Ticks bounce;
  };
  for (const Case& k : {Case{0, micros(1500)}, Case{1, micros(500)}, Case{3, micros(1500)}, Case{6, millis(5)}}) {
    SCOPED_TRACE(k.bounces);
    Scheduler sched;
    Net pin("PIO0_5");
    Probe probe(pin);
    PushSwitch::Params p;
    p.pullOhms = 10'000;
    p.bounces = k.bounces;
    p.bounce = k.bounce;
    PushSwitch sw("switch", pin, sched, p);
    ASSERT_TRUE(pin.level()) << "the pull-up holds an open contact high";
    probe.edges.clear();

    sw.push(millis(10), 0, millis(100));
    sched.runDue(millis(10) - 1);
    EXPECT_TRUE(probe.edges.empty());
    sched.runDue(millis(200));

    // Make: the first fall at the press, then one more fall per bounce, all within the bounce
    // time, and the contact closed (low) from its end until the release.
    const Ticks make = millis(10), brk = millis(110);
    EXPECT_EQ(probe.count(false, make, make + k.bounce + 1), k.bounces + 1);
    EXPECT_EQ(probe.count(true, make, make + k.bounce + 1), k.bounces);
    EXPECT_EQ(probe.count(false, make + k.bounce + 1, brk), 0u);
    EXPECT_EQ(probe.count(true, make + k.bounce + 1, brk), 0u);
    ASSERT_FALSE(probe.edges.empty());
    EXPECT_EQ(probe.edges.front().when, make);
    // Break: the mirror image, ending high.
    EXPECT_EQ(probe.count(true, brk, brk + k.bounce + 1), k.bounces + 1);
    EXPECT_EQ(probe.count(false, brk, brk + k.bounce + 1), k.bounces);
    EXPECT_TRUE(probe.edges.back().high);
    EXPECT_LE(probe.edges.back().when, brk + k.bounce);
    EXPECT_TRUE(pin.level());
    EXPECT_EQ(sw.presses(), 1u);
    EXPECT_FALSE(sw.pressed());
  }
}

TEST(PushSwitch, TheChatterDiesDown) {
  Scheduler sched;
  Net pin("PIO0_5");
  PushSwitch::Params p;
  p.pullOhms = 10'000;
  p.bounces = 3;
  PushSwitch sw("switch", pin, sched, p);
  Probe probe(pin);
  sw.press(0);
  sched.runDue(millis(5));
  ASSERT_EQ(probe.edges.size(), 7u);
  // The open spells (a rise to the next fall) get shorter.
  Ticks last = kNever;
  for (size_t i = 1; i + 1 < probe.edges.size(); i += 2) {
    ASSERT_TRUE(probe.edges[i].high);
    Ticks open = probe.edges[i + 1].when - probe.edges[i].when;
    EXPECT_LT(open, last);
    last = open;
  }
  EXPECT_TRUE(sw.closed());
  EXPECT_TRUE(sw.pressed());
}

TEST(PushSwitch, ActiveLevelAndPull) {
  Scheduler sched;
  // Active high with a pull-down: pressed reads high.
  Net a("a");
  PushSwitch::Params p;
  p.activeHigh = true;
  p.pullOhms = 10'000;
  p.bounces = 0;
  PushSwitch high("high", a, sched, p);
  EXPECT_FALSE(a.level());
  // No pull of its own: a chip's pull-up holds the open contact.
  Net b("b");
  Net::DriverId chipPull = b.attach("chip");
  b.drive(chipPull, Drive::pullUp(), 0);
  PushSwitch::Params q;
  q.bounces = 0;
  PushSwitch low("low", b, sched, q);
  EXPECT_TRUE(b.level());

  high.press(millis(1));
  low.press(millis(1));
  sched.runDue(millis(2));
  EXPECT_TRUE(a.level());
  EXPECT_FALSE(b.level());
  EXPECT_LT(b.voltage(), 0.1) << "the contact wins against the pull-up";
  high.release(millis(3));
  low.release(millis(3));
  sched.runDue(millis(4));
  EXPECT_FALSE(a.level());
  EXPECT_TRUE(b.level());
}

TEST(PushSwitch, ContactsAreIndependentButtons) {
  Scheduler sched;
  Net n0("PIO0_0"), n1("PIO0_1"), n2("PIO0_2");
  PushSwitch::Params p;
  p.pullOhms = 10'000;
  p.bounces = 2;
  PushSwitch sw("buttons", {&n0, &n1, &n2}, sched, p);
  Probe p0(n0), p1(n1), p2(n2);
  EXPECT_EQ(sw.contacts(), 3u);
  sw.push(millis(1), 1);
  sw.push(millis(500), 2);
  sw.push(millis(900), 2);
  sched.runDue(seconds(2));
  EXPECT_TRUE(p0.edges.empty());
  // Each push: three falls on the make (two bounces), two more as the break chatters.
  EXPECT_EQ(p1.count(false), 5u);
  EXPECT_EQ(p2.count(false), 10u);
  EXPECT_EQ(sw.presses(0), 0u);
  EXPECT_EQ(sw.presses(1), 1u);
  EXPECT_EQ(sw.presses(2), 2u);
  EXPECT_TRUE(n0.level() && n1.level() && n2.level());
  EXPECT_THROW(sw.push(seconds(3), 3), std::out_of_range);
}

TEST(PushSwitch, AReleaseDuringTheMakeChatterEndsItOpen) {
  // A tap shorter than the bounce time: the break cuts the make's chatter short and the
  // contact ends open, not closed by a left-over bounce.
  Scheduler sched;
  Net pin("PIO0_5");
  PushSwitch::Params p;
  p.pullOhms = 10'000;
  p.bounces = 4;
  p.bounce = millis(2);
  PushSwitch sw("switch", pin, sched, p);
  sw.push(millis(1), 0, micros(300));
  sched.runDue(millis(10));
  EXPECT_TRUE(pin.level());
  EXPECT_FALSE(sw.closed());
  EXPECT_EQ(sw.presses(), 1u);
}

}  // namespace
}  // namespace lpcsim
