// Declared register maps and the base of every on-chip peripheral.
//
// A peripheral declares each register once: offset, name, reset value, access kind and width,
// plus the hooks that give it behaviour. The map answers bus accesses of any size (a byte write
// to one byte of a word register merges into it; a word access to four byte registers reaches
// all four), so a register that is missing or misread shows up in one place:
//
//   regs().define(0x008, "CTRL0", 0, Access::RW).mask(0x7).onWrite([&](auto& w) { ... });
//
// Access kinds:
//   RW   bits in the write mask take the written value; the others keep their value
//   RO   writes are ignored (no hook)
//   WO   writes store and call the hook; reads return 0
//   W1C  writing 1 to a bit of the mask clears it; the model sets the bits with set()
//   W1S  writing 1 to a bit of the mask sets it, 0 leaves it (INTENSET: the enables)
//   CLR  write-only; writing 1 clears that bit of the register given to `.clears()` and runs
//        that register's hook (INTENCLR clearing INTENSET)
// Mixed registers (a RW field beside W1C flags) declare the main kind and add `.w1c(bits)` or
// `.mask(bits)`.
//
// Steady reads: a register without a read hook reads what is stored, which changes only when
// the model runs (at its events, on a pin's change, on a bus write). A register whose read hook
// computes its value from such state, without side effects, declares `.steady()` (a status
// register, a pin level); a counter that moves with time or a data register whose read pops a
// FIFO does not. A core spinning on steady reads may skip whole turns of its loop up to the next
// event (core/cpu.h).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/scheduler.h"
#include "base/time.h"
#include "chip/blocks.h"

namespace lpcsim {

class ChipContext;

enum class Access : uint8_t { RW, RO, WO, W1C, W1S, CLR };
const char* accessName(Access a);

class Register {
 public:
  // What a write did: `value` is the register after the write, `old` before it, `written` the
  // bits the bus wrote (lanes not written are 0), `lanes` the byte lanes written as a bit mask.
  struct Write {
    uint32_t value;
    uint32_t old;
    uint32_t written;
    uint32_t lanes;
  };
  using ReadHook = std::function<uint32_t(uint32_t stored)>;
  using WriteHook = std::function<void(const Write&)>;

  Register(uint32_t offset, std::string name, uint32_t reset, Access access, unsigned width);

  // Declaration (chained).
  Register& mask(uint32_t writable);  // bits a write changes (RW/WO) or clears (W1C)
  Register& w1c(uint32_t bits);       // flags cleared by writing 1, in a register of another kind
  Register& onRead(ReadHook h);
  Register& onWrite(WriteHook h);
  Register& steady();                 // the read hook has no side effect and moves with no clock
  Register& clears(Register& target); // a CLR register: the register whose bits it clears

  uint32_t offset() const { return offset_; }
  const std::string& name() const { return name_; }
  uint32_t resetValue() const { return reset_; }
  Access access() const { return access_; }
  unsigned width() const { return width_; }
  bool isSteady() const { return !read_ || steady_; }

  // The stored bits (what the model keeps; a read hook may compute the bus value from it).
  uint32_t value() const { return value_; }
  void set(uint32_t v) { value_ = v & widthMask(); }
  void setBits(uint32_t bits, bool on) { set(on ? (value_ | bits) : (value_ & ~bits)); }
  bool bit(unsigned n) const { return (value_ >> n) & 1u; }
  void reset() { value_ = reset_; }

  // Bus side. `lanes` is the byte-lane mask of the access within this register.
  uint32_t busRead();
  void busWrite(uint32_t v, uint32_t lanes);

 private:
  uint32_t widthMask() const { return width_ == 4 ? 0xFFFFFFFFu : ((1u << (8 * width_)) - 1u); }

  uint32_t offset_;
  std::string name_;
  uint32_t reset_;
  Access access_;
  unsigned width_;
  uint32_t rwMask_ = 0;
  uint32_t w1cMask_ = 0;
  uint32_t w1sMask_ = 0;
  uint32_t value_;
  bool steady_ = false;
  Register* target_ = nullptr;  // CLR: the register it clears
  ReadHook read_;
  WriteHook write_;
};

class RegisterMap {
 public:
  // Declares a register; offsets are aligned to the width. Returns the register for chaining
  // (references stay valid for the life of the map).
  Register& define(uint32_t offset, std::string name, uint32_t reset, Access access = Access::RW,
                   unsigned width = 4);

  // Every register to its reset value (no hooks run).
  void reset();

  // Bus accesses at `offset` (aligned to `size`). Offsets where nothing is declared read 0 and
  // ignore writes; the return value says whether any register was there.
  bool read(uint32_t offset, unsigned size, uint32_t& value);
  bool write(uint32_t offset, unsigned size, uint32_t value);
  // Whether a read at `offset` has no side effect and keeps its value until the model runs
  // (every register it reaches is steady; nothing there reads a steady 0).
  bool steady(uint32_t offset, unsigned size) const;

  Register* at(uint32_t offset);   // the register starting at `offset`, or null
  Register* find(std::string_view name);
  const std::deque<Register>& all() const { return regs_; }

 private:
  // Per word of the window: for each byte lane the register covering it (index + 1, 0 = none).
  struct Slot {
    uint16_t reg[4] = {0, 0, 0, 0};
  };
  // Calls f(register, its shift within the word, the bits of the access within it) for each
  // register the access at `offset` of `size` bytes reaches, lowest lane first; false if none.
  template <class F>
  bool eachRegister(uint32_t offset, unsigned size, F&& f) const;

  std::deque<Register> regs_;
  std::vector<uint16_t> slotOfWord_;  // word index -> slot index + 1 (0 = none)
  std::vector<Slot> slots_;
  // Per word: the one word-wide register that covers it, for the common aligned word access.
  std::vector<Register*> wordReg_;
};

// A block behind the memory map: its row of the block table (name, base, clock gate and reset
// line in SYSCON, interrupt), its register map, its own events (a timer's expiry, a shift clock).
class Peripheral {
 public:
  Peripheral(ChipContext& chip, const BlockRow& row, uint32_t size = 0x4000);
  virtual ~Peripheral();
  Peripheral(const Peripheral&) = delete;
  Peripheral& operator=(const Peripheral&) = delete;

  const std::string& name() const { return name_; }
  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }
  RegisterMap& regs() { return regs_; }
  const RegisterMap& regs() const { return regs_; }

  // SYSAHBCLKCTRL and PRESETCTRL bits of the block, its first NVIC input (kNone: none).
  int clockBit() const { return row_.gate; }
  int resetBit() const { return row_.reset; }
  int irq() const { return row_.irq; }

  // Called once, after every block of the chip exists and before the first reset: the block
  // takes the other blocks and the pins it works with (ChipContext::block, pins) and installs
  // its watches on pins.
  virtual void connect() {}

  // Registers to their reset values, the block's own state with them; pending events dropped.
  void reset();

  // Bus accesses, offset within the window. The chip has already applied the clock gate and
  // the reset line. False: no register at that offset (the read gave 0, the write did nothing).
  virtual bool read(uint32_t offset, unsigned size, uint32_t& value);
  virtual bool write(uint32_t offset, unsigned size, uint32_t value);
  // Whether a read at `offset` is steady (see RegisterMap::steady).
  virtual bool readSteady(uint32_t offset, unsigned size) const { return regs_.steady(offset, size); }
  // Whether a read at `offset` gives a count falling by one each system clock until the block's
  // next event (SystemBus::readCountsDown).
  virtual bool readCountsDown(uint32_t offset, unsigned size) const {
    (void)offset;
    (void)size;
    return false;
  }

  // Fires this block's own events that are due at `now`: the core may run a few cycles past
  // the time of an event before the board fires it, and a register read must not see a
  // count or a flag from before it.
  void catchUp(Ticks now);

 protected:
  // The block's interrupt request (line `n` of a block with several) is `level` from `when`.
  void driveIrq(bool level, Ticks when, unsigned n = 0);
  Event& addEvent(const std::string& what, Event::Action action);
  void schedule(Event& e, Ticks when);
  Ticks now() const;
  virtual void onReset() {}

  ChipContext& chip_;

 private:
  const BlockRow& row_;
  std::string name_;
  uint32_t base_;
  uint32_t size_;
  RegisterMap regs_;
  struct OwnedEvent {
    OwnedEvent(std::string n, Event::Action a) : event(std::move(n), a), action(std::move(a)) {}
    Event event;
    Event::Action action;
  };
  std::vector<std::unique_ptr<OwnedEvent>> events_;
};

}  // namespace lpcsim
