// The beat counter's measuring module, built into two images (throbmeter, the console, and
// throbnode, the bus node): the pulse sensor's signal on PIO0_0 (ACMP_I1) goes to the
// comparator against the voltage ladder; its output ACMP_O on PIO0_2 is read back by the SCT
// as CTIN_0. Every rising edge captures the system clocks since the previous one into CAP[0]
// and restarts the counter, so each beat gives its period in hardware; the SCT interrupt turns
// it into beats per minute and clicks the buzzer on PIO0_3 for 50 ms.
#pragma once
#include <cstdint>

// Pins of the measurement, in both images.
constexpr uint8_t SENSE_OUT = 2;  // PIO0_2: ACMP_O, and CTIN_0 reading it back
constexpr uint8_t BUZZER = 3;     // PIO0_3
constexpr uint32_t LADDER_STEP = 20;

// Each image's own: what a beat of `rate` beats per minute does there, from the SCT interrupt;
// true to click the buzzer.
bool throbBeat(uint32_t rate);

// The measurement's pins: PIO0_0 without a pull resistor, and in the switch matrix (whose
// clock it turns on and leaves on, for the image's own pins) SWCLK and SWDIO released, ACMP_I1
// enabled, ACMP_O and CTIN_0 on PIO0_2.
void throbPins();
// The buzzer pin as an output, low, and the period timer on the SCT.
void throbSetup();
// The comparator: output 1 while PIO0_0 is above step LADDER_STEP of the ladder, 10 mV of
// hysteresis. After mrtSetup (it waits for the ladder to settle).
void throbComparator();
// The comparator's threshold: ladder step 0..31 (bit 5 the VDDCMP reference).
void setLadder(uint32_t step);
// MRT channel 2: the end of a click.
void buzOff();
