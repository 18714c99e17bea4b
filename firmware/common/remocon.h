// IR remote-control codec for pulse-distance frames: capture from a demodulating IR receiver
// module on one port-0 pin (output low during a mark), comparison of captured codes, and
// sending on a 38 kHz carrier on SCT output 0.
//
// Every length is a count of the system clock as MRT channel 1 sees it (24 per microsecond at
// 24 MHz, 30 at 30 MHz); the receiver's thresholds are fixed counts, not scaled to the clock.
// A frame is a leader (a long mark and a long space), one mark-space pair per data bit and a
// closing mark; a bit is 1 when its space is longer than twice its own mark. Bits are stored
// most significant first in order of arrival.
#pragma once
#include <cstdint>

struct irform_t {
  uint32_t lon;    // leader mark of the first frame
  uint32_t loff;   // leader space of the first frame
  uint32_t t;      // mark: midpoint of the first frame's longest and shortest data mark
  uint32_t h;      // space of a 1 bit: midpoint of the longest and shortest 1-space
  uint32_t l;      // space of a 0 bit: midpoint of the longest and shortest 0-space
  bool multi;      // a second frame was captured
  uint32_t gap;    // end of the first frame's closing mark to the second leader mark
  uint8_t count1;  // data bytes of the first frame
  uint8_t count2;  // data bytes of the second frame (when multi)
  uint8_t* code1;  // the caller's buffers: 32 bytes each for a receive
  uint8_t* code2;
};

enum : int {
  RC_ERR_NORMAL = 0,    // a frame (and possibly a second one) was captured
  RC_ERR_NOTFIT = -1,   // a frame's data bits do not fill whole bytes
  RC_ERR_TOOLONG = -2,  // a frame has more data bits than the 32-byte buffers hold
  RC_ERR_ILLEGAL = -3,  // a leader space longer than 240,000 counts, or a mark that never ends
  RC_ERR_TIMEOUT = -4,  // no leader before MRT channel 1 ran down to 23,999,999
};

// Longest frame the callers' buffers hold, in data bits.
constexpr unsigned RC_MAX_BITS = 32 * 8;

// Port-0 pin of the receiver's output.
extern uint8_t rc_irport;

// Records the receiver pin, puts MRT channel 1 in one-shot mode (its interrupt enable left as
// it is) and prepares the carrier: the SCT as one 32-bit PWM counter at 38 kHz with 50 % duty
// on output 0, halted until a mark starts it. Once, at start-up; the image routes CTOUT_0.
void rc_setup(uint8_t irport);
// Captures one frame, and a second one that follows within 1,200,000 counts with a leader
// space within 80..120 % of the first's; blocks until then, polling the pin with MRT channel 1.
// Returns an RC_ERR_ code; on an error the record is partly written and must not be used.
// Only the record and the bytes of code1 and code2 up to RC_MAX_BITS are written.
int rc_receive(irform_t* ir);
// 0 when both records hold the same code (byte counts, second-frame flag and bytes), -1
// otherwise; timing is not compared.
int rc_ircmp(const irform_t* ir1, const irform_t* ir2);
// Sends the frame (and the second frame when multi) as carrier bursts timed by mrtSleep.
// Needs rc_setup, mrtSetup and mrtSetupSleep.
void rc_transmit(const irform_t* ir);
// Halts the carrier, clears the SCT counter and holds output 0 low.
void rc_tstop();
