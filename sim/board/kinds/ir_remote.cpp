#include <stdexcept>

#include "board/registry.h"
#include "parts/ir.h"

LPCSIM_PART_KIND(ir_remote) {
  using namespace lpcsim;
  PartKind k("ir-remote", "an IR remote control sending NEC or IEHA pulse-distance frames from bytes");
  k.terminal("air", TerminalSpec::Input, "the room's light it shines into");
  k.param(Param::text("send", "", "frames to send when set: NEC:00FF30CF, IEHA:555AF148C0CD, NEC:00FF30CF*3 "
                                  "(and two repeat codes), IEHA:0102/0304 (a second frame 20 ms later)")
              .live());
  IrRemote::Params d;
  k.param(Param::number("carrier", "Hz", d.carrierHz, 1000, 1e6, "its carrier frequency"));
  k.param(Param::number("duty", "", d.duty, 0.05, 0.95, "the carrier's high fraction"));
  k.param(Param::number("jitter", "s", double(d.jitter) / kTicksPerSecond, 0, 0.001, "each length off by up to this"));
  k.param(Param::integer("seed", long(d.seed), 0, 0xFFFFFFFF, "seed of the jitter"));
  k.param(Param::number("strength", "", d.strength, 0.001, 100, "its light at the receivers, 1 = a good signal"));
  k.make = [](PartContext& c) {
    IrRemote::Params p;
    p.carrierHz = c.number("carrier");
    p.duty = c.number("duty");
    p.jitter = c.ticks("jitter");
    p.seed = uint32_t(c.integer("seed"));
    p.strength = c.number("strength");
    // Frames given in the board file or with --set are checked now; one set while running is
    // checked when it is due, and the remote tells what it could not read.
    if (!c.text("send").empty()) try {
        IrRemote::pulsesOf(c.text("send"));
      } catch (const std::invalid_argument& e) {
        throw BoardError(c.name() + ".send: " + e.what());
      }
    auto& r = c.add<IrRemote>(c.net("air"), c.scheduler(), p);
    if (!c.text("send").empty()) r.send(0, c.text("send"));
    c.onChange("send", [&r](const Value& v, Ticks when) { r.trySend(when, v.text); });
  };
  return k;
}
