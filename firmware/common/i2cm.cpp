// Blocking I2C master on the boot ROM's polled master entries.
#include "i2cm.h"

I2C_HANDLE_T* i2cmHandle;
uint32_t i2cmMem[32];
void (*i2cmError)(uint8_t addr, ErrorCode_t code);

namespace {

const I2CD_API_T* rom() { return LPC_ROM_API->pI2CD; }

// Kept out of line: every caller shares the one copy of the error path.
[[gnu::noinline]] void i2cmCheck(ErrorCode_t code, uint8_t addr) {
  if (code == LPC_OK) return;
  if (!i2cmError) {
    for (;;) {
    }
  }
  i2cmError(addr, code);
}

}  // namespace

void i2cmSetupErr(void (*handler)(uint8_t addr, ErrorCode_t code)) { i2cmError = handler; }

void i2cmSetup() {
  Chip_I2C_Init(LPC_I2C);
  i2cmHandle = rom()->i2c_setup(LPC_I2C0_BASE, i2cmMem);
  if (!i2cmHandle) {
    // No handle for the calls that follow: a handler that returns ends the set-up here.
    i2cmCheck(LPC_ERROR, 0);
    return;
  }
  i2cmCheck(rom()->i2c_set_bitrate(i2cmHandle, SystemCoreClock, 100000), 0);
  rom()->i2c_set_timeout(i2cmHandle, 100000);
}

void i2cmTx(uint8_t* buf, uint8_t count) {
  I2C_PARAM_T param;
  I2C_RESULT_T result;
  param.num_bytes_send = count;
  param.num_bytes_rec = 0;
  param.buffer_ptr_send = buf;
  param.stop_flag = 1;
  i2cmCheck(rom()->i2c_master_transmit_poll(i2cmHandle, &param, &result), buf[0]);
}

void i2cmRx(uint8_t* buf, uint8_t count) {
  I2C_PARAM_T param;
  I2C_RESULT_T result;
  param.num_bytes_send = 0;
  param.num_bytes_rec = count;
  param.buffer_ptr_rec = buf;
  param.stop_flag = 1;
  i2cmCheck(rom()->i2c_master_receive_poll(i2cmHandle, &param, &result), buf[0]);
}
