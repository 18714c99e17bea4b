// Single bytes of a 24xx serial EEPROM.
#include "m24.h"

#include "i2cm.h"
#include "mrt.h"

namespace {
constexpr uint8_t M24_ADRS = 0x50 << 1;
}

void m24Write(uint16_t adrs, uint8_t data) {
  uint8_t buf[4] = {M24_ADRS, uint8_t(adrs >> 8), uint8_t(adrs), data};
  i2cmTx(buf, 4);
  // The write cycle starts at the STOP; the device ignores its address until it ends.
  mrtWait(MRT_MS(5));
}

uint8_t m24Read(uint16_t adrs) {
  uint8_t buf[3] = {M24_ADRS, uint8_t(adrs >> 8), uint8_t(adrs)};
  i2cmTx(buf, 3);  // sets the device's address pointer
  i2cmRx(buf, 2);
  return buf[1];
}
