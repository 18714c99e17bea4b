// The LPC81x chip layer: every register block as a struct at its fixed address, the named bits,
// and the Chip_ operations the system's modules call. Trivial operations are inline here; the
// rest are small functions in this directory's sources, so an image links only what it calls.
#pragma once

#include "memmap_8xx.h"
#include "core_m0plus.h"
#include "sysctl_8xx.h"
#include "clock_8xx.h"
#include "fmc_8xx.h"
#include "iocon_8xx.h"
#include "swm_8xx.h"
#include "gpio_8xx.h"
#include "pinint_8xx.h"
#include "mrt_8xx.h"
#include "spi_8xx.h"
#include "wkt_8xx.h"
#include "pmu_8xx.h"
#include "i2c_8xx.h"
#include "uart_8xx.h"
#include "sct_8xx.h"
#include "acmp_8xx.h"
#include "romapi_8xx.h"
#include "iap_8xx.h"
