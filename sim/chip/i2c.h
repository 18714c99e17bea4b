// I2C controller: master, slave and monitor functions on the movable open-drain functions
// I2C_SDA and I2C_SCL, at bit level on the pins.
//
// Function clock: system clock / (CLKDIV + 1). The master drives SCL low for MSTSCLLOW + 2 and
// high for MSTSCLHIGH + 2 function clocks, each high time counted from the moment SCL really
// went high (a slave stretching the clock, or another master, makes it wait), and it ends its
// high time early when another master pulls SCL low. A START holds SDA low for the low time
// before SCL falls, a repeated START and a STOP set up for the high time, and the bus must have
// been free for the low time before a START.
//
// Master: MSTDAT holds the address byte, MSTCTL.MSTSTART sends START (repeated START when the
// master holds the bus) and the address; then MSTPENDING with MSTSTATE transmit ready (address
// or byte ACKed), receive ready (a byte in MSTDAT: after a read address it is read at once), NACK
// on address or NACK on data. While pending the master holds SCL low. MSTCONTINUE sends MSTDAT
// or reads the next byte (ACKing the last one), MSTSTOP sends STOP (NACKing a byte just read),
// MSTSTART a repeated START. SDA read low while the master sends a 1 loses arbitration: the
// master lets the bus go and sets MSTARBLOSS (MSTSTATE idle). A START or STOP of someone else
// while the master owns the bus sets MSTSTSTPERR.
//
// Slave: after an address matching SLVADR0..3 (SADISABLE clear; SLVQUAL0 widens SLVADR0: with
// QUALMODE0 clear its bits are don't-care bits of the address, with QUALMODE0 set it is the top
// of the address range that begins at SLVADR0), SLVPENDING with SLVSTATE slave address,
// SLVIDX the address matched and SLVDAT the address byte. The slave holds SCL low (SLVNOTSTR
// clear) while SLVPENDING is set: after its address (state 0), after each byte received (1,
// byte in SLVDAT), before each byte to send (2). SLVCONTINUE ACKs (an address, a byte) or sends
// SLVDAT; SLVNACK NACKs an address or a byte received (to a reading master the slave sends
// SLVDAT either way: the NACK is the receiver's). SLVSEL is set by ACKing the address; it clears on a STOP, on an address
// this slave does not match, when software NACKs the address, or when the master NACKs the
// slave's data; each such change sets SLVDESEL (write 1 to clear).
//
// Monitor (MONEN): every byte on the bus with its acknowledge in MONRXDAT (MONSTART /
// MONRESTART when a START / repeated START preceded it, MONNACK when it was NACKed), MONRDY
// until read, MONOV when a byte came before the last was read, MONACTIVE between START and STOP,
// MONIDLE set when the bus goes idle. With MONCLKSTR the monitor holds SCL low from the low
// phase after a byte until MONRXDAT is read, so software sees every byte.
//
// Time-out (TIMEOUTEN): (TIMEOUT + 1) function clocks without any change on the bus while it is
// busy set EVENTTIMEOUT, with SCL held low SCLTIMEOUT as well; both are cleared by writing 1
// or by clearing TIMEOUTEN.
#pragma once
#include "proto/i2cbus.h"
#include "chip/peripheral.h"
#include "chip/pins.h"

namespace lpcsim {

class Syscon;

class I2c : public Peripheral, private I2cSlaveEngine::Client {
 public:

  // CFG bits.
  static constexpr uint32_t MSTEN = 1u << 0, SLVEN = 1u << 1, MONEN = 1u << 2, TIMEOUTEN = 1u << 3,
                            MONCLKSTR = 1u << 4;
  // STAT bits and fields.
  static constexpr uint32_t MSTPENDING = 1u << 0, MSTARBLOSS = 1u << 4, MSTSTSTPERR = 1u << 6,
                            SLVPENDING = 1u << 8, SLVNOTSTR = 1u << 11, SLVSEL = 1u << 14,
                            SLVDESEL = 1u << 15, MONRDY = 1u << 16, MONOV = 1u << 17,
                            MONACTIVE = 1u << 18, MONIDLE = 1u << 19, EVENTTIMEOUT = 1u << 24,
                            SCLTIMEOUT = 1u << 25;
  static constexpr unsigned MSTSTATE_SHIFT = 1, SLVSTATE_SHIFT = 9, SLVIDX_SHIFT = 12;
  enum MasterState : uint32_t { kMstIdle = 0, kMstRxReady = 1, kMstTxReady = 2, kMstNackAddress = 3, kMstNackData = 4 };
  enum SlaveState : uint32_t { kSlvAddress = 0, kSlvReceive = 1, kSlvTransmit = 2 };
  // MSTCTL and SLVCTL bits.
  static constexpr uint32_t MSTCONTINUE = 1u << 0, MSTSTART = 1u << 1, MSTSTOP = 1u << 2;
  static constexpr uint32_t SLVCONTINUE = 1u << 0, SLVNACK = 1u << 1;
  // MONRXDAT flags.
  static constexpr uint32_t MONSTART = 1u << 8, MONRESTART = 1u << 9, MONNACK = 1u << 10;

  I2c(ChipContext& chip, const BlockRow& row);
  void connect() override;

  uint32_t status() const;

 private:
  void onReset() override;
  void configure(const Register::Write& w);
  void masterControl(uint32_t bits);
  void masterDone(const I2cMasterEngine::Result& r, Ticks when);
  void masterPending(uint32_t state, Ticks when);
  void slaveControl(uint32_t bits);
  void feed(Ticks when);
  void drivePins(Ticks when);
  void monRelease(Ticks when);
  void updateIrq(Ticks when);
  void deselect();
  int match(uint8_t address7) const;
  bool on(uint32_t cfgBit) const { return cfg_->value() & cfgBit; }
  Ticks functionClock() const;
  Ticks timeoutTicks() const;
  void timeoutCheck(Ticks when);

  // The slave function as the engine's client.
  using Reply = I2cSlaveEngine::Reply;
  Reply address(uint8_t byte, Ticks when) override;
  Reply received(uint8_t byte, Ticks when) override;
  Reply wanted(uint8_t& byte, Ticks when) override;
  void masterAck(bool ack, Ticks when) override;
  void stopped(Ticks when) override;

  Register* cfg_;
  Register* stat_;  // the write-1-to-clear flags
  Register* clkdiv_;
  Register* msttime_;
  Register* mstdat_;
  Register* slvdat_;
  Register* slvadr_[4];
  Register* slvqual_;
  Register* timeout_;
  Register* monrx_;
  Register* inten_ = nullptr;  // INTENSET: the enabled interrupts

  I2cMasterEngine master_;
  I2cSlaveEngine slave_;
  I2cDecoder monitor_;
  bool mSda_ = false, mScl_ = false, sSda_ = false, sScl_ = false;

  bool mstPending_ = true;
  uint32_t mstState_ = kMstIdle;
  bool mstRead_ = false;  // the address sent asks to read
  enum class MstOp : uint8_t { Address, Write, Read, Stop } op_ = MstOp::Address;

  bool slvPending_ = false;
  uint32_t slvState_ = kSlvAddress;
  uint32_t slvIdx_ = 0;
  bool slvSel_ = false;

  bool monRdy_ = false;
  uint32_t monFlags_ = 0;  // MONSTART / MONRESTART for the next byte
  bool monHold_ = false;   // MONCLKSTR: hold SCL at its next low phase
  bool monScl_ = false;    // holding it

  Ticks lastEvent_ = 0;
  Event* timeoutEv_;
  bool irq_ = false;
  Syscon* syscon_ = nullptr;
};

}  // namespace lpcsim
