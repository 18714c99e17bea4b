// The random campaigns' size: the tests run a fixed-seed sample (scale 1); tools/campaign runs
// the same code scaled up (LPCSIM_CAMPAIGN_SCALE=N) and the tests print their figures.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lpcsim {

inline unsigned campaignScale() {
  const char* s = std::getenv("LPCSIM_CAMPAIGN_SCALE");
  const long n = s ? std::strtol(s, nullptr, 10) : 1;
  return n >= 1 && n <= 100000 ? static_cast<unsigned>(n) : 1;
}

// One line of a campaign's figures, on standard output: "campaign: cpu seed 3: 1234567 ...".
inline void campaignFigure(const std::string& line) {
  std::printf("campaign: %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace lpcsim
