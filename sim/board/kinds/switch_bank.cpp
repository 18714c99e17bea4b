#include <string>
#include <vector>

#include "board/registry.h"
#include "parts/pushswitch.h"

namespace {
using namespace lpcsim;
constexpr size_t kContacts = 4;

// "0101": the last character is contact s0, as the bits of a binary number.
std::vector<bool> closedSet(const std::string& text) {
  if (text.empty() || text.size() > kContacts) throw BoardError("closed: '" + text + "' is not 1 to 4 digits 0 and 1");
  std::vector<bool> out(kContacts, false);
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[text.size() - 1 - i];
    if (ch != '0' && ch != '1') throw BoardError("closed: '" + text + "' is not made of 0 and 1");
    out[i] = ch == '1';
  }
  return out;
}
}  // namespace

LPCSIM_PART_KIND(switch_bank) {
  using namespace lpcsim;
  PartKind k("switch-bank",
             "a row of up to four switches (a DIP or code switch), each closing its pin to ground, whose "
             "contacts chatter at every make and break");
  for (size_t i = 0; i < kContacts; ++i)
    k.terminal("s" + std::to_string(i), TerminalSpec::OpenDrain, "switch " + std::to_string(i) + "'s pin", i > 0);
  const PushSwitch::Params d;  // the part's own defaults
  k.param(Param::text("closed", "0", "the switches closed, as binary digits with s0 last: \"0101\" closes s0 and s2").live());
  k.param(Param::number("bounce", "s", double(d.bounce) / kTicksPerSecond, 0, 1, "how long each make and break chatters"));
  k.param(Param::integer("bounces", long(d.bounces), 0, 100, "extra openings or closings in that time"));
  k.param(Param::number("pull", "ohm", d.pullOhms, 0, 1e7, "a pull-up on each pin (0: none; the chip's own serves)"));
  k.make = [](PartContext& c) {
    std::vector<Net*> nets;
    size_t used = 0;
    for (size_t i = 0; i < kContacts; ++i)
      if (c.wired("s" + std::to_string(i))) used = i + 1;
    for (size_t i = 0; i < used; ++i) nets.push_back(&c.net("s" + std::to_string(i)));
    PushSwitch::Params p;
    p.bounce = c.ticks("bounce");
    p.bounces = static_cast<unsigned>(c.integer("bounces"));
    p.pullOhms = c.number("pull");
    auto& sw = c.add<PushSwitch>(nets, c.scheduler(), p);
    auto set = [&sw](const std::string& text, Ticks when) {
      const std::vector<bool> closed = closedSet(text);
      for (size_t i = 0; i < sw.contacts(); ++i) {
        if (closed[i] && !sw.pressed(i)) sw.press(when, i);
        if (!closed[i] && sw.pressed(i)) sw.release(when, i);
      }
    };
    set(c.text("closed"), c.scheduler().lastFired());
    c.onChange("closed", [set](const Value& v, Ticks when) { set(v.text, when); });
  };
  return k;
}
