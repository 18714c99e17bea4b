// formFloat's cases, one table for the host test and for the chip (the test-only image formprobe
// formats each of them on the simulated core, with the software float routines it links).
// Beyond the int range -- a scaled magnitude of 2^31 or more, an infinity, a NaN -- the field
// shows '*' in every position but the point.
#pragma once

struct FloatCase {
  float f;
  int ip, dp;
  const char* text;
};

inline constexpr FloatCase kFloatCases[] = {
    {-123.45f, 4, 1, "-123.4"},  // truncated toward zero
    {123.45f, 4, 1, " 123.4"},
    {2.5f, 2, 0, " 2"},
    {-0.999f, 2, 0, " 0"},  // truncates to 0: no sign for zero
    {0.125f, 1, 3, "0.125"},
    {1.5f, 1, 7, "1.5000000"},
    {1013.25f, 4, 2, "1013.25"},
    {2147483520.0f, 10, 0, "2147483520"},  // the largest float below 2^31
    {-2147483520.0f, 11, 0, "-2147483520"},
    {2147483648.0f, 10, 0, "**********"},  // 2^31: no longer an int
    {-3e9f, 11, 0, "***********"},
    {1e30f, 4, 2, "****.**"},
    {1e9f, 9, 2, "*********.**"},         // in range before the scaling, not after it
    {21474836.0f, 9, 2, "*********.**"},  // the product rounds up to 2^31 in single precision
    {__builtin_inff(), 3, 0, "***"},
    {-__builtin_inff(), 3, 1, "***.*"},
    {__builtin_nanf(""), 4, 0, "****"},
};
