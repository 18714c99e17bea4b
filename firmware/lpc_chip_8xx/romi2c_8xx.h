// The boot ROM's I2C driver: the records and the entry table reached through
// LPC_ROM_API->pI2CD. The caller gives the driver its handle memory (i2c_get_mem_size bytes,
// at most 128, word aligned) and assigns the pins; the driver programs the I2C block and keeps
// all its state in that memory.
#pragma once
#include <cstdint>

#include "romapi_8xx.h"

// The handle: the caller's memory as i2c_setup returns it.
struct I2C_HANDLE_T;
// Completion callback of the interrupt-driven transfers: the result (LPC_OK or an ERR_I2C_
// code) and the number of bytes moved.
typedef void (*I2C_CALLBK_T)(uint32_t err_code, uint32_t n);

struct I2C_PARAM_T {
  uint32_t num_bytes_send;   // bytes to send; master: the address byte included
  uint32_t num_bytes_rec;    // bytes to receive, the address byte's place included
  uint8_t* buffer_ptr_send;  // master: byte 0 is the address byte
  uint8_t* buffer_ptr_rec;   // byte 0: the address byte; data from byte 1
  I2C_CALLBK_T func_pt;      // interrupt-driven transfers: called when done
  uint8_t stop_flag;         // master: end with a STOP
  uint8_t dummy[3];
};

struct I2C_RESULT_T {
  uint32_t n_bytes_sent;
  uint32_t n_bytes_recd;
};

// What the driver is doing (i2c_get_status).
enum CHIP_I2C_MODE_T : uint32_t {
  IDLE = 0,
  MASTER_SEND = 1,
  MASTER_RECEIVE = 2,
  SLAVE_SEND = 3,
  SLAVE_RECEIVE = 4,
};

struct I2CD_API_T {
  // Serves one pending event of an interrupt-driven transfer; the completion callbacks run
  // from here.
  void (*i2c_isr_handler)(I2C_HANDLE_T* h);
  ErrorCode_t (*i2c_master_transmit_poll)(I2C_HANDLE_T* h, I2C_PARAM_T* ptp, I2C_RESULT_T* ptr);
  ErrorCode_t (*i2c_master_receive_poll)(I2C_HANDLE_T* h, I2C_PARAM_T* ptp, I2C_RESULT_T* ptr);
  ErrorCode_t (*i2c_master_tx_rx_poll)(I2C_HANDLE_T* h, I2C_PARAM_T* ptp, I2C_RESULT_T* ptr);
  ErrorCode_t (*i2c_master_transmit_intr)(I2C_HANDLE_T* h, I2C_PARAM_T* ptp, I2C_RESULT_T* ptr);
  ErrorCode_t (*i2c_master_receive_intr)(I2C_HANDLE_T* h, I2C_PARAM_T* ptp, I2C_RESULT_T* ptr);
  ErrorCode_t (*i2c_master_tx_rx_intr)(I2C_HANDLE_T* h, I2C_PARAM_T* ptp, I2C_RESULT_T* ptr);
  ErrorCode_t (*i2c_slave_receive_poll)(I2C_HANDLE_T* h, I2C_PARAM_T* ptp, I2C_RESULT_T* ptr);
  ErrorCode_t (*i2c_slave_transmit_poll)(I2C_HANDLE_T* h, I2C_PARAM_T* ptp, I2C_RESULT_T* ptr);
  ErrorCode_t (*i2c_slave_receive_intr)(I2C_HANDLE_T* h, I2C_PARAM_T* ptp, I2C_RESULT_T* ptr);
  ErrorCode_t (*i2c_slave_transmit_intr)(I2C_HANDLE_T* h, I2C_PARAM_T* ptp, I2C_RESULT_T* ptr);
  // Address bytes (7-bit address << 1) of slave addresses 0 to 3 in bytes 0 to 3, 0 = unused;
  // the mask bytes likewise, a 1 bit compared (0xFF: exactly that address). The controller
  // qualifies address 0 only.
  ErrorCode_t (*i2c_set_slave_addr)(I2C_HANDLE_T* h, uint32_t slave_addr_0_3, uint32_t slave_mask_0_3);
  uint32_t (*i2c_get_mem_size)();
  // Null when the base is not the I2C block's or the memory is unusable.
  I2C_HANDLE_T* (*i2c_setup)(uint32_t i2c_base_addr, uint32_t* start_of_ram);
  ErrorCode_t (*i2c_set_bitrate)(I2C_HANDLE_T* h, uint32_t p_clk_in_hz, uint32_t bitrate_in_bps);
  uint32_t (*i2c_get_firmware_version)();
  CHIP_I2C_MODE_T (*i2c_get_status)(I2C_HANDLE_T* h);
  ErrorCode_t (*i2c_set_timeout)(I2C_HANDLE_T* h, uint32_t timeout);
};

// The published layout of the records and of the entry table (the ROM reads and calls them at
// these offsets).
static_assert(offsetof(I2C_PARAM_T, num_bytes_send) == 0);
static_assert(offsetof(I2C_PARAM_T, num_bytes_rec) == 4);
static_assert(offsetof(I2C_PARAM_T, buffer_ptr_send) == 8);
static_assert(offsetof(I2C_PARAM_T, buffer_ptr_rec) == 12);
static_assert(offsetof(I2C_PARAM_T, func_pt) == 16);
static_assert(offsetof(I2C_PARAM_T, stop_flag) == 20);
static_assert(sizeof(I2C_PARAM_T) == 24);
static_assert(offsetof(I2C_RESULT_T, n_bytes_sent) == 0);
static_assert(offsetof(I2C_RESULT_T, n_bytes_recd) == 4);
static_assert(sizeof(I2C_RESULT_T) == 8);
static_assert(offsetof(I2CD_API_T, i2c_isr_handler) == 0 * 4);
static_assert(offsetof(I2CD_API_T, i2c_master_transmit_poll) == 1 * 4);
static_assert(offsetof(I2CD_API_T, i2c_master_receive_poll) == 2 * 4);
static_assert(offsetof(I2CD_API_T, i2c_master_tx_rx_poll) == 3 * 4);
static_assert(offsetof(I2CD_API_T, i2c_master_transmit_intr) == 4 * 4);
static_assert(offsetof(I2CD_API_T, i2c_master_receive_intr) == 5 * 4);
static_assert(offsetof(I2CD_API_T, i2c_master_tx_rx_intr) == 6 * 4);
static_assert(offsetof(I2CD_API_T, i2c_slave_receive_poll) == 7 * 4);
static_assert(offsetof(I2CD_API_T, i2c_slave_transmit_poll) == 8 * 4);
static_assert(offsetof(I2CD_API_T, i2c_slave_receive_intr) == 9 * 4);
static_assert(offsetof(I2CD_API_T, i2c_slave_transmit_intr) == 10 * 4);
static_assert(offsetof(I2CD_API_T, i2c_set_slave_addr) == 11 * 4);
static_assert(offsetof(I2CD_API_T, i2c_get_mem_size) == 12 * 4);
static_assert(offsetof(I2CD_API_T, i2c_setup) == 13 * 4);
static_assert(offsetof(I2CD_API_T, i2c_set_bitrate) == 14 * 4);
static_assert(offsetof(I2CD_API_T, i2c_get_firmware_version) == 15 * 4);
static_assert(offsetof(I2CD_API_T, i2c_get_status) == 16 * 4);
static_assert(offsetof(I2CD_API_T, i2c_set_timeout) == 17 * 4);
static_assert(sizeof(I2CD_API_T) == 18 * 4);

// Results of the entries.
constexpr uint32_t ERR_I2C_BASE = 0x00060000;
constexpr ErrorCode_t ERR_I2C_NAK = ErrorCode_t(ERR_I2C_BASE + 1);  // address or data not acknowledged
constexpr ErrorCode_t ERR_I2C_BUFFER_OVERFLOW = ErrorCode_t(ERR_I2C_BASE + 2);  // more bytes came than fit
constexpr ErrorCode_t ERR_I2C_BYTE_COUNT_ERR = ErrorCode_t(ERR_I2C_BASE + 3);   // a count the entry cannot do
constexpr ErrorCode_t ERR_I2C_LOSS_OF_ARBITRATION = ErrorCode_t(ERR_I2C_BASE + 4);
constexpr ErrorCode_t ERR_I2C_SLAVE_NOT_ADDRESSED = ErrorCode_t(ERR_I2C_BASE + 5);
constexpr ErrorCode_t ERR_I2C_LOSS_OF_ARBITRATION_NAK_BIT = ErrorCode_t(ERR_I2C_BASE + 6);
constexpr ErrorCode_t ERR_I2C_GENERAL_FAILURE = ErrorCode_t(ERR_I2C_BASE + 7);
constexpr ErrorCode_t ERR_I2C_REGS_SET_TO_DEFAULT = ErrorCode_t(ERR_I2C_BASE + 8);
constexpr ErrorCode_t ERR_I2C_TIMEOUT = ErrorCode_t(ERR_I2C_BASE + 9);
constexpr ErrorCode_t ERR_I2C_BUFFER_UNDERFLOW = ErrorCode_t(ERR_I2C_BASE + 10);  // read past the data
