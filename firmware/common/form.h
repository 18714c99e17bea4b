// Number formatting for the console and the LCD: fixed-width hexadecimal, right-aligned
// fixed-point decimal, minimal-width decimal and single-precision float through the decimal
// form. Every function writes the one shared buffer formBuf and returns it, so a result must be
// printed or copied before the next call of any of them.
//
// Integer work is done on magnitudes, so only the unsigned division routine is linked; formFloat
// alone pulls in the software float multiply and conversion.
#pragma once
#include <cstdint>

// The shared output buffer: the longest result (12 characters) and its terminator.
extern char formBuf[13];

// Exactly `dig` (0..12) upper-case hexadecimal digits of `n`, leading zeros kept, higher
// digits dropped.
char* formHex(uint32_t n, int dig);
// `n` as a fixed-point number with `dp` decimals: the integer part right-aligned in `ip`
// characters (a '-' directly before it when there is room, spaces in front), then for dp > 0 a
// '.' and `dp` fraction digits. Integer digits beyond `ip` are dropped from the high end; but a
// negative value with no room for its '-' shows '*' in every position but the point (as
// formFloat does), never its digits as a positive value. The caller keeps ip <= 12 for dp <= 0
// and ip + dp <= 11 otherwise.
char* formDec(int n, int ip, int dp);
// `n` in as few characters as it takes: its digits, '-' in front when negative.
char* formItoa(int n);
// formDec of `f` scaled by 10^dp (dp 0..7) in single precision, truncated toward zero. When
// the scaled value's magnitude reaches 2^31 (or it is infinite or not a number) the field, of
// the same length, shows '*' in every position but the point.
char* formFloat(float f, int ip, int dp);
