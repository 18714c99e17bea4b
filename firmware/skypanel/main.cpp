// skypanel: a weather panel. Every two seconds it reads pressure from the LPS25H and humidity
// and temperature from the AM2321 and shows them, with a heart at the end of line 2 that
// beats (small, large, small, ...) at each update.
#include "am2321.h"
#include "aqm0802a.h"
#include "chip.h"
#include "form.h"
#include "i2cm.h"
#include "lps25h.h"
#include "mrt.h"

namespace {
// User characters 0 to 3.
constexpr uint8_t kSquar[8] = {0x04, 0x0A, 0x02, 0x04, 0x0E, 0x00, 0x00, 0x00};   // a raised 2
constexpr uint8_t kHeart[8] = {0x00, 0x0A, 0x1F, 0x1F, 0x1F, 0x0E, 0x04, 0x00};
constexpr uint8_t kSheart[8] = {0x00, 0x0A, 0x1F, 0x1F, 0x0E, 0x04, 0x00, 0x00};  // a smaller heart
constexpr uint8_t kDegree[8] = {0x07, 0x05, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00};

// The sleeping AM2321 does not acknowledge the address that wakes it: that one failure is
// expected and let through. Anything else stops the panel, the screen frozen.
void resume(uint8_t adrs, ErrorCode_t err) {
  if (adrs == AOS_ADRS && err == ERR_I2C_NAK) return;
  for (;;) {
  }
}

// Tenths to whole units, halves away from zero (on the magnitude: no signed division).
int round10(int v) {
  const unsigned m = unsigned(v < 0 ? -v : v);
  const int r = int((m + 5) / 10);
  return v < 0 ? -r : r;
}
}  // namespace

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_MovablePinAssign(SWM_I2C_SDA_IO, 0);
  Chip_SWM_MovablePinAssign(SWM_I2C_SCL_IO, 1);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  uint8_t squar[8], heart[8], sheart[8], degree[8];
  for (int i = 0; i < 8; ++i) {
    squar[i] = kSquar[i];
    heart[i] = kHeart[i];
    sheart[i] = kSheart[i];
    degree[i] = kDegree[i];
  }

  mrtSetup();
  i2cmSetupErr(resume);
  i2cmSetup();
  lpsSetup();
  lcdSetup();
  lcdDefChar(0, squar);
  lcdDefChar(1, heart);
  lcdDefChar(2, sheart);
  lcdDefChar(3, degree);

  lcdLocate(0, 0);
  lcdDat(0x49);  // I
  lcdDat(0);     // the raised 2
  lcdPuts("C LCD");
  lcdDat(1);  // a heart
  lcdLocate(0, 1);
  lcdPuts("AQM0802A");

  float atm, dum;
  int hum, tmp;
  int count = 0;
  for (;;) {
    mrtWait(MRT_MS(2000));
    lpsMeasure(&atm, &dum);
    if (aosMeasure(&hum, &tmp) == 0) {
      // A reply whose CRC failed leaves line 1 as it is.
      tmp = round10(tmp);
      hum = round10(hum);
      lcdLocate(0, 0);
      lcdPuts(formDec(tmp, 2, 0));
      lcdDat(3);  // degree
      lcdPuts("C ");
      lcdPuts(formDec(hum, 2, 0));
      lcdPuts("%");
    }
    lcdLocate(0, 1);
    lcdPuts(formFloat(atm, 4, 0));
    lcdPuts("hPa");
    lcdDat(count & 1 ? 1 : 2);  // the small heart first
    ++count;
  }
}
