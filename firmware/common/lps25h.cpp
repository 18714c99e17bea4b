// LPS25H pressure sensor on the I2C master.
#include "lps25h.h"

#include "i2cm.h"

namespace {
constexpr uint8_t kCtrlReg1 = 0x20;
constexpr uint8_t kCtrlReg2 = 0x21;
constexpr uint8_t kStatusReg = 0x27;
constexpr uint8_t kPressOutXl = 0x28;
constexpr uint8_t kAutoIncrement = 0x80;
constexpr uint8_t kTempAndPressReady = 0x03;  // T_DA, P_DA
}  // namespace

void lpsWrite(uint8_t reg, uint8_t data) {
  uint8_t buf[3] = {LPS_ADRS, reg, data};
  i2cmTx(buf, 3);
}

uint8_t lpsRead(uint8_t reg) {
  uint8_t buf[2] = {LPS_ADRS, reg};
  i2cmTx(buf, 2);
  i2cmRx(buf, 2);
  return buf[1];
}

void lpsSetup() { lpsWrite(kCtrlReg1, 0x80); }  // PD: powered up, ODR 0: one-shot

void lpsMeasure(float* atm, float* tmp) {
  lpsWrite(kCtrlReg2, 0x01);  // ONE_SHOT
  while ((lpsRead(kStatusReg) & kTempAndPressReady) != kTempAndPressReady) {
  }
  // The address byte lands in byte 0 and the five output registers in bytes 1 to 5: the
  // pressure's 24 bits are then the upper three bytes of the little-endian word at byte 0.
  union {
    uint8_t b[6];
    int32_t p;
    int16_t t[3];
  } buf;  // 8 bytes with the word's alignment
  buf.b[0] = LPS_ADRS;
  buf.b[1] = kPressOutXl | kAutoIncrement;
  i2cmTx(buf.b, 2);
  i2cmRx(buf.b, 6);
  *atm = float(buf.p / 256) * (1.0f / 4096.0f);
  *tmp = float(buf.t[2]) / 480.0f + 42.5f;
}
