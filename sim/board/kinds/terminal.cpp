#include "board/registry.h"
#include "parts/terminal.h"

LPCSIM_PART_KIND(terminal) {
  using namespace lpcsim;
  PartKind k("terminal", "a serial terminal (the keys typed with --keys, the text shown line by line)");
  k.terminal("rx", TerminalSpec::Input, "what the terminal receives: the chip's TXD");
  k.terminal("tx", TerminalSpec::Output, "what the terminal sends: the chip's RXD", true);
  const Terminal::Format d;  // the part's own defaults
  k.param(Param::integer("baud", long(d.baud), 50, 1000000, "bit rate"));
  k.param(Param::integer("data_bits", long(d.dataBits), 5, 9, "data bits a frame"));
  k.param(Param::text("parity", "none", "parity bit", {"none", "even", "odd"}));
  k.param(Param::integer("stop_bits", long(d.stopBits), 1, 2, "stop bits a frame"));
  k.make = [](PartContext& c) {
    Terminal::Format f;
    f.baud = static_cast<uint32_t>(c.integer("baud"));
    f.dataBits = static_cast<unsigned>(c.integer("data_bits"));
    f.parity = c.text("parity") == "even" ? Terminal::Parity::Even
               : c.text("parity") == "odd" ? Terminal::Parity::Odd
                                           : Terminal::Parity::None;
    f.stopBits = static_cast<unsigned>(c.integer("stop_bits"));
    c.add<Terminal>(c.scheduler(), c.net("rx"), c.net("tx"), f);
  };
  return k;
}
