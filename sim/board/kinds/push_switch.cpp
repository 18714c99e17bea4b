#include "board/registry.h"
#include "parts/pushswitch.h"

// Up to four momentary contacts sharing a common: "contact" is the first, contact1..contact3
// the others (wired ones count).
LPCSIM_PART_KIND(push_switch) {
  using namespace lpcsim;
  PartKind k("push-switch", "a push switch (up to four contacts) closing its pins to ground, with contact bounce");
  k.terminal("contact", TerminalSpec::OpenDrain, "the first contact's pin");
  for (int i = 1; i < 4; ++i)
    k.terminal("contact" + std::to_string(i), TerminalSpec::OpenDrain, "another contact's pin", true);
  const PushSwitch::Params d;  // the part's own defaults
  k.param(Param::flag("active_high", d.activeHigh, "a closed contact ties its pin to the supply instead of ground"));
  k.param(Param::number("pull", "ohm", d.pullOhms, 0, 1e9, "a resistor from each pin to the idle level (0: none)"));
  k.param(Param::number("bounce", "s", double(d.bounce) / kTicksPerSecond, 0, 1, "how long each make and break chatters"));
  k.param(Param::integer("bounces", long(d.bounces), 0, 100, "extra openings (make) or closings (break) in that time"));
  k.param(Param::number("hold", "s", double(d.hold) / kTicksPerSecond, 0.001, 100, "how long a press holds a contact down"));
  k.action("press", "pushes the first contact for the hold time");
  for (int i = 1; i < 4; ++i) k.action("press" + std::to_string(i), "pushes contact " + std::to_string(i));
  k.action("keep", "holds the first contact down until a release");
  k.action("release", "lets the first contact go");
  k.make = [](PartContext& c) {
    PushSwitch::Params p;
    p.activeHigh = c.flag("active_high");
    p.pullOhms = c.number("pull");
    p.bounce = c.ticks("bounce");
    p.bounces = static_cast<unsigned>(c.integer("bounces"));
    p.hold = c.ticks("hold");
    std::vector<Net*> nets{&c.net("contact")};
    for (int i = 1; i < 4; ++i)
      if (c.wired("contact" + std::to_string(i))) nets.push_back(&c.net("contact" + std::to_string(i)));
    auto& s = c.add<PushSwitch>(nets, c.scheduler(), p);
    c.onAction("press", [&s](Ticks when) { s.push(when); });
    for (size_t i = 1; i < 4; ++i)
      c.onAction("press" + std::to_string(i), [&s, i](Ticks when) {
        if (i < s.contacts()) s.push(when, i);
      });
    c.onAction("keep", [&s](Ticks when) { s.press(when); });
    c.onAction("release", [&s](Ticks when) { s.release(when); });
  };
  return k;
}
