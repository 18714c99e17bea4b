// AQM0802A character LCD on the I2C master.
#include "aqm0802a.h"

#include "i2cm.h"
#include "mrt.h"

namespace {

// Control byte: Co = 0 (this is the last control byte), RS selects the register.
constexpr uint8_t kControlCommand = 0x00;
constexpr uint8_t kControlData = 0x40;

// One copy of the transfer for commands and data alike (lcdCom and lcdDat only pick the
// control byte).
[[gnu::noinline]] void lcdSend(uint8_t control, uint8_t payload) {
  uint8_t buf[3] = {LCD_ADRS, control, payload};
  i2cmTx(buf, 3);
}

}  // namespace

void lcdSetup() {
  mrtWait(MRT_MS(40));  // the controller takes nothing for 40 ms after power-on
  lcdCom(0x38);         // 8-bit, 2 lines, normal instruction table
  lcdCom(0x39);         // the same with the extended table
  lcdCom(0x14);         // internal oscillator, bias 1/5
  lcdCom(0x70 | (LCD_CONT & 0x0F));         // contrast bits 3:0
  lcdCom(0x54 | ((LCD_CONT >> 4) & 0x03));  // booster on, icons off, contrast bits 5:4
  lcdCom(0x6C);                             // follower on, amplifier ratio 4
  mrtWait(MRT_MS(200));                     // the follower's voltage settles
  lcdCom(0x38);                             // back to the normal table
  lcdCom(0x0C);                             // display on, no cursor, no blink
  lcdCom(0x01);                             // clear, address 0
  mrtWait(MRT_US(1080));                    // the one slow command
}

void lcdCom(uint8_t com) { lcdSend(kControlCommand, com); }

void lcdDat(uint8_t dat) { lcdSend(kControlData, dat); }

void lcdDefChar(uint8_t code, const uint8_t* font) {
  lcdCom(static_cast<uint8_t>(0x40 + code * 8));
  for (int i = 0; i < 8; ++i) lcdDat(font[i]);
}

void lcdLocate(uint8_t x, uint8_t y) { lcdCom(static_cast<uint8_t>(0x80 + x + 0x40 * y)); }

void lcdPuts(const char* s) {
  while (*s) lcdDat(static_cast<uint8_t>(*s++));
}
