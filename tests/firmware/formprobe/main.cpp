// formprobe: formFloat on the chip, over the cases of tests/images/form_float_cases.h. Each
// case's text lands in formTexts[i]; formDone becomes 1 after the last. The values are read
// through volatile, so the compiler cannot fold a call: the multiply and the conversion run in
// the software float routines, as in an image.
#include "chip.h"
#include "form.h"
#include "../../images/form_float_cases.h"

constexpr unsigned kCases = sizeof(kFloatCases) / sizeof(kFloatCases[0]);

char formTexts[kCases][sizeof(formBuf)];
volatile uint32_t formDone;

int main() {
  SystemCoreClockUpdate();
  for (unsigned i = 0; i < kCases; ++i) {
    const float f = *static_cast<const volatile float*>(&kFloatCases[i].f);
    const char* text = formFloat(f, kFloatCases[i].ip, kFloatCases[i].dp);
    for (unsigned k = 0; k < sizeof(formBuf); ++k) formTexts[i][k] = text[k];
  }
  formDone = 1;
  for (;;) __WFI();
}
