// ADXL345 accelerometer on the I2C master.
#include "adxl345.h"

#include "i2cm.h"

void aclWrite(uint8_t reg, uint8_t data) {
  uint8_t buf[3] = {ACL_ADRS, reg, data};
  i2cmTx(buf, 3);
}

uint8_t aclRead(uint8_t reg) {
  uint8_t buf[2] = {ACL_ADRS, reg};
  i2cmTx(buf, 2);
  i2cmRx(buf, 2);
  return buf[1];
}

void aclSetup() {
  aclWrite(ACL_RES_DATA_FORMAT, 0x0B);  // FULL_RES, range +-16 g, right-justified
  aclWrite(ACL_RES_POWER_CTL, 0x08);    // Measure: conversions start, standby ends
}

void aclReadAxis(int16_t* x, int16_t* y, int16_t* z) {
  uint8_t buf[7];  // bytes 2..6 are filled by the read
  buf[0] = ACL_ADRS;
  buf[1] = ACL_RES_DATAX0;
  i2cmTx(buf, 2);
  // The sensor moves its register address on by itself after each byte of the burst.
  i2cmRx(buf, 7);
  *x = int16_t(buf[1] | buf[2] << 8);
  *y = int16_t(buf[3] | buf[4] << 8);
  *z = int16_t(buf[5] | buf[6] << 8);
}
