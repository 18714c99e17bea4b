// semihostprobe: prints through semihosting, waits, tells the host's clock and exits with a
// status of its own (SEMIHOST_STATUS), for the simulator's semihosting tests.
#include "chip.h"
#include "mrt.h"
#include "semihost.h"

#ifndef SEMIHOST_STATUS
#define SEMIHOST_STATUS 7
#endif

int main() {
  SystemCoreClockUpdate();
  mrtSetup();
  semihostPuts("hello from the LPC810\n");
  semihostPutc('#');
  semihostPutc('\n');
  static const char kBlock[] = "a block of 19 bytes";
  semihostWrite(kBlock, sizeof kBlock - 1);
  semihostPutc('\n');
  const uint32_t before = semihostClock();
  mrtWait(MRT_MS(250));
  semihostPuts("waited ");
  semihostPutDec(semihostClock() - before);
  semihostPuts(" cs\n");
  semihostPuts("bye");  // no line end: the exit ends the line
  semihostExit(SEMIHOST_STATUS);
}
