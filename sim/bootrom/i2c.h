// The boot ROM's I2C driver table (i2c.cpp).
#pragma once
#include "romi2c_8xx.h"

extern "C" const I2CD_API_T rom_i2c_api;
