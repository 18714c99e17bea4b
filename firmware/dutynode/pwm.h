// PWM on the SCT: one 32-bit counter on the system clock whose period is match 0 (event 0),
// and up to four channels; channel ch is set by event 0 at the start of each period and
// cleared by event ch + 1 at match ch + 1. When both fall on one tick the set wins, so a duty
// of 100 % or more keeps the output high. A duty written takes effect at the next period.
#pragma once
#include <cstdint>

// SCT on and reset, halted, with a period of system clock / hz.
void pwmCounterSetup(uint32_t hz);
// Channel ch (0..3) on SCT output ch, with a high time of `percent` of the period.
void pwmChannelSetup(uint8_t ch, uint8_t percent);
// A new high time for channel ch, in force from the next period.
void pwmDutySetup(uint8_t ch, uint8_t percent);
// Lets the counter run.
void pwmStart();
