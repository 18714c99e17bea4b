// romi2cprobe: the boot ROM I2C driver's entries that the modules do not use, called directly.
// I2C on PIO0_0 (SDA) and PIO0_1 (SCL).
//
// Master (default), against a device at 7-bit 0x50 and nobody at 0x77. Each step leaves its
// result code, the result record and the bytes received in res[step]:
//   0. tx_rx poll: 0xA0 0x05, repeated START, 2 bytes read;
//   1. transmit intr: 0xA0 0x66 0x77 (status seen right after the start in statusSeen);
//   2. receive intr: 3 bytes;
//   3. tx_rx intr: 0xA0 0x09, repeated START, 1 byte read;
//   4. transmit intr to 0x77;
//   5. transmit poll without stop_flag, then receive poll: a repeated START between them.
// An interrupt-driven step's callback leaves (err, n) in res[step].cbErr / cbN.
//
// PROBE_SLAVE: a slave on the polled entries, addresses 0x48 with mask 0xF0 (7-bit 0x20 to 0x27)
// and 0x60 in slot 1 (7-bit 0x30): forever a receive poll into rxBuf (4 bytes, the address byte
// included), then a transmit poll of 0xC1 0xC2. pollCount counts the finished polls, pollErr and
// pollN keep the last result and record.
#include "chip.h"
#include "romi2c_8xx.h"

struct StepResult {
  uint32_t err, sent, recd, cbErr, cbN, cbCalls;
  uint8_t data[4];
};

volatile uint32_t memSize, fwVersion, statusSeen, done;
StepResult res[6];
uint32_t mem[32];
uint8_t rxBuf[4];
volatile uint32_t pollCount, pollErr, pollN;

namespace {

I2C_HANDLE_T* handle;
volatile int current;
[[maybe_unused]] uint8_t sendA[] = {0xA0, 0x05};
[[maybe_unused]] uint8_t sendB[] = {0xA0, 0x66, 0x77};
[[maybe_unused]] uint8_t sendC[] = {0xA0, 0x09};
[[maybe_unused]] uint8_t sendD[] = {0xEE, 0x01};
[[maybe_unused]] uint8_t sendE[] = {0xA0, 0x42};
[[maybe_unused]] uint8_t slaveTx[] = {0xC1, 0xC2};
const I2CD_API_T* rom() { return LPC_ROM_API->pI2CD; }

extern "C" void finished(uint32_t err, uint32_t n) {
  res[current].cbErr = err;
  res[current].cbN = n;
  res[current].cbCalls = res[current].cbCalls + 1;
}

using Entry = ErrorCode_t (*)(I2C_HANDLE_T*, I2C_PARAM_T*, I2C_RESULT_T*);

[[maybe_unused]] void step(int i, Entry entry, uint8_t* send, uint32_t nsend, uint32_t nrec, bool intr, uint8_t stop = 1) {
  current = i;
  I2C_PARAM_T p;
  I2C_RESULT_T r;
  r.n_bytes_sent = r.n_bytes_recd = 0;
  p.num_bytes_send = nsend;
  p.buffer_ptr_send = send;
  p.num_bytes_rec = nrec;
  res[i].data[0] = 0xA0;
  p.buffer_ptr_rec = res[i].data;
  p.func_pt = finished;
  p.stop_flag = stop;
  res[i].err = entry(handle, &p, &r);
  if (intr) {
    if (i == 1) statusSeen = rom()->i2c_get_status(handle);
    while (res[i].err == LPC_OK && res[i].cbCalls == 0) __WFI();
  }
  res[i].sent = r.n_bytes_sent;
  res[i].recd = r.n_bytes_recd;
}

}  // namespace

extern "C" void I2C_IRQHandler() { rom()->i2c_isr_handler(handle); }

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 0);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  memSize = rom()->i2c_get_mem_size();
  fwVersion = rom()->i2c_get_firmware_version();
  Chip_I2C_Init(LPC_I2C);
  handle = rom()->i2c_setup(LPC_I2C0_BASE, mem);

#ifndef PROBE_SLAVE
  rom()->i2c_set_bitrate(handle, SystemCoreClock, 100000);
  NVIC_EnableIRQ(I2C_IRQn);
  step(0, rom()->i2c_master_tx_rx_poll, sendA, 2, 3, false);
  step(1, rom()->i2c_master_transmit_intr, sendB, 3, 0, true);
  step(2, rom()->i2c_master_receive_intr, nullptr, 0, 4, true);
  step(3, rom()->i2c_master_tx_rx_intr, sendC, 2, 2, true);
  step(4, rom()->i2c_master_transmit_intr, sendD, 2, 0, true);
  step(5, rom()->i2c_master_transmit_poll, sendE, 2, 0, false, 0);
  const uint32_t first = res[5].err;
  step(5, rom()->i2c_master_receive_poll, nullptr, 0, 2, false);
  res[5].err |= first;
  done = 1;
  for (;;) __WFI();
#else
  rom()->i2c_set_slave_addr(handle, 0x48 | (0x60 << 8), 0xF0 | (0xFF << 8));
  for (;;) {
    I2C_PARAM_T p;
    I2C_RESULT_T r;
    p.num_bytes_send = 0;
    p.func_pt = nullptr;
    p.num_bytes_rec = sizeof rxBuf;
    p.buffer_ptr_rec = rxBuf;
    pollErr = rom()->i2c_slave_receive_poll(handle, &p, &r);
    pollN = r.n_bytes_recd;
    pollCount = pollCount + 1;
    p.num_bytes_send = sizeof slaveTx;
    p.buffer_ptr_send = slaveTx;
    p.num_bytes_rec = 1;
    pollErr = rom()->i2c_slave_transmit_poll(handle, &p, &r);
    pollN = r.n_bytes_sent;
    pollCount = pollCount + 1;
  }
#endif
}
