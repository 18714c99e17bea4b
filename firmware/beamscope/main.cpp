// beamscope: an IR remote-control analyzer on the UART console (9600 baud, TXD PIO0_4, RXD
// PIO0_0). Key A captures a frame (and a second one) from the IR receiver module on PIO0_2 and
// prints its leader and bit timing in microseconds and its bytes; key T sends the last capture
// back out through the IR LED on PIO0_3 (SCT output 0). The system clock is 24 MHz, so every
// count of the record is 1/24 us.
#include "chip.h"
#include "form.h"
#include "mrt.h"
#include "remocon.h"
#include "uart.h"

namespace {
constexpr uint8_t IR_IN = 2;   // PIO0_2: receiver output, mark = low
constexpr uint8_t IR_LED = 3;  // PIO0_3: CTOUT_0
constexpr uint32_t COUNTS_PER_US = 24;
constexpr uint32_t IEHA_LEADER_MAX = 155999;  // leader marks up to 6.5 ms are IEHA, longer NEC

// Indexed by the result code plus 4.
const char* const err_msg[4] = {"Time out.", "Illegal format.", "Too long.", "Bit lacked."};

void putUs(const char* label, uint32_t counts) {
  uartPuts(label);
  uartPuts(formItoa(int(counts / COUNTS_PER_US)));
}

// The bytes as upper-case hex, eight to a line, ", " between them.
void putBytes(const uint8_t* code, unsigned count) {
  unsigned col = 0;
  for (unsigned i = 0; i < count; ++i) {
    uartPuts(formHex(code[i], 2));
    if (i + 1 == count || ++col == 8) {
      uartPuts("\r\n");
      col = 0;
    } else {
      uartPuts(", ");
    }
  }
}

void putSignals(unsigned count) {
  uartPuts(formItoa(int(count)));
  uartPuts(" signals\r\n");
}
}  // namespace

void report(const irform_t* ir) {
  uartPuts("Format: ");
  uartPuts(ir->lon <= IEHA_LEADER_MAX ? "IEHA, " : "NEC, ");
  uartPuts(ir->multi ? "multi" : "single");
  putUs(" shot.\r\nLeader ON:", ir->lon);
  putUs(", OFF:", ir->loff);
  putUs("\r\nSignal T:", ir->t);
  putUs(", H:", ir->h);
  putUs(", L:", ir->l);
  uartPuts("\r\n");
  if (ir->multi) uartPuts("1st shot ");
  putSignals(ir->count1);
  putBytes(ir->code1, ir->count1);
  if (ir->multi) {
    putUs("Gap:", ir->gap);
    uartPuts("\r\n2nd shot ");
    putSignals(ir->count2);
    putBytes(ir->code2, ir->count2);
  }
}

int main() {
  SystemCoreClockUpdate();

  Chip_Clock_EnablePeriphClock(SYSCTL_CLOCK_SWM);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWCLK);
  Chip_SWM_DisableFixedPin(SWM_FIXED_SWDIO);
  Chip_SWM_MovablePinAssign(SWM_U0_TXD_O, 4);
  Chip_SWM_MovablePinAssign(SWM_U0_RXD_I, 0);
  Chip_SWM_MovablePinAssign(SWM_CTOUT_0_O, IR_LED);
  Chip_Clock_DisablePeriphClock(SYSCTL_CLOCK_SWM);

  uartSetup();
  mrtSetup();
  mrtSetupSleep();
  rc_setup(IR_IN);

  irform_t ir;
  uint8_t code1[32], code2[32];
  ir.code1 = code1;
  ir.code2 = code2;
  bool analyzed = false;

  uartPuts("IR remocon analyzer\r\n");
  for (;;) {
    uartPuts("\r\nSelect [A]nalyze, [T]ransmit ");
    const uint8_t c = uartGetch();
    uartPutch(c);
    uartPuts("\r\n");
    if (c == 'A' || c == 'a') {
      uartPuts("Ready.\r\n");
      const int ret = rc_receive(&ir);
      if (ret == RC_ERR_NORMAL) {
        report(&ir);
        analyzed = true;
      } else {
        uartPuts("Error:");
        uartPuts(err_msg[ret + 4]);
        uartPuts("\r\n");
        analyzed = false;
      }
    } else if (c == 'T' || c == 't') {
      if (analyzed) {
        rc_transmit(&ir);
        uartPuts("Transmit done.\r\n");
      } else {
        uartPuts("Not yet analyzed.\r\n");
      }
    }
  }
}
