#include "board/registry.h"
#include "parts/ws281xchain.h"

LPCSIM_PART_KIND(ws281x_chain) {
  using namespace lpcsim;
  PartKind k("ws281x-chain", "a chain of WS2811/WS2812 RGB LEDs on one data line, decoded as the LEDs' input does");
  k.terminal("din", TerminalSpec::Input, "the first LED's data input");
  k.param(Param::integer("leds", 4, 1, 1024, "LEDs in the chain"));
  k.param(Param::text("order", "GRB", "the colour each of an LED's three bytes drives (WS2812: GRB, WS2811: RGB)",
                      {"GRB", "RGB", "BRG", "RBG", "GBR", "BGR"}));
  k.param(Param::number("sample", "s", 515e-9, 50e-9, 5e-6, "the sample point after a bit's rising edge"));
  k.param(Param::number("min_pulse", "s", 200e-9, 0, 5e-6, "shorter high pulses are not seen"));
  k.param(Param::number("reset", "s", 50e-6, 1e-6, 1e-2, "a low this long latches the frame"));
  k.param(Param::number("max_low", "s", 5e-6, 0, 1e-2, "longest low inside a frame that every chain bridges"));
  k.param(Param::number("t0h_max", "s", 450e-9, 0, 5e-6, "longest high time of a clean 0"));
  k.param(Param::number("t1h_min", "s", 580e-9, 0, 5e-6, "shortest high time of a clean 1"));
  k.param(Param::number("pullup", "ohm", 0, 0, 1e7, "a pull-up on the data line (for an open-drain driver); 0: none"));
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
