// dutynoderefused: dutynode unchanged but for the receive arming, which asks the ROM driver for
// a write of no bytes at all; the driver refuses it inside i2csSetup, so the alarm pattern is
// set from main.
#include "romi2cs.h"

namespace {
void setupRefused(uint32_t addr, uint32_t rxn, uint32_t txn) { i2csSetup(addr, 0 * rxn, txn); }
}  // namespace

#define i2csSetup setupRefused
#include "dutynode.cpp"
