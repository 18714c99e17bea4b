// IR remote-control codec: capture by polling the receiver pin against MRT channel 1, and
// sending on the SCT's 38 kHz carrier timed by the timer service's sleep.
#include "remocon.h"

#include "chip.h"
#include "mrt.h"

uint8_t rc_irport;

namespace {
constexpr uint32_t LEADER_MIN = 48000;      // least leader mark
constexpr uint32_t SPACE_MAX = 240000;      // longest space inside a frame
constexpr uint32_t SECOND_MAX = 1200000;    // longest wait for a second frame
constexpr uint32_t TIMEOUT_LEFT = 23999999;  // channel 1 at or below this: no leader came
// Longest mark: a 9 ms leader is 270,000 counts at 30 MHz, and a receiver module's gain control
// treats a carrier lasting tens of milliseconds as noise. A stretch low for longer than this is
// an output stuck low (or a module without power), not a frame.
constexpr uint32_t MARK_MAX = 1200000;

// Channel 1 counts down once per system clock from the all-ones load.
inline uint32_t now() { return LPC_MRT->CHANNEL[1].TIMER; }

// Polls until the receiver output is no longer `high` and returns channel 1's count at that
// pass. Returns 0 instead once more than `limit` counts have passed since `from`, or when the
// channel has run out: 0 is its last count, and after it an idle channel's value or a reload
// makes `from` minus the count wrap past any limit.
uint32_t waitWhile(bool high, uint32_t from, uint32_t limit) {
  const volatile uint8_t* const pin = &LPC_GPIO_PORT->B[rc_irport];
  for (;;) {
    const uint32_t t = now();
    if ((*pin != 0) != high) return t;
    if (from - t > limit || t == 0) return 0;
  }
}

struct Stats {
  uint32_t lt, st;  // longest and shortest mark
  uint32_t lh, sh;  // longest and shortest 1-space
  uint32_t ll, sl;  // longest and shortest 0-space
};

inline void widen(uint32_t& longest, uint32_t& shortest, uint32_t v) {
  if (v > longest) longest = v;
  if (v < shortest) shortest = v;
}

// Reads one frame's data bits into `code` from its first mark, which began at count `start`,
// until a space longer than SPACE_MAX; `end` gets the count at which the closing mark ended.
// Bits past RC_MAX_BITS are counted but not stored. Returns the number of bits, or -1 for a
// mark that does not end.
int readBits(uint8_t* code, uint32_t start, uint32_t& end, Stats* s) {
  unsigned bits = 0;
  for (;;) {
    const uint32_t markEnd = waitWhile(false, start, MARK_MAX);
    if (!markEnd) return -1;
    const uint32_t son = start - markEnd;
    if (s) widen(s->lt, s->st, son);
    const uint32_t next = waitWhile(true, markEnd, SPACE_MAX);
    if (!next) {
      end = markEnd;
      return int(bits);
    }
    const uint32_t soff = markEnd - next;
    const bool one = soff > son * 2;
    if (s) {
      if (one) widen(s->lh, s->sh, soff);
      else widen(s->ll, s->sl, soff);
    }
    if (bits < RC_MAX_BITS) {
      uint8_t& b = code[bits >> 3];
      b = uint8_t(b << 1 | one);
    }
    ++bits;
    start = next;
  }
}

// The result code of a frame of `bits` data bits (or -1 from readBits).
int verdict(int bits) {
  if (bits < 0) return RC_ERR_ILLEGAL;
  if (bits > int(RC_MAX_BITS)) return RC_ERR_TOOLONG;
  if (bits & 7) return RC_ERR_NOTFIT;
  return RC_ERR_NORMAL;
}

bool sameBytes(const uint8_t* a, const uint8_t* b, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A sleep of 0 counts would leave the sleep channel idle and never return.
void rest(uint32_t clks) {
  if (clks) mrtSleep(clks);
}

void mark(uint32_t clks) {
  Chip_SCTPWM_Start(LPC_SCT);
  rest(clks);
  rc_tstop();
}

void sendFrame(const irform_t* ir, const uint8_t* code, unsigned count) {
  mark(ir->lon);
  rest(ir->loff);
  for (unsigned i = 0; i < count; ++i) {
    const unsigned byte = code[i];
    for (unsigned bit = 0x80; bit; bit >>= 1) {
      mark(ir->t);
      rest(byte & bit ? ir->h : ir->l);
    }
  }
  mark(ir->t);
}
}  // namespace

void rc_setup(uint8_t irport) {
  rc_irport = irport;
  Chip_MRT_SetMode(&LPC_MRT->CHANNEL[1], MRT_MODE_ONESHOT);
  Chip_SCT_Init(LPC_SCT);
  Chip_SCTPWM_SetRate(LPC_SCT, 38000);
  Chip_SCTPWM_SetDutyCycle(LPC_SCT, 1, Chip_SCTPWM_PercentageToTicks(LPC_SCT, 50));
  Chip_SCTPWM_SetOutPin(LPC_SCT, 1, 0);
}

int rc_receive(irform_t* ir) {
  ir->multi = false;
  LPC_MRT->CHANNEL[1].INTVAL = 0xFFFFFFFF;  // the longest interval, loaded at once

  // The leader: the first low stretch of LEADER_MIN counts, from the last pass that saw the pin
  // high. The time-out runs from the start of the call, not from the last activity.
  const volatile uint8_t* const pin = &LPC_GPIO_PORT->B[rc_irport];
  uint32_t told = now();
  for (;;) {
    const uint32_t t = now();
    if (told - t > LEADER_MIN - 1) break;
    if (t <= TIMEOUT_LEFT) return RC_ERR_TIMEOUT;
    if (*pin) told = t;
  }
  uint32_t markEnd = waitWhile(false, told, MARK_MAX);
  if (!markEnd) return RC_ERR_ILLEGAL;
  ir->lon = told - markEnd;
  uint32_t start = waitWhile(true, markEnd, SPACE_MAX);
  if (!start) return RC_ERR_ILLEGAL;
  ir->loff = markEnd - start;

  Stats s = {0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF};
  uint32_t end;
  int bits = readBits(ir->code1, start, end, &s);
  if (int r = verdict(bits)) return r;
  ir->count1 = uint8_t(bits >> 3);
  ir->t = (s.lt + s.st) >> 1;
  ir->h = (s.lh + s.sh) >> 1;
  ir->l = (s.ll + s.sl) >> 1;

  // A second frame: a leader mark within SECOND_MAX after the closing mark, whose leader space
  // is within 80..120 % of the first frame's. Any other burst is left alone.
  start = waitWhile(true, end, SECOND_MAX);
  if (!start) return RC_ERR_NORMAL;
  ir->gap = end - start;
  markEnd = waitWhile(false, start, MARK_MAX);
  if (!markEnd) return RC_ERR_ILLEGAL;
  start = waitWhile(true, markEnd, SPACE_MAX);
  if (!start) return RC_ERR_ILLEGAL;
  const uint32_t repeat = markEnd - start;
  if (repeat < ir->loff * 8 / 10 || repeat > ir->loff * 12 / 10) return RC_ERR_NORMAL;
  ir->multi = true;
  bits = readBits(ir->code2, start, end, nullptr);
  if (int r = verdict(bits)) return r;
  ir->count2 = uint8_t(bits >> 3);
  return RC_ERR_NORMAL;
}

int rc_ircmp(const irform_t* ir1, const irform_t* ir2) {
  if (ir1->count1 != ir2->count1 || ir1->multi != ir2->multi) return -1;
  if (!sameBytes(ir1->code1, ir2->code1, ir1->count1)) return -1;
  if (!ir1->multi) return 0;
  if (ir1->count2 != ir2->count2 || !sameBytes(ir1->code2, ir2->code2, ir1->count2)) return -1;
  return 0;
}

void rc_tstop() {
  Chip_SCTPWM_Stop(LPC_SCT);
  LPC_SCT->OUTPUT = 0;  // a burst may have stopped with the output high
}

void rc_transmit(const irform_t* ir) {
  sendFrame(ir, ir->code1, ir->count1);
  if (!ir->multi) return;
  rest(ir->gap);
  sendFrame(ir, ir->code2, ir->count2);
}
