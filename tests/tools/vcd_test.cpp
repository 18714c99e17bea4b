// The value change dump's time stamps: exact to the picosecond as long as 64 bits hold them,
// and a coarser scale (never a wrap) for a run longer than that.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/net.h"
#include "tools/vcd.h"

namespace {

using namespace lpcsim;

struct Dump {
  std::string scale;
  std::vector<unsigned long long> stamps;
};

// A net toggled at `times`, dumped for a run reaching `longest`.
Dump dumpOf(const std::vector<Ticks>& times, Ticks longest) {
  const std::string path = ::testing::TempDir() + "vcd_test.vcd";
  Net net("PIO0_2");
  const Net::DriverId d = net.attach("test");
  net.drive(d, Drive::low(), 0);
  {
    VcdWriter vcd(path, longest);
    vcd.watch(net, "PIO0_2");
    vcd.start(0);
    bool high = false;
    for (Ticks t : times) net.drive(d, (high = !high) ? Drive::high() : Drive::low(), t);
    vcd.finish(longest);
  }
  Dump out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("$timescale", 0) == 0) out.scale = line;
    if (!line.empty() && line[0] == '#') out.stamps.push_back(std::stoull(line.substr(1)));
  }
  return out;
}

TEST(Vcd, StampsArePicosecondsUntil64BitsCannotHoldThemThenACoarserScale) {
  struct Case {
    Ticks longest;
    const char* scale;
    unsigned long long last;
  } cases[] = {
      {seconds(3), "$timescale 1ps $end", 3000000000000ull},
      {VcdWriter::kFinestReach, "$timescale 1ps $end", 18446744073709550000ull},
      {seconds(19000000), "$timescale 10ps $end", 1900000000000000000ull},  // 220 days
      {kMaxTime, "$timescale 1ns $end", 10000000000000000000ull},          // 10^10 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    const Dump d = dumpOf({millis(500), c.longest / 2, c.longest - millis(1)}, c.longest);
    EXPECT_EQ(d.scale, c.scale);
    ASSERT_EQ(d.stamps.size(), 5u);  // the start, three changes, the end
    for (size_t i = 1; i < d.stamps.size(); ++i) EXPECT_GT(d.stamps[i], d.stamps[i - 1]) << i;
    EXPECT_EQ(d.stamps.back(), c.last);
  }
}

}  // namespace
