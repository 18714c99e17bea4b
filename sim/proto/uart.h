// Asynchronous serial framing, as the chip's USART and the parts on a serial line both use it:
// the line idles high; a frame is a start bit (low), 5 to 9 data bits least significant first,
// an optional parity bit, and one or two stop bits (high).
#pragma once
#include <bit>
#include <cstdint>

#include "base/time.h"

namespace lpcsim {

enum class UartParity : uint8_t { None, Even, Odd };

struct UartFormat {
  uint32_t baud = 9600;
  unsigned dataBits = 8;  // 5 to 9
  UartParity parity = UartParity::None;
  unsigned stopBits = 1;  // 1 or 2
  unsigned frameBits() const { return 1 + dataBits + (parity == UartParity::None ? 0 : 1) + stopBits; }
  // One frame on the line, in ticks (rounded down).
  Ticks frameTicks() const { return Ticks{frameBits()} * kTicksPerSecond / baud; }
};

// The parity bit of `data` (its data bits only): even parity makes the ones, parity bit
// included, even; odd parity makes them odd. None has no parity bit (false).
constexpr bool uartParityBit(uint32_t data, UartParity p) {
  if (p == UartParity::None) return false;
  bool odd = std::popcount(data) & 1;
  return p == UartParity::Even ? odd : !odd;
}

// A frame as a word of its bits in line order from bit 0 (the start bit), `bits` long:
// `data` cut to `dataBits`, its parity bit, `stopBits` stop bits.
struct UartFrame {
  uint32_t word;
  unsigned bits;
};
constexpr UartFrame uartFrame(uint32_t data, unsigned dataBits, UartParity parity, unsigned stopBits) {
  data &= (1u << dataBits) - 1u;
  uint32_t word = data << 1;  // bit 0: the start bit, low
  unsigned bits = 1 + dataBits;
  if (parity != UartParity::None) word |= uint32_t{uartParityBit(data, parity)} << bits++;
  word |= ((1u << stopBits) - 1u) << bits;
  return {word, bits + stopBits};
}

}  // namespace lpcsim
