// The boot ROM's USART driver: the records and the entry table reached through
// LPC_ROM_API->pUARTD. The caller gives the driver its handle memory (uart_get_mem_size bytes,
// at most 64) and sets up the clock (UARTCLKDIV, and UARTFRGDIV/UARTFRGMULT from uart_init's
// result); the driver programs the USART's CFG and BRG and moves the characters.
#pragma once
#include <cstdint>

#include "romapi_8xx.h"

typedef void* UART_HANDLE_T;
// Called at the end of an interrupt-mode line transfer (and of a polled one when set): the
// result (LPC_OK or an ERR_UART_ code) and the number of characters moved.
typedef void (*UART_CALLBK_T)(uint32_t err_code, uint32_t n);
// DMA request of a line transfer: source, destination, number of characters. This chip's
// USARTs have no DMA, so the driver never calls it; the slot is part of the record all the same.
typedef void (*UART_DMA_REQ_T)(uint32_t src_adr, uint32_t dst_adr, uint32_t size);

struct UART_CONFIG_T {
  uint32_t sys_clk_in_hz;   // the clock the USART runs from; keep it the system clock (see uart.cpp)
  uint32_t baudrate_in_hz;  // the wanted baud rate
  uint8_t config;           // data length 1:0, parity 3:2, stop bits 4 (UART_CONFIG_ values)
  uint8_t sync_mod;         // 0 asynchronous
  uint16_t error_en;        // UART_ERR_EN_ bits: errors that end a line transfer
};

struct UART_PARAM_T {
  uint8_t* buffer;
  uint32_t size;           // buffer length: characters to move at most
  uint16_t transfer_mode;  // TX_MODE_ / RX_MODE_ value
  uint16_t driver_mode;    // DRIVER_MODE_ value
  UART_CALLBK_T callback_func_pt;
  UART_DMA_REQ_T dma_req_func_pt;
};

struct UARTD_API_T {
  uint32_t (*uart_get_mem_size)();
  UART_HANDLE_T (*uart_setup)(uint32_t base_addr, uint8_t* ram);
  // Programs CFG and BRG; returns the multiplier for UARTFRGMULT (with UARTFRGDIV 0xFF), or 0
  // when the baud rate needs no fractional divider.
  uint32_t (*uart_init)(UART_HANDLE_T handle, UART_CONFIG_T* set);
  uint8_t (*uart_get_char)(UART_HANDLE_T handle);
  void (*uart_put_char)(UART_HANDLE_T handle, uint8_t data);
  ErrorCode_t (*uart_get_line)(UART_HANDLE_T handle, UART_PARAM_T* param);
  ErrorCode_t (*uart_put_line)(UART_HANDLE_T handle, UART_PARAM_T* param);
  void (*uart_isr)(UART_HANDLE_T handle);
  uint32_t (*uart_get_firmware_version)();
};

// The published layout of the records and of the entry table (the ROM reads and calls them at
// these offsets).
static_assert(offsetof(UART_CONFIG_T, sys_clk_in_hz) == 0);
static_assert(offsetof(UART_CONFIG_T, baudrate_in_hz) == 4);
static_assert(offsetof(UART_CONFIG_T, config) == 8);
static_assert(offsetof(UART_CONFIG_T, sync_mod) == 9);
static_assert(offsetof(UART_CONFIG_T, error_en) == 10);
static_assert(sizeof(UART_CONFIG_T) == 12);
static_assert(offsetof(UART_PARAM_T, buffer) == 0);
static_assert(offsetof(UART_PARAM_T, size) == 4);
static_assert(offsetof(UART_PARAM_T, transfer_mode) == 8);
static_assert(offsetof(UART_PARAM_T, driver_mode) == 10);
static_assert(offsetof(UART_PARAM_T, callback_func_pt) == 12);
static_assert(offsetof(UART_PARAM_T, dma_req_func_pt) == 16);
static_assert(sizeof(UART_PARAM_T) == 20);
static_assert(offsetof(UARTD_API_T, uart_get_mem_size) == 0 * 4);
static_assert(offsetof(UARTD_API_T, uart_setup) == 1 * 4);
static_assert(offsetof(UARTD_API_T, uart_init) == 2 * 4);
static_assert(offsetof(UARTD_API_T, uart_get_char) == 3 * 4);
static_assert(offsetof(UARTD_API_T, uart_put_char) == 4 * 4);
static_assert(offsetof(UARTD_API_T, uart_get_line) == 5 * 4);
static_assert(offsetof(UARTD_API_T, uart_put_line) == 6 * 4);
static_assert(offsetof(UARTD_API_T, uart_isr) == 7 * 4);
static_assert(offsetof(UARTD_API_T, uart_get_firmware_version) == 8 * 4);
static_assert(sizeof(UARTD_API_T) == 9 * 4);

// UART_CONFIG_T.config fields.
constexpr uint8_t UART_CONFIG_DATA_LEN_7 = 0x00;
constexpr uint8_t UART_CONFIG_DATA_LEN_8 = 0x01;
constexpr uint8_t UART_CONFIG_DATA_LEN_9 = 0x02;
constexpr uint8_t UART_CONFIG_PARITY_NONE = 0x00;
constexpr uint8_t UART_CONFIG_PARITY_EVEN = 0x08;
constexpr uint8_t UART_CONFIG_PARITY_ODD = 0x0C;
constexpr uint8_t UART_CONFIG_STOP_BITS_1 = 0x00;
constexpr uint8_t UART_CONFIG_STOP_BITS_2 = 0x10;

// UART_CONFIG_T.error_en bits.
constexpr uint16_t UART_ERR_EN_OVERRUN = 1u << 0;
constexpr uint16_t UART_ERR_EN_UNDERRUN = 1u << 1;
constexpr uint16_t UART_ERR_EN_FRAME = 1u << 2;
constexpr uint16_t UART_ERR_EN_PARITY = 1u << 3;
constexpr uint16_t UART_ERR_EN_NOISE = 1u << 4;

// Transfer modes: what ends a line.
constexpr uint16_t TX_MODE_BUF_EMPTY = 0;        // `size` characters sent
constexpr uint16_t TX_MODE_SZERO_SEND_CRLF = 1;  // sent up to the NUL, then CR LF
constexpr uint16_t TX_MODE_SZERO_SEND_LF = 2;    // sent up to the NUL, then LF
constexpr uint16_t TX_MODE_SZERO = 3;            // sent up to the NUL, nothing added
constexpr uint16_t RX_MODE_BUF_FULL = 0;         // `size` characters received
constexpr uint16_t RX_MODE_CRLF_RECVD = 1;       // up to and with a CR LF pair
constexpr uint16_t RX_MODE_LF_RECVD = 2;         // up to and with a LF
constexpr uint16_t RX_MODE_NULL_RECVD = 3;       // up to and with a NUL

// Driver modes.
constexpr uint16_t DRIVER_MODE_POLLING = 0;    // the call returns when the line is done
constexpr uint16_t DRIVER_MODE_INTERRUPT = 1;  // uart_isr moves the line; the callback ends it

// Results of the line entries.
constexpr uint32_t ERR_UART_BASE = 0x00080000;
constexpr ErrorCode_t ERR_UART_RXD_BUSY = ErrorCode_t(ERR_UART_BASE + 1);  // a receive is running
constexpr ErrorCode_t ERR_UART_TXD_BUSY = ErrorCode_t(ERR_UART_BASE + 2);  // a send is running
constexpr ErrorCode_t ERR_UART_OVERRUN_FRAME_PARITY_NOISE = ErrorCode_t(ERR_UART_BASE + 3);
constexpr ErrorCode_t ERR_UART_UNDERRUN = ErrorCode_t(ERR_UART_BASE + 4);
constexpr ErrorCode_t ERR_UART_PARAM = ErrorCode_t(ERR_UART_BASE + 5);  // a mode it does not have
