// cyclenode2refused: cyclenode2 unchanged but for the receive arming, which asks the ROM driver
// for a write of no bytes at all; the driver refuses it inside i2csSetup, so the node's alarm
// runs from main (thread mode) while the gates go on in the MRT interrupt.
#include "romi2cs.h"

namespace {
void setupRefused(uint32_t addr, uint32_t rxn, uint32_t txn) { i2csSetup(addr, 0 * rxn, txn); }
}  // namespace

#define i2csSetup setupRefused
#include "cyclenode2.cpp"
