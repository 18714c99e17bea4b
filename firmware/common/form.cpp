// Number formatting into one shared buffer.
#include "form.h"

char formBuf[13];

namespace {
const char kHexDigits[] = "0123456789ABCDEF";
// 10^dp for formFloat, as single-precision factors.
const float kScale[8] = {1.0f, 10.0f, 100.0f, 1000.0f, 10000.0f, 100000.0f, 1000000.0f, 10000000.0f};
}  // namespace

char* formHex(uint32_t n, int dig) {
  formBuf[dig] = '\0';
  for (int i = dig - 1; i >= 0; --i) {
    formBuf[i] = kHexDigits[n & 0xF];
    n >>= 4;
  }
  return formBuf;
}

namespace {
char* overflowed(char* field) {
  for (char* c = field; *c; ++c)
    if (*c != '.') *c = '*';
  return field;
}
}  // namespace

char* formDec(int n, int ip, int dp) {
  const bool negative = n < 0;
  // The magnitude as unsigned: also right for INT_MIN, and only unsigned division is needed.
  uint32_t m = negative ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  int i;
  if (dp > 0) {
    formBuf[ip + dp + 1] = '\0';
    for (i = ip + dp; i > ip; --i) {
      formBuf[i] = static_cast<char>('0' + m % 10);
      m /= 10;
    }
    formBuf[ip] = '.';
  } else {
    formBuf[ip] = '\0';
  }
  // Integer part: at least one digit, so a zero shows as "0" and never as a bare point.
  i = ip - 1;
  while (i >= 0) {
    formBuf[i--] = static_cast<char>('0' + m % 10);
    m /= 10;
    if (m == 0) break;
  }
  // A negative value with no room for its sign would read as a positive one, -100 as 10.0 (a
  // cold reading as a warm one): the field is filled with '*' instead, the point kept, as
  // formFloat does. A positive value keeps its lowest digits, as a counter's display rolls over.
  if (negative && (m != 0 || i < 0)) return overflowed(formBuf);
  if (negative) formBuf[i--] = '-';
  while (i >= 0) formBuf[i--] = ' ';
  return formBuf;
}

char* formItoa(int n) {
  uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  int width = n < 0 ? 2 : 1;
  while (m >= 10) {
    m /= 10;
    ++width;
  }
  return formDec(n, width, 0);
}

// Only a scaled magnitude below 2^31 converts to an int. Beyond it (and for an infinity or a
// NaN) the conversion would be undefined, so the field is filled with '*' instead, the point kept
// where it would be, as a meter shows an overflow. The test is on the exponent bits, so it costs
// no float comparison.
char* formFloat(float f, int ip, int dp) {
  const float scaled = f * kScale[dp];
  if (((__builtin_bit_cast(uint32_t, scaled) >> 23) & 0xFF) >= 127 + 31) return overflowed(formDec(0, ip, dp));
  return formDec(static_cast<int>(scaled), ip, dp);
}
