// AM2321 humidity and temperature sensor on the I2C master.
#include "am2321.h"

#include "i2cm.h"
#include "mrt.h"

namespace {

// CRC-16/MODBUS: reflected polynomial 0xA001, start 0xFFFF, no final XOR.
uint16_t aosCrc(const uint8_t* p, unsigned n) {
  uint16_t crc = 0xFFFF;
  while (n--) {
    crc ^= *p++;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

}  // namespace

int aosMeasure(int* hum, int* tmp) {
  uint8_t buf[9];
  buf[0] = AOS_ADRS;
  i2cmTx(buf, 1);  // wakes the sensor; it does not acknowledge this
  mrtWait(MRT_MS(1));
  buf[1] = 0x03;  // read registers
  buf[2] = 0x00;  // from humidity high
  buf[3] = 0x04;  // humidity and temperature
  i2cmTx(buf, 4);
  mrtWait(MRT_US(1500));  // conversion
  i2cmRx(buf, 9);
  // The CRC covers the echoed function code and count as well as the data.
  if (aosCrc(buf + 1, 6) != (buf[7] | buf[8] << 8)) return -1;
  *hum = buf[3] << 8 | buf[4];
  int t = (buf[5] & 0x7F) << 8 | buf[6];
  *tmp = (buf[5] & 0x80) ? -t : t;
  return 0;
}
