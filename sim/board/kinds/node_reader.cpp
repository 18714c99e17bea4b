#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "board/registry.h"
#include "parts/nodereader.h"

namespace {
using namespace lpcsim;

// "-1=no echo;-2=no signal": words for some values.
std::vector<std::pair<long, std::string>> labels(const std::string& text) {
  std::vector<std::pair<long, std::string>> out;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ';')) {
    const auto eq = item.find('=');
    const std::string number = eq == std::string::npos ? std::string() : item.substr(0, eq);
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(number.c_str(), &end, 0);
    if (number.empty() || *end || errno == ERANGE) throw BoardError("labels: '" + item + "' is not VALUE=WORDS");
    out.emplace_back(v, item.substr(eq + 1));
  }
  return out;
}
}  // namespace

LPCSIM_PART_KIND(node_reader) {
  using namespace lpcsim;
  PartKind k("node-reader", "a bus master reading a node's result bytes every period, as the node's reader does");
  k.bus();
  k.param(Param::integer("address", 0x24, 0, 127, "the node's 7-bit address"));
  k.param(Param::integer("bytes", 2, 1, 16, "result bytes read, most significant first"));
  k.param(Param::number("period", "s", 1, 1e-6, 1e6, "time between reads"));
  k.param(Param::number("first", "s", 0, 0, 1e6, "time of the first read (0: one period after power-on)"));
  k.param(Param::number("rate", "Hz", double(NodeReader::kSclHz), 1e3, 1e6, "SCL rate"));
  k.param(Param::text("format", "unsigned", "how the bytes read as a number", {"unsigned", "signed"}));
  k.param(Param::text("suffix", "", "text after the number (\" mm\")"));
  k.param(Param::text("labels", "", "words for some values, \"-1=no echo;-2=no signal\"")
              .checked([](const std::string& t) { labels(t); }));
  k.make = [](PartContext& c) {
    const bool isSigned = c.text("format") == "signed";
    const size_t n = static_cast<size_t>(c.integer("bytes"));
    NodeReader::Meaning meaning = [isSigned, n, suffix = c.text("suffix"),
                                   words = labels(c.text("labels"))](const std::vector<uint8_t>& v) {
      uint64_t u = 0;
      for (uint8_t x : v) u = u << 8 | x;
      long value = static_cast<long>(u);
      if (isSigned && n < 8 && v.size() == n && (u >> (8 * n - 1)) & 1u) value = static_cast<long>(u) - (1L << (8 * n));
      for (const auto& [w, text] : words)
        if (w == value) return std::to_string(value) + " (" + text + ")";
      return std::to_string(value) + suffix;
    };
    c.add<NodeReader>(c.bus(), static_cast<uint8_t>(c.integer("address")), n, c.ticks("period"), meaning,
                      c.ticks("first"), static_cast<uint32_t>(c.number("rate")));
  };
  return k;
}
