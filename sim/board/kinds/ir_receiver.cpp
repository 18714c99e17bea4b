#include "board/registry.h"
#include "parts/ir.h"

LPCSIM_PART_KIND(ir_receiver) {
  using namespace lpcsim;
  PartKind k("ir-receiver", "a 38 kHz IR receiver module (TSOP382/VS1838 type): output low while it sees a carrier burst");
  k.terminal("out", TerminalSpec::OpenDrain, "its output, with the module's own pull-up");
  k.terminal("air", TerminalSpec::Input, "the room's light it sees");
  IrReceiver::Params d;
  k.param(Param::number("centre", "Hz", d.centreHz, 1000, 1e6, "the band-pass's centre frequency"));
  k.param(Param::number("q", "", d.q, 0.5, 100, "the band-pass's quality (8.2: half the response at +-10 %)"));
  k.param(Param::integer("min_cycles", long(d.minCycles), 1, 1000, "carrier cycles before the output falls"));
  k.param(Param::number("threshold", "", d.threshold, 0.001, 10, "least filtered signal that gives an output"));
  k.param(Param::number("release", "s", double(d.releaseDelay) / kTicksPerSecond, 0, 0.01,
                        "from the last carrier cycle to the output's rise"));
  k.param(Param::number("agc_hold", "s", double(d.agcHold) / kTicksPerSecond, 0, 10,
                        "a carrier lasting longer is shut out by the gain control (0: never)"));
  k.param(Param::number("pullup", "ohm", d.pullOhms, 100, 1e7, "the output's internal pull-up"));
  k.make = [](PartContext& c) {
    IrReceiver::Params p;
    p.centreHz = c.number("centre");
    p.q = c.number("q");
    p.minCycles = unsigned(c.integer("min_cycles"));
    p.threshold = c.number("threshold");
    p.releaseDelay = c.ticks("release");
    p.agcHold = c.ticks("agc_hold");
    p.pullOhms = c.number("pullup");
    c.add<IrReceiver>(c.net("out"), c.net("air"), c.scheduler(), p);
  };
  return k;
}
