// The ROM's USART driver table (uart.cpp).
#pragma once
#include "romuart_8xx.h"

extern "C" const UARTD_API_T rom_uart_api;
