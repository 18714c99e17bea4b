// pllprobe: the boot ROM's set_pll on a table of commands, from the IRC as PLL input. After
// each call the image records the two response words and the system clock the registers then
// give (SystemCoreClockUpdate), with the flash at 2 clocks throughout.
//
// Globals: pllCommands[i] = {input kHz, wanted kHz, mode, time-out} (its symbol size / 16),
// pllResult[i] and pllKHz[i] (response words 0 and 1), pllClock[i] (SystemCoreClock in Hz),
// pllDone = 1 at the end. Expected, in order:
//   12000 24000 EQU     -> 0 (PLL_CMD_SUCCESS), 24000, 24 MHz
//   12000 30000 EQU     -> 0, 30000, 30 MHz
//   12000 25000 EQU     -> 3 (PLL_FREQ_NOT_FOUND), 12000 kHz reported, clock unchanged (30 MHz)
//   12000 25000 LTE     -> 0, 24000
//   12000 25000 GTE     -> 0, 28000
//   12000 25000 APPROX  -> 0, 24000
//   12000 31000 EQU     -> 1 (PLL_INVALID_FREQ), 12000, unchanged (24 MHz)
//   12000     0 EQU     -> 1, 12000, unchanged
//    5000 24000 EQU     -> 1, 5000, unchanged
//   12000 24000 mode 4  -> 2 (PLL_INVALID_MODE), 12000, unchanged
//   12000   100 LTE     -> 0, 100 (M 1, divider 120), clock 100000 Hz
//   12000    40 LTE     -> 1 (PLL_INVALID_FREQ): the divider would have to exceed 255
//   12000    40 APPROX  -> 0, 47 (12000 / 255), clock 47058 Hz
//   12000 12000 EQU 0   -> 0, 12000 (no time-out: waits for lock as long as it takes)
#include "chip.h"

struct PllCommand {
  uint32_t inKHz, wantKHz, mode, timeout;
};

extern const PllCommand pllCommands[];  // a global symbol, for the tests to read
const PllCommand pllCommands[] = {
    {12000, 24000, CPU_FREQ_EQU, 2400},  {12000, 30000, CPU_FREQ_EQU, 2400},
    {12000, 25000, CPU_FREQ_EQU, 2400},  {12000, 25000, CPU_FREQ_LTE, 2400},
    {12000, 25000, CPU_FREQ_GTE, 2400},  {12000, 25000, CPU_FREQ_APPROX, 2400},
    {12000, 31000, CPU_FREQ_EQU, 2400},  {12000, 0, CPU_FREQ_EQU, 2400},
    {5000, 24000, CPU_FREQ_EQU, 2400},   {12000, 24000, 4, 2400},
    {12000, 100, CPU_FREQ_LTE, 2400},    {12000, 40, CPU_FREQ_LTE, 2400},
    {12000, 40, CPU_FREQ_APPROX, 2400},  {12000, 12000, CPU_FREQ_EQU, 0},
};
constexpr uint32_t kCommands = sizeof(pllCommands) / sizeof(pllCommands[0]);

uint32_t pllResult[kCommands];
uint32_t pllKHz[kCommands];
uint32_t pllClock[kCommands];
volatile uint32_t pllDone;

int main() {
  SystemCoreClockUpdate();
  for (uint32_t i = 0; i < kCommands; ++i) {
    uint32_t cmd[4] = {pllCommands[i].inKHz, pllCommands[i].wantKHz, pllCommands[i].mode, pllCommands[i].timeout};
    uint32_t resp[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    LPC_ROM_API->pPWRD->set_pll(cmd, resp);
    SystemCoreClockUpdate();
    pllResult[i] = resp[0];
    pllKHz[i] = resp[1];
    pllClock[i] = SystemCoreClock;
  }
  pllDone = 1;
  for (;;) __WFI();
}
