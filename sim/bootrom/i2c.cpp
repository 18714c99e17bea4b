// I2C driver: master transfers (polled or interrupt-driven), slave transfers (polled or
// interrupt-driven), slave addresses, bit rate and time-out. All state lives in the caller's
// handle memory; the ROM has no RAM of its own.
//
// How the transfers behave on the bus (the published interface leaves these to the ROM):
//
// Master. Byte 0 of the send buffer (transmit) or of the receive buffer (receive) is the
// address byte; bit 0 is forced to the direction. A transmit sends num_bytes_send bytes in all,
// the address byte included; a receive stores num_bytes_rec - 1 bytes from byte 1 and leaves
// byte 0 as it was, acknowledging every byte but the last. tx_rx sends, then makes a repeated
// START with the address of the receive buffer's byte 0 and receives. With stop_flag the
// transfer ends with a STOP; without it the bus stays held, and the next transfer begins with
// a repeated START. A not acknowledged address or data byte ends the transfer with a STOP and
// ERR_I2C_NAK; lost arbitration gives ERR_I2C_LOSS_OF_ARBITRATION (the controller has already
// left the bus), a START/STOP error ERR_I2C_GENERAL_FAILURE, the controller's time-outs
// ERR_I2C_TIMEOUT. A count of 0 (no address byte) is ERR_I2C_BYTE_COUNT_ERR.
//
// Slave. An armed receive takes the next write to this slave's address, an armed transmit the
// next read; both may be armed at once. The address byte goes to byte 0 of the record's
// receive buffer (when num_bytes_rec leaves room for it), a write's data from byte 1. A
// transfer is finished when the transaction leaves the slave: a STOP, a repeated START (the new
// address is then served as a new transfer), or the master's NACK of a byte read, which
// deselects the slave. The byte count alone does not finish it: a write that fills the buffer
// may still go on, and the ROM has to see whether it does. Results:
//   - write that fits the buffer (fewer bytes than num_bytes_rec included): LPC_OK;
//   - write longer than the buffer: the bytes that do not fit are not acknowledged and not
//     stored, ERR_I2C_BUFFER_OVERFLOW;
//   - read of at most num_bytes_send bytes: LPC_OK;
//   - read past num_bytes_send bytes: 0xFF is sent for every byte past the end (SDA let go, as
//     a slave with nothing to say does), ERR_I2C_BUFFER_UNDERFLOW.
// n is the number of bytes in the receive buffer (address byte included) or sent from the send
// buffer. A direction that is not armed does not acknowledge its address (a master sees NACK);
// the callback runs once the direction is no longer armed, so it may arm it again at once.
// i2c_isr_handler serves one controller event per call: the I2C interrupt stays pending while
// there is more, so a caller that re-arms after the call is in time for the next transfer.
#include <cstdint>

#include "i2c_8xx.h"
#include "memmap_8xx.h"
#include "rom_api.h"
#include "romi2c_8xx.h"

namespace {

enum : uint8_t { kIdle, kSend, kReceive, kStopping };  // master phases
enum : uint8_t { kNone, kSlaveRx, kSlaveTx };             // slave transfer in progress

struct Driver {
  LPC_I2C_T* i2c;
  // Master transfer in progress.
  I2C_PARAM_T* mPar;
  I2C_RESULT_T* mRes;
  ErrorCode_t mErr;
  uint8_t mPhase;
  uint8_t mIntr;  // interrupt-driven: end with the callback
  uint8_t mRx;    // the transfer has a receive phase (receive, or tx_rx after the send)
  uint8_t pad;
  // Slave: the armed records per direction (null = not armed) and the transfer in progress.
  I2C_PARAM_T* rxPar;
  I2C_RESULT_T* rxRes;
  I2C_PARAM_T* txPar;
  I2C_RESULT_T* txRes;
  uint32_t sCount;     // bytes in the receive buffer / sent from the send buffer
  ErrorCode_t sLast;   // result of the last finished slave transfer (polled entries)
  uint8_t sActive;     // kNone, kSlaveRx, kSlaveTx
  uint8_t sOver;       // the master went past the buffer
  uint8_t rxPoll, txPoll;  // armed by a polled entry: no callback
  uint32_t timeout;    // set_timeout's value, 0 = none
};
static_assert(sizeof(Driver) <= 128, "the callers give 128 bytes");

constexpr uint32_t kMasterErrors = I2C_STAT_MSTARBLOSS | I2C_STAT_MSTSTSTPERR;
constexpr uint32_t kTimeouts = I2C_STAT_EVENTTIMEOUT | I2C_STAT_SCLTIMEOUT;
constexpr uint32_t kMasterEvents = I2C_STAT_MSTPENDING | kMasterErrors | kTimeouts;
constexpr uint32_t kSlaveEvents = I2C_STAT_SLVPENDING | I2C_STAT_SLVDESEL;

Driver* drv(I2C_HANDLE_T* h) { return reinterpret_cast<Driver*>(h); }

void setCfg(LPC_I2C_T* i2c, uint32_t bits) { i2c->CFG = (i2c->CFG & I2C_CFG_MASK) | bits; }

// ---- master ---------------------------------------------------------------------------------

// Starts the address phase of a send (kSend) or a receive (kReceive).
void masterAddress(Driver* d, uint8_t phase) {
  LPC_I2C_T* i2c = d->i2c;
  d->mPhase = phase;
  if (phase == kSend) {
    i2c->MSTDAT = d->mPar->buffer_ptr_send[0] & 0xFE;
  } else {
    i2c->MSTDAT = d->mPar->buffer_ptr_rec[0] | 1;
  }
  // START when the bus is ours to take, a repeated START when the master holds it.
  i2c->MSTCTL = I2C_MSTCTL_MSTSTART;
}

void masterStop(Driver* d) {
  d->mPhase = kStopping;
  d->i2c->MSTCTL = I2C_MSTCTL_MSTSTOP;
}

// The data of the transfer are through: STOP, or keep the bus.
void masterDone(Driver* d) {
  if (d->mPar->stop_flag) {
    masterStop(d);
  } else {
    d->mPhase = kIdle;
  }
}

ErrorCode_t masterBegin(Driver* d, I2C_PARAM_T* par, I2C_RESULT_T* res, bool send, bool receive) {
  if (!par || !res) return ERR_I2C_GENERAL_FAILURE;
  if ((send && (par->num_bytes_send == 0 || !par->buffer_ptr_send)) ||
      (receive && (par->num_bytes_rec == 0 || !par->buffer_ptr_rec)))
    return ERR_I2C_BYTE_COUNT_ERR;
  if (d->mPhase != kIdle) return ERR_I2C_GENERAL_FAILURE;  // a transfer is running
  // Counts of the other direction are not looked at.
  d->mPar = par;
  d->mRes = res;
  res->n_bytes_sent = 0;
  res->n_bytes_recd = 0;
  d->mErr = LPC_OK;
  d->i2c->STAT = kMasterErrors | kTimeouts;
  setCfg(d->i2c, I2C_CFG_MSTEN);
  d->mIntr = 0;
  d->mRx = receive;
  masterAddress(d, send ? kSend : kReceive);
  return LPC_OK;
}

// One master event; true when the transfer is over (mErr holds its result).
bool masterStep(Driver* d, uint32_t stat) {
  LPC_I2C_T* i2c = d->i2c;
  if (stat & I2C_STAT_MSTARBLOSS) {
    // The controller has let go of the bus and is idle.
    i2c->STAT = I2C_STAT_MSTARBLOSS;
    d->mErr = ERR_I2C_LOSS_OF_ARBITRATION;
    d->mPhase = kIdle;
    return true;
  }
  if (stat & (I2C_STAT_MSTSTSTPERR | kTimeouts)) {
    i2c->STAT = stat & (I2C_STAT_MSTSTSTPERR | kTimeouts);
    d->mErr = (stat & kTimeouts) ? ERR_I2C_TIMEOUT : ERR_I2C_GENERAL_FAILURE;
    // Take the master out of the bus: off and on again.
    i2c->CFG = i2c->CFG & I2C_CFG_MASK & ~I2C_CFG_MSTEN;
    setCfg(i2c, I2C_CFG_MSTEN);
    d->mPhase = kIdle;
    return true;
  }
  if (!(stat & I2C_STAT_MSTPENDING)) return false;
  const uint32_t state = (stat & I2C_STAT_MSTSTATE_MASK) >> I2C_STAT_MSTSTATE_SHIFT;
  I2C_PARAM_T* par = d->mPar;
  I2C_RESULT_T* res = d->mRes;
  switch (d->mPhase) {
    case kSend:
      if (state == I2C_STAT_MSTCODE_TXREADY) {
        // The byte before was acknowledged.
        const uint32_t sent = ++res->n_bytes_sent;
        if (sent < par->num_bytes_send) {
          i2c->MSTDAT = par->buffer_ptr_send[sent];
          i2c->MSTCTL = I2C_MSTCTL_MSTCONTINUE;
        } else if (d->mRx) {
          masterAddress(d, kReceive);  // tx_rx: repeated START for the read
        } else {
          masterDone(d);
          return d->mPhase == kIdle;
        }
        return false;
      }
      break;
    case kReceive:
      if (state == I2C_STAT_MSTCODE_RXREADY) {
        // A byte is in; the controller waits with the acknowledge bit.
        const uint8_t data = uint8_t(i2c->MSTDAT);
        if (res->n_bytes_recd == 0) res->n_bytes_recd = 1;  // the address byte's place
        if (res->n_bytes_recd < par->num_bytes_rec) par->buffer_ptr_rec[res->n_bytes_recd++] = data;
        if (res->n_bytes_recd < par->num_bytes_rec) {
          i2c->MSTCTL = I2C_MSTCTL_MSTCONTINUE;  // ACK, the next byte
        } else {
          masterDone(d);  // the STOP (or the next START) sends the NACK
          return d->mPhase == kIdle;
        }
        return false;
      }
      break;
    case kStopping:
      if (state == I2C_STAT_MSTCODE_IDLE) {
        d->mPhase = kIdle;
        return true;
      }
      return false;
    default:
      return true;
  }
  if (state == I2C_STAT_MSTCODE_NACKADR || state == I2C_STAT_MSTCODE_NACKDAT) {
    if (state == I2C_STAT_MSTCODE_NACKDAT) ++res->n_bytes_sent;  // sent, not acknowledged
    d->mErr = ERR_I2C_NAK;
  } else {
    d->mErr = ERR_I2C_GENERAL_FAILURE;  // a state the transfer cannot be in
  }
  masterStop(d);
  return false;
}

uint32_t masterWait(LPC_I2C_T* i2c) {
  for (;;) {
    const uint32_t stat = i2c->STAT;
    if (stat & kMasterEvents) return stat;
  }
}

ErrorCode_t masterPoll(I2C_HANDLE_T* h, I2C_PARAM_T* par, I2C_RESULT_T* res, bool send, bool receive) {
  Driver* d = drv(h);
  // A transfer that kept the bus ends in a held state; any other leaves the master idle.
  const ErrorCode_t err = masterBegin(d, par, res, send, receive);
  if (err != LPC_OK) return err;
  while (!masterStep(d, masterWait(d->i2c))) {
  }
  return d->mErr;
}

ErrorCode_t masterIntr(I2C_HANDLE_T* h, I2C_PARAM_T* par, I2C_RESULT_T* res, bool send, bool receive) {
  Driver* d = drv(h);
  const ErrorCode_t err = masterBegin(d, par, res, send, receive);
  if (err != LPC_OK) return err;
  d->mIntr = 1;
  d->i2c->INTENSET = kMasterEvents;
  return LPC_OK;
}

void masterFinishIntr(Driver* d) {
  d->i2c->INTENCLR = kMasterEvents;
  d->mIntr = 0;
  I2C_PARAM_T* par = d->mPar;
  const uint32_t n = d->mRx ? d->mRes->n_bytes_recd : d->mRes->n_bytes_sent;
  if (par->func_pt) par->func_pt(d->mErr, n);
}

ErrorCode_t masterTransmitPoll(I2C_HANDLE_T* h, I2C_PARAM_T* p, I2C_RESULT_T* r) { return masterPoll(h, p, r, true, false); }
ErrorCode_t masterReceivePoll(I2C_HANDLE_T* h, I2C_PARAM_T* p, I2C_RESULT_T* r) { return masterPoll(h, p, r, false, true); }
ErrorCode_t masterTxRxPoll(I2C_HANDLE_T* h, I2C_PARAM_T* p, I2C_RESULT_T* r) { return masterPoll(h, p, r, true, true); }
ErrorCode_t masterTransmitIntr(I2C_HANDLE_T* h, I2C_PARAM_T* p, I2C_RESULT_T* r) { return masterIntr(h, p, r, true, false); }
ErrorCode_t masterReceiveIntr(I2C_HANDLE_T* h, I2C_PARAM_T* p, I2C_RESULT_T* r) { return masterIntr(h, p, r, false, true); }
ErrorCode_t masterTxRxIntr(I2C_HANDLE_T* h, I2C_PARAM_T* p, I2C_RESULT_T* r) { return masterIntr(h, p, r, true, true); }

// ---- slave ----------------------------------------------------------------------------------

// The transfer in progress is over: the direction is disarmed, then told.
void slaveFinish(Driver* d) {
  const uint8_t active = d->sActive;
  d->sActive = kNone;
  if (active == kNone) return;
  I2C_PARAM_T* par;
  bool poll;
  ErrorCode_t err;
  if (active == kSlaveRx) {
    par = d->rxPar;
    poll = d->rxPoll;
    d->rxPar = nullptr;
    err = d->sOver ? ERR_I2C_BUFFER_OVERFLOW : LPC_OK;
  } else {
    par = d->txPar;
    poll = d->txPoll;
    d->txPar = nullptr;
    err = d->sOver ? ERR_I2C_BUFFER_UNDERFLOW : LPC_OK;
  }
  d->sLast = err;
  if (!poll && par && par->func_pt) par->func_pt(err, d->sCount);
}

// The address of a new transfer: taken by the armed direction, refused by an unarmed one.
void slaveAddress(Driver* d, uint8_t byte) {
  LPC_I2C_T* i2c = d->i2c;
  const bool read = byte & 1;
  I2C_PARAM_T* par = read ? d->txPar : d->rxPar;
  if (!par) {
    i2c->SLVCTL = I2C_SLVCTL_SLVNACK;
    return;
  }
  d->sActive = read ? kSlaveTx : kSlaveRx;
  d->sOver = 0;
  d->sCount = 0;
  if (par->num_bytes_rec && par->buffer_ptr_rec) {
    par->buffer_ptr_rec[0] = byte;
    if (!read) d->sCount = 1;
    (read ? d->txRes : d->rxRes)->n_bytes_recd = 1;
  }
  i2c->SLVCTL = I2C_SLVCTL_SLVCONTINUE;
}

void slaveReceived(Driver* d) {
  LPC_I2C_T* i2c = d->i2c;
  const uint8_t data = uint8_t(i2c->SLVDAT);
  I2C_PARAM_T* par = d->rxPar;
  if (d->sActive != kSlaveRx || !par) {
    i2c->SLVCTL = I2C_SLVCTL_SLVNACK;
    return;
  }
  if (d->sCount < par->num_bytes_rec && par->buffer_ptr_rec) {
    par->buffer_ptr_rec[d->sCount++] = data;
    d->rxRes->n_bytes_recd = d->sCount;
    i2c->SLVCTL = I2C_SLVCTL_SLVCONTINUE;
  } else {
    d->sOver = 1;
    i2c->SLVCTL = I2C_SLVCTL_SLVNACK;
  }
}

void slaveWanted(Driver* d) {
  LPC_I2C_T* i2c = d->i2c;
  I2C_PARAM_T* par = d->txPar;
  uint8_t data = 0xFF;
  if (d->sActive == kSlaveTx && par) {
    if (d->sCount < par->num_bytes_send && par->buffer_ptr_send) {
      data = par->buffer_ptr_send[d->sCount++];
      d->txRes->n_bytes_sent = d->sCount;
    } else {
      d->sOver = 1;
    }
  }
  i2c->SLVDAT = data;
  i2c->SLVCTL = I2C_SLVCTL_SLVCONTINUE;
}

// One slave event. A repeated START that ends a transfer only finishes it: the controller
// keeps its address pending, and the next call serves it.
void slaveEvent(Driver* d, uint32_t stat) {
  LPC_I2C_T* i2c = d->i2c;
  if (stat & I2C_STAT_SLVDESEL) {
    i2c->STAT = I2C_STAT_SLVDESEL;
    slaveFinish(d);
    return;
  }
  if (!(stat & I2C_STAT_SLVPENDING)) return;
  switch ((stat & I2C_STAT_SLVSTATE_MASK) >> I2C_STAT_SLVSTATE_SHIFT) {
    case I2C_STAT_SLVCODE_ADDR:
      if (d->sActive != kNone) {
        slaveFinish(d);
        return;
      }
      slaveAddress(d, uint8_t(i2c->SLVDAT));
      break;
    case I2C_STAT_SLVCODE_RX:
      slaveReceived(d);
      break;
    case I2C_STAT_SLVCODE_TX:
      slaveWanted(d);
      break;
    default:
      i2c->SLVCTL = I2C_SLVCTL_SLVCONTINUE;
      break;
  }
}

ErrorCode_t slaveArm(Driver* d, I2C_PARAM_T* par, I2C_RESULT_T* res, bool transmit, bool poll) {
  if (!par || !res) return ERR_I2C_GENERAL_FAILURE;
  if (!transmit && (par->num_bytes_rec == 0 || !par->buffer_ptr_rec)) return ERR_I2C_BYTE_COUNT_ERR;
  if (transmit && par->num_bytes_send && !par->buffer_ptr_send) return ERR_I2C_BYTE_COUNT_ERR;
  // A direction whose transfer is in progress cannot be armed again.
  if (d->sActive == (transmit ? kSlaveTx : kSlaveRx)) return ERR_I2C_GENERAL_FAILURE;
  res->n_bytes_sent = 0;
  res->n_bytes_recd = 0;
  if (transmit) {
    d->txPar = par;
    d->txRes = res;
    d->txPoll = poll;
  } else {
    d->rxPar = par;
    d->rxRes = res;
    d->rxPoll = poll;
  }
  setCfg(d->i2c, I2C_CFG_SLVEN);
  if (!poll) d->i2c->INTENSET = kSlaveEvents;
  return LPC_OK;
}

ErrorCode_t slavePoll(I2C_HANDLE_T* h, I2C_PARAM_T* par, I2C_RESULT_T* res, bool transmit) {
  Driver* d = drv(h);
  const ErrorCode_t err = slaveArm(d, par, res, transmit, true);
  if (err != LPC_OK) return err;
  // Serves every slave event (an interrupt-armed other direction included) until this
  // direction's transfer has finished.
  while ((transmit ? d->txPar : d->rxPar) == par) {
    const uint32_t stat = d->i2c->STAT;
    if (stat & kSlaveEvents) slaveEvent(d, stat);
  }
  return d->sLast;
}

ErrorCode_t slaveReceivePoll(I2C_HANDLE_T* h, I2C_PARAM_T* p, I2C_RESULT_T* r) { return slavePoll(h, p, r, false); }
ErrorCode_t slaveTransmitPoll(I2C_HANDLE_T* h, I2C_PARAM_T* p, I2C_RESULT_T* r) { return slavePoll(h, p, r, true); }
ErrorCode_t slaveReceiveIntr(I2C_HANDLE_T* h, I2C_PARAM_T* p, I2C_RESULT_T* r) {
  return slaveArm(drv(h), p, r, false, false);
}
ErrorCode_t slaveTransmitIntr(I2C_HANDLE_T* h, I2C_PARAM_T* p, I2C_RESULT_T* r) {
  return slaveArm(drv(h), p, r, true, false);
}

// ---- interrupt ------------------------------------------------------------------------------

void isrHandler(I2C_HANDLE_T* h) {
  Driver* d = drv(h);
  if (!d) return;
  const uint32_t stat = d->i2c->STAT;
  if (d->mIntr && (stat & kMasterEvents)) {
    if (masterStep(d, stat)) masterFinishIntr(d);
    return;
  }
  if (stat & kSlaveEvents) slaveEvent(d, stat);
}

// ---- set-up ---------------------------------------------------------------------------------

ErrorCode_t setSlaveAddr(I2C_HANDLE_T* h, uint32_t addrs, uint32_t masks) {
  LPC_I2C_T* i2c = drv(h)->i2c;
  for (unsigned i = 0; i < 4; ++i) {
    const uint32_t a = (addrs >> (8 * i)) & 0xFE;
    // Address 0 is always in use (0 is the general call); the others only when given.
    i2c->SLVADR[i] = (i == 0 || a) ? a : I2C_SLVADR_SADISABLE;
  }
  // SLVQUAL0 in mask mode: a 1 bit there is not compared, the opposite of the mask argument.
  i2c->SLVQUAL0 = ~masks & 0xFE;
  setCfg(i2c, I2C_CFG_SLVEN);
  return LPC_OK;
}

uint32_t getMemSize() { return sizeof(Driver); }

I2C_HANDLE_T* setup(uint32_t base, uint32_t* ram) {
  if (base != LPC_I2C0_BASE || !ram || (reinterpret_cast<uintptr_t>(ram) & 3)) return nullptr;
  for (uint32_t i = 0; i < sizeof(Driver) / 4; ++i) ram[i] = 0;
  Driver* d = reinterpret_cast<Driver*>(ram);
  d->i2c = reinterpret_cast<LPC_I2C_T*>(base);
  return reinterpret_cast<I2C_HANDLE_T*>(d);
}

// SCL period of (CLKDIV + 1) * (low + high) system clocks, low and high 2 to 9 function clocks
// each: of all splits, the fastest rate not above the wanted one; among equal rates the one
// with the most function clocks per bit (the finest SCL timing). The low time is the longer
// half, as the bus's timing asks for more low than high time.
ErrorCode_t setBitrate(I2C_HANDLE_T* h, uint32_t pclk, uint32_t rate) {
  if (rate == 0 || pclk < 4 * rate) return ERR_I2C_GENERAL_FAILURE;
  uint32_t bestDiv = 0, bestT = 0, bestPeriod = 0;
  for (uint32_t t = 18; t >= 4; --t) {
    const uint32_t perBit = t * rate;
    uint32_t div = (pclk + perBit - 1) / perBit;
    if (div > I2C_CLKDIV_MASK + 1) continue;
    const uint32_t period = div * t;  // system clocks per bit, the shortest one wins
    if (bestDiv == 0 || period < bestPeriod) {
      bestDiv = div;
      bestT = t;
      bestPeriod = period;
    }
  }
  if (bestDiv == 0) return ERR_I2C_GENERAL_FAILURE;  // too slow for the divider
  LPC_I2C_T* i2c = drv(h)->i2c;
  const uint32_t low = (bestT + 1) / 2, high = bestT - low;
  i2c->CLKDIV = bestDiv - 1;
  i2c->MSTTIME = ((low - 2) << I2C_MSTTIME_MSTSCLLOW_SHIFT) | ((high - 2) << I2C_MSTTIME_MSTSCLHIGH_SHIFT);
  return LPC_OK;
}

uint32_t getFirmwareVersion() { return 0x00010000; }  // driver version 1.0

CHIP_I2C_MODE_T getStatus(I2C_HANDLE_T* h) {
  Driver* d = drv(h);
  if (d->mPhase == kSend) return MASTER_SEND;
  if (d->mPhase == kReceive) return MASTER_RECEIVE;
  if (d->sActive == kSlaveTx) return SLAVE_SEND;
  if (d->sActive == kSlaveRx) return SLAVE_RECEIVE;
  return IDLE;
}

// The controller's own time-out: in function clocks, rounded to its steps of 16 (at most
// 65536); 0 switches it off. A bus event or SCL low for longer ends a master transfer with
// ERR_I2C_TIMEOUT.
ErrorCode_t setTimeout(I2C_HANDLE_T* h, uint32_t timeout) {
  Driver* d = drv(h);
  LPC_I2C_T* i2c = d->i2c;
  d->timeout = timeout;
  if (timeout == 0) {
    i2c->CFG = i2c->CFG & I2C_CFG_MASK & ~I2C_CFG_TIMEOUTEN;
    return LPC_OK;
  }
  uint32_t steps = (timeout + 15) / 16;
  if (steps > 4096) steps = 4096;
  i2c->TIMEOUT = ((steps - 1) << I2C_TIMEOUT_TO_SHIFT) | I2C_TIMEOUT_TOMIN_MASK;
  setCfg(i2c, I2C_CFG_TIMEOUTEN);
  return LPC_OK;
}

}  // namespace

extern "C" const I2CD_API_T rom_i2c_api = {
    isrHandler,
    masterTransmitPoll,
    masterReceivePoll,
    masterTxRxPoll,
    masterTransmitIntr,
    masterReceiveIntr,
    masterTxRxIntr,
    slaveReceivePoll,
    slaveTransmitPoll,
    slaveReceiveIntr,
    slaveTransmitIntr,
    setSlaveAddr,
    getMemSize,
    setup,
    setBitrate,
    getFirmwareVersion,
    getStatus,
    setTimeout,
};
