// SPI controller (master side): frames of 1 to 16 bits shifted out bit by bit on SCK and MOSI,
// MISO sampled, with the slave select held through a transfer.
//
// Timing: SCK = system clock / (DIVVAL + 1). A frame starts when data reaches the transmit
// holding register of an idle master (TXRDY comes back at once: the holding register is double
// buffered). SSEL asserts at the start of a transfer, PRE_DELAY clocks before the first edge.
// CPHA = 0: data is valid from the start of each bit, SCK goes active at mid-bit (sample) and
// back at the end, where the next bit appears; CPHA = 1: SCK goes active at the start of each
// bit (data changes), back at mid-bit (sample). CPOL inverts SCK, SPOL the select. After a
// frame with EOT (or a STAT.ENDTRANSFER request) SSEL is released POST_DELAY clocks later and
// stays released at least TRANSFER_DELAY + 1 clocks; EOF adds FRAME_DELAY clocks between
// frames. Without EOT the select stays asserted and the master waits for the next frame. The
// master also waits (STALLED) rather than overrun a full receiver, unless the frame has
// RXIGNORE. Slave mode is not modelled (an enabled slave does nothing).
#pragma once
#include "chip/peripheral.h"
#include "chip/pins.h"

namespace lpcsim {

class Spi : public Peripheral {
 public:
  // The pin functions of one SPI (its name, base, gates and interrupt come from its row).
  struct Wiring {
    Movable sck, mosi, miso, ssel;
  };
  static const Wiring kSpi0;

  Spi(ChipContext& chip, const BlockRow& row, const Wiring& w);

  // STAT bits.
  static constexpr uint32_t RXRDY = 1u << 0, TXRDY = 1u << 1, RXOV = 1u << 2, TXUR = 1u << 3,
                            SSA = 1u << 4, SSD = 1u << 5, STALLED = 1u << 6, ENDTRANSFER = 1u << 7,
                            MSTIDLE = 1u << 8;
  // TXDATCTL / TXCTL control bits.
  static constexpr uint32_t TXSSEL_N = 1u << 16, EOT = 1u << 20, EOF_ = 1u << 21, RXIGNORE = 1u << 22;
  // CFG bits.
  static constexpr uint32_t ENABLE = 1u << 0, MASTER = 1u << 2, LSBF = 1u << 3, CPHA = 1u << 4,
                            CPOL = 1u << 5, LOOP = 1u << 7, SPOL = 1u << 8;

  uint32_t status() const;

 private:
  enum class Phase { Idle, Pre, FirstHalf, SecondHalf, Post, Gap };

  void onReset() override;
  void configure(const Register::Write& w);
  void push(uint32_t data, uint32_t ctl);
  void kick(Ticks t);
  void startFrame(Ticks t);
  void beginBit(Ticks t);
  void midBit(Ticks t);
  void endBit(Ticks t);
  void frameEnd(Ticks t);
  void release(Ticks t);
  void step(Ticks t);
  void sample();
  bool bitOut(unsigned i) const;
  void setSck(bool active, Ticks t);
  void setMosi(bool level, Ticks t);
  void setSsel(bool asserted, Ticks t);
  void driveOutputs(Ticks t);
  void abort(Ticks t);
  uint32_t readRx();
  void updateIrq(Ticks when);
  bool cfg(uint32_t bit) const { return cfg_->value() & bit; }
  Ticks clocks(unsigned n) const { return Ticks{n} * period_; }
  unsigned delay(unsigned shift) const { return (dly_->value() >> shift) & 0xF; }

  Wiring w_;
  Register* cfg_;
  Register* dly_;
  Register* stat_;   // holds the write-1-to-clear flags
  Register* txctl_;
  Register* div_;
  Register* inten_ = nullptr;  // INTENSET: the enabled interrupts

  bool txFull_ = false;
  uint32_t txData_ = 0, txCtl_ = 0;
  Phase phase_ = Phase::Idle;
  uint32_t frameData_ = 0, frameCtl_ = 0;
  unsigned bits_ = 0, bit_ = 0;
  uint32_t rxShift_ = 0;
  bool rxFull_ = false;
  uint32_t rx_ = 0;
  bool ssel_ = false, sot_ = false, endTransfer_ = false;
  bool sck_ = false, mosi_ = false;
  Ticks period_ = 0, half1_ = 0, half2_ = 0;
  Ticks released_ = 0;
  bool everReleased_ = false;
  Event* ev_;
  bool irq_ = false;
};

}  // namespace lpcsim
