// USART (asynchronous mode): frames of 7, 8 or 9 data bits, no, even or odd parity and one or
// two stop bits, shifted bit by bit onto the U0_TXD function's pin and sampled from U0_RXD.
//
// Clock: U_PCLK (the main clock / UARTCLKDIV, 0 = off) goes through the fractional rate
// generator shared by the USARTs, FRG_out = U_PCLK / (1 + MULT / (DIV + 1)) (DIV must be 0xFF,
// so the denominator is 256; MULT 0 passes the clock through), and then through the USART's
// own BRG, which divides by BRGVAL + 1 into the 16x sample clock: baud = FRG_out / (16 x
// (BRGVAL + 1)). The sample clock runs whenever its source does; a change of any divider
// takes effect at the next sample-clock edge, so a frame in progress goes on at the new rate.
//
// Transmitter: a holding register (TXDAT, TXRDY while empty) in front of a shift register. A
// character moves from the holding register to the shift register at once when the
// transmitter is free, and its start bit begins at the next sample-clock edge; every bit lasts
// 16 sample clocks, LSB first, then the parity bit and the stop bits. A character waiting in
// the holding register follows the last stop bit without a gap. TXIDLE is set once the last
// stop bit has ended and nothing waits. CTL.TXDIS lets the character in progress finish and
// then holds the transmitter (TXDISSTAT); CTL.TXBRKEN forces the line low at once, for as long
// as it is set. With CFG.CTSEN a character starts only while the CTS input is low.
//
// Receiver: idle until a falling edge of RXD (or, in loopback, of the transmitter's output).
// The edge is seen at the next sample-clock edge; counting from there, each bit is sampled at
// clocks 7, 8 and 9 of its 16 (the majority is the bit, a disagreement is noise), so the
// middle of every bit is found from the start edge at the receiver's own rate, as on a real
// chip: a sender at another rate drifts away from the sampling points. A start bit that reads
// high at its middle was a glitch. The first stop bit decides the framing error; the
// character is complete at its middle, and the receiver is idle from there. A complete
// character goes into the one-byte receive register (RXRDY); a character that completes while
// RXRDY is still set is lost (OVERRUNINT). In 9-bit mode with CTL.ADDRDET, characters with
// bit 8 clear are dropped. RXD low for 16 bit times from a falling edge is a break (RXBRK,
// DELTARXBRK), which ends when RXD goes high again (DELTARXBRK once more).
//
// CFG.ENABLE 0 holds both directions idle (the transmitter reset: the holding register
// empties and the line goes high) and masks the interrupt. Synchronous mode, RTS and
// automatic baud detection are not modelled.
#pragma once
#include <array>

#include "chip/peripheral.h"
#include "chip/pins.h"
#include "proto/uart.h"

namespace lpcsim {

class Syscon;

class Usart : public Peripheral {
 public:
  // The pin functions of one USART (its name, base, gates and interrupt come from its row).
  struct Wiring {
    Movable txd, rxd, cts;
  };
  static const Wiring kUsart0;

  // CFG bits.
  static constexpr uint32_t ENABLE = 1u << 0, STOPLEN = 1u << 6, CTSEN = 1u << 9, SYNCEN = 1u << 11,
                            LOOP = 1u << 15;
  // CTL bits.
  static constexpr uint32_t TXBRKEN = 1u << 1, ADDRDET = 1u << 2, TXDIS = 1u << 6;
  // STAT bits (the same positions enable and report interrupts in INTENSET and INTSTAT).
  static constexpr uint32_t RXRDY = 1u << 0, RXIDLE = 1u << 1, TXRDY = 1u << 2, TXIDLE = 1u << 3,
                            CTS = 1u << 4, DELTACTS = 1u << 5, TXDISSTAT = 1u << 6, OVERRUNINT = 1u << 8,
                            RXBRK = 1u << 10, DELTARXBRK = 1u << 11, START = 1u << 12,
                            FRAMERRINT = 1u << 13, PARITYERRINT = 1u << 14, RXNOISEINT = 1u << 15;
  // RXDATSTAT flags beside the data.
  static constexpr uint32_t FRAMERR = 1u << 13, PARITYERR = 1u << 14, RXNOISE = 1u << 15;

  Usart(ChipContext& chip, const BlockRow& row, const Wiring& w);
  void connect() override;

  uint32_t status() const;
  // The 16x sample clock in Hz (0 while it is stopped) and the baud rate it makes.
  double sampleClockHz() const;
  double baud() const { return sampleClockHz() / 16.0; }

 private:
  // The 16x sample clock: edge k falls at t0 + floor((k - k0) * num / den) ticks (num / den is
  // the period in ticks, exact for every divider setting).
  struct SampleClock {
    Ticks t0 = 0;
    uint64_t k0 = 0;
    uint64_t num = 0, den = 1;
    bool running() const { return num != 0; }
    Ticks edge(uint64_t k) const;
    uint64_t nextEdge(Ticks t) const;  // first edge at or after t
    void change(uint64_t newNum, uint64_t newDen, Ticks now);
  };
  // The last edges of a line, to read its level at a moment just past (a sample taken when
  // the board reaches its time sees the line as it was then).
  struct History {
    struct Edge {
      Ticks when;
      bool level;
    };
    std::array<Edge, 16> ring{};
    unsigned count = 0, head = 0;
    bool initial = true;
    void reset(bool level) {
      count = head = 0;
      initial = level;
    }
    void add(Ticks when, bool level);
    bool levelAt(Ticks t) const;
    // Time of the first falling edge after `after` (kNever if none).
    Ticks firstFallAfter(Ticks after) const;
  };
  enum class Rx { Idle, Receiving };

  void onReset() override;
  void configure(const Register::Write& w);
  void clocksChanged(Ticks when);
  void rearm(Ticks when);
  void arm(Event& e, uint64_t k);

  unsigned dataBits() const;
  unsigned parityMode() const { return (cfg_->value() >> 4) & 3u; }
  // PARITYSEL: 2 even, 3 odd, otherwise none.
  UartParity parity() const {
    unsigned p = parityMode();
    return p == 2 ? UartParity::Even : p == 3 ? UartParity::Odd : UartParity::None;
  }
  bool cfg(uint32_t bit) const { return cfg_->value() & bit; }
  bool ctl(uint32_t bit) const { return ctl_->value() & bit; }
  bool enabled() const { return cfg(ENABLE); }

  void writeTx(uint32_t data, Ticks when);
  void kickTx(Ticks when);
  void txStep(Ticks when);
  void setTxLine(bool level, Ticks when);
  void driveTxd(Ticks when);

  void rxInput(Ticks when, bool level);
  void ctsInput(Ticks when, bool level);
  void lineEdge(Ticks when, bool level);
  void startDetected(Ticks fall);
  void rxSample(Ticks when);
  void rxBreak(Ticks when);
  void rxAbort();
  uint32_t readRx(bool withStatus);

  void updateIrq(Ticks when);

  Wiring w_;
  Register* cfg_;
  Register* ctl_;
  Register* stat_;  // the write-1-to-clear flags
  Register* brg_;
  Register* inten_ = nullptr;  // INTENSET: the enabled interrupts
  bool irq_ = false;

  SampleClock clk_;

  // Transmitter.
  bool txFull_ = false;
  uint32_t txHold_ = 0;
  bool shifting_ = false;
  uint32_t txFrame_ = 0;  // line levels, bit 0 first (start bit, data, parity, stop bits)
  unsigned txBits_ = 0, txBit_ = 0;
  uint64_t txStartK_ = 0;
  bool txLine_ = true;  // the transmitter's output before TXBRKEN
  bool cts_ = false;
  Event* txEv_;

  // Receiver.
  History rxHist_, loopHist_;
  Rx rx_ = Rx::Idle;
  Ticks rxFall_ = 0;
  uint64_t rxStartK_ = 0;
  unsigned rxBit_ = 0, rxBits_ = 0;
  uint32_t rxShift_ = 0;
  bool rxNoise_ = false, rxParityBit_ = false;
  bool rxFull_ = false;
  uint32_t rxData_ = 0;  // data and the RXDATSTAT flags
  bool rxBrk_ = false;
  bool brkPending_ = false;
  uint64_t brkK_ = 0;
  Event* rxEv_;
  Event* brkEv_;
  Syscon* syscon_ = nullptr;
};

}  // namespace lpcsim
