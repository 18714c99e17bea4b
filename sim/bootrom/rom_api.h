// The ROM's driver table and drivers, in the layout of the published API (the chip layer's
// romapi_8xx.h, shared with the images so that both sides agree on every slot).
#pragma once
#include <cstdint>

#include "romapi_8xx.h"

extern "C" const PWRD_API_T rom_power_api;
