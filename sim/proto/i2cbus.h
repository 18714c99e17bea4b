// I2C on a board: the two open-drain nets with their pull-ups, what every participant needs to
// take part at bit level, and a recorder that decodes the traffic.
//
// Everything on an I2C bus only ever pulls a line low or lets it go; the pull-up resistors make
// the high level. The engines below work at bit level on the resolved levels of SDA and SCL:
//
//   I2cDecoder       watches both lines: START, repeated START, STOP, bytes with their ACK bit.
//   I2cSlaveEngine   a slave's bit engine: address, ACK, bytes in and out, and holding SCL low
//                    (clock stretching) while its owner has not answered yet.
//   I2cMasterEngine  a master's bit engine: START, repeated START, STOP, bytes out and in with
//                    the SCL low and high times its owner sets, clock synchronisation (each high
//                    time counts from the moment SCL really went high, a master pulling SCL low
//                    early ends it), arbitration (SDA read low while sending a 1).
//
// The LPC81x I2C controller, the parts and the test instruments are owners of these engines;
// each feeds its engine the levels it reads (through its pins or on the nets) after every change
// with `lines(when, sda, scl)`. The engines compare with the levels they saw last, so a change
// they cause themselves, reported during their own call, is harmless.
//
// I2cBus joins the nets of the chips and parts, adds the pull-ups, records every transfer with
// its times (for tests and as text for the command line) and injects faults: SDA held low for a
// while. A device is absent when it is not attached or made deaf; a NACK at byte k comes from
// the scriptable target.
//
// A bus polled for days keeps its memory: it keeps its latest records (at least kKept / 2),
// forgetting the oldest ones about half at a time and always from a START on, and counts them
// all. Records are numbered from the first one ever, so a reader that remembers recordCount()
// finds the same records later with recordsSince().
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/net.h"
#include "base/part.h"
#include "base/scheduler.h"
#include "base/time.h"

namespace lpcsim {

// How an engine acts on its lines: pull low (`low` true) or let go.
struct I2cPins {
  std::function<void(bool low, Ticks when)> sda;
  std::function<void(bool low, Ticks when)> scl;
};

// Decodes START/STOP and bytes from the two levels. Bits are sampled on the rising edge of SCL;
// a byte is complete when its ninth (acknowledge) bit is sampled.
class I2cDecoder {
 public:
  struct Handler {
    std::function<void(Ticks when, bool repeated)> start;
    // `first`: the byte right after a START (the address byte).
    std::function<void(Ticks when, uint8_t byte, bool ack, bool first)> byte;
    std::function<void(Ticks when)> stop;
  };
  explicit I2cDecoder(Handler h = {}) : h_(std::move(h)) {}
  void setHandler(Handler h) { h_ = std::move(h); }
  void lines(Ticks when, bool sda, bool scl);
  // Between a START and its STOP.
  bool active() const { return active_; }
  bool sda() const { return sda_; }
  bool scl() const { return scl_; }

 private:
  Handler h_;
  bool sda_ = true, scl_ = true;
  bool active_ = false;
  bool first_ = false;
  unsigned calls_ = 0;
  unsigned bits_ = 0;
  uint16_t shift_ = 0;
};

class I2cSlaveEngine {
 public:
  // An owner's answer: ACK, NACK (for an address: not this slave), or later (the engine holds
  // SCL low until the owner calls reply() or supply()).
  enum class Reply : uint8_t { Ack, Nack, Wait };
  class Client {
   public:
    virtual ~Client() = default;
    // The address byte (7-bit address << 1 | R/W), after its eighth bit.
    virtual Reply address(uint8_t byte, Ticks when) = 0;
    // A byte the master wrote, after its eighth bit.
    virtual Reply received(uint8_t byte, Ticks when) = 0;
    // The master reads: Ack with `byte` set to send it now, Wait to supply() it later, Nack to
    // send nothing (the slave lets SDA go: the master reads 0xFF).
    virtual Reply wanted(uint8_t& byte, Ticks when) = 0;
    // The master's acknowledge of a byte this slave sent; after a NACK the slave is done.
    virtual void masterAck(bool ack, Ticks when) { (void)ack, (void)when; }
    // START or repeated START on the bus (the slave listens for its address again).
    virtual void started(bool repeated, Ticks when) { (void)repeated, (void)when; }
    // STOP after this slave ACKed its address in the transaction.
    virtual void stopped(Ticks when) { (void)when; }
  };

  I2cSlaveEngine(Client& client, I2cPins pins) : client_(client), pins_(std::move(pins)) {}

  void lines(Ticks when, bool sda, bool scl);
  // Answers to a Wait: ACK or NACK of the address or of a received byte; the byte to send.
  void reply(bool ack, Ticks when);
  void supply(uint8_t byte, Ticks when);
  // Lets go of both lines and ignores the bus until the next START.
  void release(Ticks when);
  // Takes the levels as they are now without acting on them (a slave that was not listening).
  void sync(bool sda, bool scl) {
    sda_ = sda;
    scl_ = scl;
  }

  bool stretching() const { return holdScl_; }
  bool waiting() const { return wait_ != Wait::None; }
  // ACKed its address in the transaction in progress (and not yet NACKed by the master).
  bool selected() const { return selected_; }

 private:
  enum class State : uint8_t { Idle, Address, Receive, AckBit, Transmit, MasterAck };
  enum class Wait : uint8_t { None, Address, Received, Wanted };
  void rise();
  void fall(Ticks when);
  void sdaEdge(Ticks when);
  void answered(Reply r, Ticks when);
  void sendByte(uint8_t byte, Ticks when);
  void wantByte(Ticks when);
  void setSda(bool low, Ticks when);
  void setScl(bool low, Ticks when);

  Client& client_;
  I2cPins pins_;
  bool sda_ = true, scl_ = true;
  bool busy_ = false;  // START seen, no STOP yet
  State state_ = State::Idle;
  Wait wait_ = Wait::None;
  bool read_ = false;       // the master reads from this slave
  bool afterAck_ = false;   // after the ACK bit: receive (false) or transmit (true)
  bool selected_ = false;
  bool involved_ = false;  // ACKed its address since the last STOP
  bool masterAcked_ = false;
  unsigned bits_ = 0;
  uint8_t shift_ = 0;
  uint8_t out_ = 0;
  bool holdSda_ = false, holdScl_ = false;
  unsigned calls_ = 0;
};

class I2cMasterEngine {
 public:
  enum class Status : uint8_t { Ack, Nack, Lost, Stuck };
  struct Result {
    Status status;
    uint8_t byte;  // a read: the byte received
  };
  using Done = std::function<void(const Result&, Ticks when)>;

  I2cMasterEngine(Scheduler& sched, I2cPins pins, std::string name);
  I2cMasterEngine(const I2cMasterEngine&) = delete;
  I2cMasterEngine& operator=(const I2cMasterEngine&) = delete;

  // SCL low and high times. START hold and bus free times are the low time, the set-up times
  // of a repeated START and of a STOP the high time.
  void setTiming(Ticks low, Ticks high) {
    low_ = low;
    high_ = high;
  }
  // Give up (Status::Stuck) when SCL stays low or the bus stays busy that long (0: wait for
  // ever, as the chip's controller does).
  void setStuckTimeout(Ticks t) { stuckAfter_ = t; }
  // Told each time SCL came up later than this master let it go (a slave stretching the
  // clock), with how long it was held low.
  void onStretch(std::function<void(Ticks held, Ticks when)> f) { onStretch_ = std::move(f); }
  // After a Stuck result: whether it was SCL held low (rather than a bus that stayed busy),
  // and for how long it had been held.
  bool stuckOnScl() const { return stuckOnScl_; }
  Ticks stuckFor() const { return stuckFor_; }

  void lines(Ticks when, bool sda, bool scl);

  // Bit timing on an event of the owner's instead of the engine's own (a peripheral's, so a
  // register read first catches up with what is due); the event's action calls tick().
  void useEvent(Event& e);
  void tick(Ticks when) { fire(when); }

  // Operations; each ends with `done`. The engine holds SCL low between them (until stop()).
  // start(): a START when the bus is free (it waits for a STOP of another master), a repeated
  // START when it holds the bus; then the address byte: Ack or Nack.
  void start(uint8_t addressByte, Ticks when, Done done);
  void write(uint8_t byte, Ticks when, Done done);
  // Eight bits in. The acknowledge bit is sent by the next operation: ACK before another read,
  // NACK before a START or STOP.
  void read(Ticks when, Done done);
  void stop(Ticks when, Done done);
  // Bus recovery for a slave left holding SDA low (its master went away in the middle of a
  // byte it was sending): up to nine clocks until SDA reads high, then a STOP. Ack when the
  // bus is free again, Stuck when SDA stayed low.
  void recover(Ticks when, Done done);
  // Lets go of both lines at once and forgets the bus state (disabled, reset).
  void abort(Ticks when);

  bool running() const { return phase_ != Phase::Idle && phase_ != Phase::Held; }
  // Between operations, SCL held low.
  bool held() const { return phase_ == Phase::Held; }
  // Making a START or STOP of its own (so a START/STOP seen now is not another master's).
  bool makingCondition() const;

 private:
  enum class Phase : uint8_t {
    Idle, Held, WaitFree, HoldStart, Low, WaitRise, High, SetupStart, SetupStop,
  };
  enum class Uop : uint8_t { Start, Restart, Bit, Stop };
  struct Step {
    Uop op;
    bool out;      // Bit: the level sent (true also while receiving)
    bool drives;   // Bit: our own data (checked for arbitration)
  };
  void begin(Ticks when, Done done, bool reading = false);
  void next(Ticks when);
  void fire(Ticks when);
  void rose(Ticks when);
  void fell(Ticks when);
  void finish(Status s, Ticks when);
  void lose(Status s, Ticks when);
  void tryStart(Ticks when);
  void armStuck(Ticks when);
  void setSda(bool low, Ticks when);
  void setScl(bool low, Ticks when);
  void addBits(uint8_t byte, bool drives, unsigned n);

  Scheduler& sched_;
  I2cPins pins_;
  Event ownEv_;
  Event* ev_ = &ownEv_;
  Event stuck_;
  Ticks low_ = micros(5), high_ = micros(5);
  Ticks stuckAfter_ = 0;
  bool sda_ = true, scl_ = true;
  bool busy_ = false;
  Ticks startSeen_ = kNever;
  Ticks freeSince_ = 0;
  bool holdSda_ = false, holdScl_ = false;
  Phase phase_ = Phase::Idle;
  std::vector<Step> steps_;
  size_t step_ = 0;
  bool ackPending_ = false;  // a byte read, its acknowledge bit not sent yet
  bool reading_ = false;
  bool recovering_ = false;
  unsigned calls_ = 0;
  Ticks lowSince_ = 0;
  Ticks releasedAt_ = 0;  // SCL let go, waiting for it to rise
  uint16_t sampled_ = 0;
  bool stuckOnScl_ = false;
  Ticks stuckFor_ = 0;
  std::function<void(Ticks, Ticks)> onStretch_;
  Done done_;
};

// One decoded bus event, with its time: the START (SDA falling), the address byte and each
// data byte (when its acknowledge bit was sampled), the STOP (SDA rising).
struct I2cRecord {
  enum class Kind : uint8_t { Start, RepeatedStart, Address, Data, Stop };
  I2cRecord() = default;
  I2cRecord(Kind k, Ticks w, uint8_t b = 0, bool a = false) : when(w), kind(k), byte(b), ack(a) {}
  // The time first: 16 bytes a record, a bus keeps thousands.
  Ticks when = 0;
  Kind kind = Kind::Start;
  uint8_t byte = 0;  // Address: 7-bit address << 1 | R/W
  bool ack = false;

  uint8_t address() const { return byte >> 1; }
  bool read() const { return byte & 1u; }
  bool operator==(const I2cRecord&) const = default;
};

// "S 3C+W A 12 A 34 N P": S / Sr, the 7-bit address in hex with +W or +R, each byte, A or N
// for its acknowledge bit, P for the STOP.
std::string i2cSummary(const std::vector<I2cRecord>& records);

class I2cBus : public Part {
 public:
  static constexpr double kPullUpOhms = 4700.0;

  // A bus on two nets of the caller's (with their scheduler).
  I2cBus(std::string name, Net& sda, Net& scl, Scheduler& sched, double pullUpOhms = kPullUpOhms);
  // A bus on nets "<name>.SDA" and "<name>.SCL" that `board` makes (anything with
  // addNet(name) and scheduler(), such as a Board).
  template <class Host>
  explicit I2cBus(Host& board, std::string name = "i2c", double pullUpOhms = kPullUpOhms)
      : I2cBus(name, board.addNet(name + ".SDA"), board.addNet(name + ".SCL"), board.scheduler(), pullUpOhms) {}

  Net& sda() { return sda_; }
  Net& scl() { return scl_; }
  Scheduler& scheduler() { return sched_; }

  // A chip's SDA and SCL pins join the bus (the firmware assigns I2C_SDA and I2C_SCL to them).
  // `chip` is anything that joins a pin to a net with connect(pin, net).
  template <class Chip>
  void attach(Chip& chip, unsigned sdaPin, unsigned sclPin) {
    chip.connect(sdaPin, sda_);
    chip.connect(sclPin, scl_);
  }

  static constexpr size_t kKept = 8192;
  // The records kept, in order (everything decoded, until there have been kKept), and the same
  // as a summary and as lines of text with times.
  const std::vector<I2cRecord>& records() const { return records_; }
  std::string summary() const { return i2cSummary(records_); }
  std::string text() const;
  // How many records there have been, kept or not (the number the next one gets).
  uint64_t recordCount() const { return forgotten_ + records_.size(); }
  // The number of records().front(): every record before it is forgotten.
  uint64_t firstKept() const { return forgotten_; }
  // The kept records numbered `from` on (those forgotten since are missing from its front).
  std::vector<I2cRecord> recordsSince(uint64_t from) const;
  // Forgets the records kept so far (they still count).
  void clearRecords() {
    forgotten_ += records_.size();
    records_.clear();
  }
  // Off: records are only counted and told to the listeners and the observer, not kept (and
  // those kept so far are forgotten, so the kept ones are always the latest).
  void setRecording(bool keep) {
    if (!keep) clearRecords();
    keep_ = keep;
  }
  // Told of every record (the command line prints them as they come).
  void onRecord(std::function<void(const I2cRecord&)> f) { listeners_.push_back(std::move(f)); }

  // Fault: something holds SDA low from `from` until `until`.
  void holdSdaLow(Ticks from, Ticks until);

 private:
  void init(double pullUpOhms);
  void add(I2cRecord r);
  void setFault(bool low, Ticks when);

  Net& sda_;
  Net& scl_;
  Scheduler& sched_;
  Net::DriverId sdaPull_ = -1, sclPull_ = -1, fault_ = -1;
  I2cDecoder decoder_;
  std::vector<I2cRecord> records_;
  uint64_t forgotten_ = 0;  // records before records_.front(), not kept
  std::vector<std::function<void(const I2cRecord&)>> listeners_;
  Event faultOn_, faultOff_;
  bool keep_ = true;
};

}  // namespace lpcsim
