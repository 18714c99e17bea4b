// heatpanel: a thermometer. The frequency counter node counts an oscillator whose frequency
// rises with temperature; every two seconds the panel reads the count (one-second gate, so
// hertz) and looks the temperature up in a table of the oscillator's curve.
#include "aqm0802a.h"
#include "chip.h"
#include "form.h"
#include "heatcurve.h"
#include "i2cm.h"
#include "mrt.h"

namespace {
constexpr uint8_t NODE_ADRS = 0x24 << 1;  // the frequency counter node, as its address byte
constexpr uint8_t ALARM = 2;              // PIO0_2: lit on any bus failure
constexpr uint8_t ACTIVE = 3;             // PIO0_3: high during the second wait of each cycle

// A small ring in the top right corner.
constexpr uint8_t kDegree[8] = {0x07, 0x05, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00};

constexpr int kEntries = 830;  // -41.0 to +41.9 degrees in tenths
constexpr int kZero = 410;     // the entry of 0.0 degrees

struct Table {
  uint16_t hz[kEntries];
};
// Entry i: the oscillator's frequency at (i - 410) tenths of a degree, to the nearest hertz.
constexpr Table makeTable() {
  Table t{};
  for (int i = 0; i < kEntries; ++i) t.hz[i] = uint16_t(heatcurve::hzAt((i - kZero) / 10.0) + 0.5);
  return t;
}
constexpr Table kTable = makeTable();
constexpr bool rising(const Table& t) {
  for (int i = 1; i < kEntries; ++i)
    if (t.hz[i] <= t.hz[i - 1]) return false;
  return true;
}
static_assert(rising(kTable), "the look-up needs a strictly increasing table");
static_assert(kTable.hz[0] == 361 && kTable.hz[kZero] == 2592 && kTable.hz[829] == 12087);

void alarm(uint8_t adrs, ErrorCode_t err) {
  Chip_GPIO_SetPinOutHigh(LPC_GPIO_PORT, 0, ALARM);
  for (;;) {
  }
}
}  // namespace

extern const uint16_t tmp_hz_tbl[kEntries];
const uint16_t tmp_hz_tbl[kEntries] = {
#define E(i) kTable.hz[i]
#define E10(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7), E(i + 8), E(i + 9)
#define E100(i) E10(i), E10(i + 10), E10(i + 20), E10(i + 30), E10(i + 40), E10(i + 50), E10(i + 60), E10(i + 70), \
                E10(i + 80), E10(i + 90)
    E100(0), E100(100), E100(200), E100(300), E100(400), E100(500), E100(600), E100(700),
    E10(800), E10(810), E10(820),
#undef E100
#undef E10
#undef E
};

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 0);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, ALARM);
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, ALARM);
  Chip_GPIO_SetPinDIROutput(LPC_GPIO_PORT, 0, ACTIVE);
  Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, ACTIVE);

  uint8_t degree[8];
  for (int i = 0; i < 8; ++i) degree[i] = kDegree[i];

  mrtSetup();
  i2cmSetupErr(alarm);
  i2cmSetup();
  lcdSetup();
  lcdDefChar(3, degree);

  lcdLocate(0, 0);
  lcdPuts("Temperat");
  lcdLocate(0, 1);
  lcdPuts("Wait....");

  uint8_t i2cbuf[5];
  i2cbuf[0] = NODE_ADRS;
  for (;;) {
    mrtWait(MRT_MS(1000));
    Chip_GPIO_SetPinOutHigh(LPC_GPIO_PORT, 0, ACTIVE);
    mrtWait(MRT_MS(1000));
    Chip_GPIO_SetPinOutLow(LPC_GPIO_PORT, 0, ACTIVE);

    i2cmRx(i2cbuf, 5);  // nothing written: the node keeps its one-second gate
    const uint32_t freq = uint32_t(i2cbuf[1]) << 24 | uint32_t(i2cbuf[2]) << 16 | i2cbuf[3] << 8 | i2cbuf[4];

    // The first entry not below the count; 830 (42.0 degrees) above the last.
    int i = 0;
    while (i < kEntries && freq > tmp_hz_tbl[i]) ++i;
    const int tmp = i - kZero;

    lcdLocate(0, 1);
    lcdPuts(formDec(tmp, 4, 1));
    lcdDat(3);  // the degree ring
    lcdPuts("*C)");  // only its first character falls inside the eight columns
  }
}
