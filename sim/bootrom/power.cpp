// Power driver: set_pll and set_power.
#include "rom_api.h"

namespace {
void set_pll(uint32_t* cmd, uint32_t* resp) {
  (void)cmd;
  resp[0] = 2;  // not yet: PLL_INVALID_MODE
  resp[1] = 12000;
}
void set_power(uint32_t* cmd, uint32_t* resp) {
  (void)cmd;
  resp[0] = 0;
}
}  // namespace

extern "C" const PowerApi rom_power_api = {&set_pll, &set_power};
