#include "board/registry.h"
#include "parts/ws281xchain.h"

LPCSIM_PART_KIND(ws281x_chain) {
  using namespace lpcsim;
  PartKind k("ws281x-chain", "a chain of WS2811/WS2812 RGB LEDs on one data line, decoded as the LEDs' input does");
  k.terminal("din", TerminalSpec::Input, "the first LED's data input");
  const Ws281xChain::Params d;  // the part's own defaults
  k.param(Param::integer("leds", long(d.leds), 1, 1024, "LEDs in the chain"));
  k.param(Param::text("order", d.order, "the colour each of an LED's three bytes drives (WS2812: GRB, WS2811: RGB)",
                      {"GRB", "RGB", "BRG", "RBG", "GBR", "BGR"}));
  k.param(Param::number("sample", "s", double(d.sample) / kTicksPerSecond, 50e-9, 5e-6, "the sample point after a bit's rising edge"));
  k.param(Param::number("min_pulse", "s", double(d.minPulse) / kTicksPerSecond, 0, 5e-6, "shorter high pulses are not seen"));
  k.param(Param::number("reset", "s", double(d.reset) / kTicksPerSecond, 1e-6, 1e-2, "a low this long latches the frame"));
  k.param(Param::number("max_low", "s", double(d.maxLow) / kTicksPerSecond, 0, 1e-2, "longest low inside a frame that every chain bridges"));
  k.param(Param::number("t0h_max", "s", double(d.t0hMax) / kTicksPerSecond, 0, 5e-6, "longest high time of a clean 0"));
  k.param(Param::number("t1h_min", "s", double(d.t1hMin) / kTicksPerSecond, 0, 5e-6, "shortest high time of a clean 1"));
  k.param(Param::number("pullup", "ohm", d.pullUpOhms, 0, 1e7, "a pull-up on the data line (for an open-drain driver); 0: none"));
  k.make = [](PartContext& c) {
    Ws281xChain::Params p;
    p.leds = static_cast<size_t>(c.integer("leds"));
    p.order = c.text("order");
    p.sample = c.ticks("sample");
    p.minPulse = c.ticks("min_pulse");
    p.reset = c.ticks("reset");
    p.maxLow = c.ticks("max_low");
    p.t0hMax = c.ticks("t0h_max");
    p.t1hMin = c.ticks("t1h_min");
    p.pullUpOhms = c.number("pullup");
    c.add<Ws281xChain>(c.net("din"), c.scheduler(), p);
  };
  return k;
}
