// The LPC810: memory map, resets, sleep modes and interrupt routing around the peripherals.
//
// Memory map: flash 4 KB at 0 (read-only to the core, with the FLASHCFG wait states), SRAM 1 KB
// at 0x10000000, boot ROM 8 KB at 0x1FFF0000, APB peripherals in 16 KB windows from
// 0x40000000, the AHB SCT at 0x50004000, GPIO at 0xA0000000 and the pin interrupts at
// 0xA0004000. An access outside every window is a bus error; an offset inside a window where
// no register is declared reads 0 and ignores writes, told once per address (a bus error too
// in strict runs).
//
// Reset: the core starts with VTOR at the boot ROM (while SYSMEMREMAP selects the boot loader,
// the ROM's vectors are what the reset fetch sees); the ROM checks the image's vector checksum,
// writes SYSMEMREMAP = 2 and VTOR = 0 and jumps to the image, or waits in its ISP loop.
// SYSMEMREMAP decides where a vector fetch below 0x200 reads: the ROM (0), the start of SRAM
// (1) or the flash itself (2); data reads of those addresses see the flash.
//
// Sleep: a WFI with SLEEPDEEP clear only stops the core. With SLEEPDEEP set, PCON.PM selects
// deep-sleep or power-down (the main clock stops, so does everything counting it; only the
// wake-up sources enabled in STARTERP0/1 reach the core, and waking loads PDAWAKECFG into
// PDRUNCFG and restarts the clocks) or deep power-down (everything but the PMU's registers and
// the low-power oscillator is off; the WKT or the WAKEUP pin restart the chip through reset).
// PDSLEEPCFG only says whether the BOD and the watchdog oscillator stay powered while asleep;
// neither feeds anything the model runs during a sleep, so it is kept as a register.
//
// The blocks come from one table (blocks.cpp): the chip builds each row's model, places it in
// the memory map by its base, lets every block connect() to the others and to the pins, and
// resets them in the table's order. A new peripheral is its model, its test and one row; its
// pins go through PinMux functions.
#include "chip/lpc810.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "chip/acmploop.h"
#include "chip/blocks.h"
#include "chip/context.h"
#include "chip/flashctrl.h"
#include "chip/peripheral.h"
#include "chip/pinint.h"
#include "chip/pins.h"
#include "chip/pmu.h"
#include "chip/syscon.h"
#include "chip/wkt.h"

namespace lpcsim {

extern const uint8_t kBootRomImage[];
extern const size_t kBootRomSize;
extern const uint32_t kBootRomIspIdle;

namespace {
constexpr uint32_t kRamBase = 0x10000000;
constexpr uint32_t kApbBase = 0x40000000, kApbEnd = 0x40080000;
constexpr uint32_t kAhbBase = 0x50000000, kAhbEnd = 0x50008000;
constexpr uint32_t kIoBase = 0xA0000000, kIoEnd = 0xA0008000;
// The core's single-cycle I/O port: the GPIO port and the pin interrupts answer on it.
constexpr uint32_t kIoPortBase = 0xA0000000, kIoPortSize = 0x10000000;
constexpr unsigned kWindowShift = 14;  // 16 KB per peripheral
// What SYSMEMREMAP maps at address 0 for the vector fetches: the first 512 bytes.
constexpr uint32_t kRemapSize = 0x200;
// The ISP wait loop: cpsid i; wfi; b (the core sleeps with its PC inside these bytes).
constexpr uint32_t kIspLoopBytes = 8;
}  // namespace

struct Lpc810::Impl : ChipContext {
  Impl(Lpc810& chip, Cpu& cpu, Scheduler& sched)
      : ChipContext(cpu, sched),
        self(chip),
        pinmux(*this),
        resetEvent(chip.name() + ".reset", [this](Ticks when) { pendingReset(when); }),
        wakeEvent(chip.name() + ".wake", [this](Ticks when) { wake(when); }) {
    pins_ = &pinmux;
    for (const BlockRow& row : blockTable()) {
      owned.push_back(row.make(*this, row));
      Peripheral* p = owned.back().get();
      all.push_back(p);
      uint32_t b = p->base();
      if (b >= kApbBase && b < kApbEnd) apb[(b - kApbBase) >> kWindowShift] = p;
      else if (b >= kAhbBase && b < kAhbEnd) ahb[(b - kAhbBase) >> kWindowShift] = p;
      else if (b >= kIoBase && b < kIoEnd) io[(b - kIoBase) >> kWindowShift] = p;
    }
    blocks_ = all;
    // The blocks the chip's own resets, sleep modes and bus decoding work with.
    syscon_ = &block<Syscon>();
    flashctrl_ = &block<FlashCtrl>();
    pinint_ = &block<PinInt>();
    wkt_ = &block<Wkt>();
    pmu_ = &block<Pmu>();
    pinmux.connectBlocks();
    pinmux.watchPins([this](unsigned pin, Ticks when, bool level) { pinint_->pinChanged(pin, when, level); });
    for (Peripheral* p : all) p->connect();
  }

  Peripheral* decode(uint32_t addr) const {
    if (addr >= kApbBase && addr < kApbEnd) return apb[(addr - kApbBase) >> kWindowShift];
    if (addr >= kAhbBase && addr < kAhbEnd) return ahb[(addr - kAhbBase) >> kWindowShift];
    if (addr >= kIoBase && addr < kIoEnd) return io[(addr - kIoBase) >> kWindowShift];
    return nullptr;
  }

  // --- interrupt lines -------------------------------------------------------------------

  bool wakeSource(unsigned n) const {
    if (n >= irq::PININT0) return (syscon_->startLogic0() >> (n - irq::PININT0)) & 1u;
    return (syscon_->startLogic1() >> n) & 1u;
  }

  void setIrq(unsigned n, bool level, Ticks when) override {
    uint32_t bit = 1u << n;
    if (((lines & bit) != 0) == level) return;
    lines ^= bit;
    for (auto& f : irqWatchers) f(n, level, when);
    updateNmi();
    if (!hold) {
      deliver(n);
      return;
    }
    if (!level) return;
    if (dpd) {
      if (n == irq::WKT) sched.schedule(resetEvent, when);  // the wake-up timer ends deep power-down
    } else if (deep && wakeSource(n)) {
      sched.schedule(wakeEvent, when);
    }
  }

  void deliver(unsigned n) {
    uint32_t bit = 1u << n;
    bool level = lines & bit;
    if (((delivered & bit) != 0) == level) return;
    delivered ^= bit;
    cpu.setIrq(n, level);
  }

  void flush() {
    for (unsigned n = 0; n < irq::kLines; ++n) deliver(n);
  }

  void updateNmi() {
    uint32_t src = syscon_->nmiSource();
    bool level = (src >> 31) && ((lines >> (src & 0x1F)) & 1u);
    if (level == nmi) return;
    nmi = level;
    cpu.setNmi(level);
  }
  void nmiSourceChanged() override { updateNmi(); }

  // --- clocks ------------------------------------------------------------------------------

  void systemClockChanged(uint32_t hz, Ticks when) override {
    sysclk.change(hz, when);
    if (hz > 0) {
      cpu.setClock(hz);
      cpu.setSysTickReference(hz / 2);
      if (clockDead) {
        clockDead = false;
        cpu.stallUntil(when);
      }
      if (hold && !deep) {
        hold = false;
        flush();
      }
    } else if (deep) {
      cpu.setClock(0);  // the core sleeps through it
    } else {
      // A running core lost its clock (its source powered down or unlocked): it executes
      // nothing until the clock comes back.
      clockDead = true;
      cpu.stallUntil(kNever);
    }
  }

  // --- sleep modes -------------------------------------------------------------------------

  void enterSleep(bool deepRequested) {
    Ticks t = cpu.now();
    checkIsp();
    pmu_->setFlags(Pmu::SLEEPFLAG);
    if (!deepRequested) {
      mode = PowerMode::Sleep;
      return;
    }
    unsigned pm = pmu_->powerMode();
    if (pm == 3 && !pmu_->noDeepPowerDown()) {
      enterDeepPowerDown(t);
      return;
    }
    mode = pm == 2 ? PowerMode::PowerDown : PowerMode::DeepSleep;
    checkSleepClock(pm);
    deep = true;
    hold = true;
    syscon_->enterDeepSleep(t);
    // A wake-up request already pending ends the sleep at once.
    for (unsigned n = 0; n < irq::kLines; ++n)
      if (((lines >> n) & 1u) && wakeSource(n)) sched.schedule(wakeEvent, t);
  }

  // The user manual: before deep-sleep or power-down the main clock must be switched to the
  // IRC, a clock that can be shut down cleanly. The model stops any clock cleanly; a chip may
  // not wake properly, so it is told.
  void checkSleepClock(unsigned pm) {
    static constexpr const char* kSource[4] = {"IRC", "PLL input", "watchdog oscillator", "system PLL"};
    const unsigned src = syscon_->mainClockSource();
    if (src == 0) return;
    // The core stopped at the instruction after its WFI.
    const std::string mode = pm == 2 ? "power-down" : "deep-sleep";
    tellAt("sleep-clock:" + mode, mode + " entered with the main clock on the " +
                              kSource[src] + "; switch it to the IRC first, or a real chip may not shut down and wake cleanly",
           cpu.reg(15) - 2);
  }

  void enterDeepPowerDown(Ticks t) {
    mode = PowerMode::DeepPowerDown;
    deep = true;
    dpd = true;
    hold = true;
    syscon_->enterDeepSleep(t);
    pinmux.setReleased(true, t);
    wkt_->clocksChanged(t);
  }

  void wake(Ticks when) {
    if (!deep || dpd) return;
    deep = false;
    syscon_->wake(when);  // PDAWAKECFG -> PDRUNCFG; the clock restarts (maybe after PLL lock)
    if (hold && sysclk.running()) {
      hold = false;
      flush();
    }
  }

  void exitSleep() {
    if (deep && !dpd) wake(cpu.now());
    if (!dpd) mode = PowerMode::Run;
  }

  void programFlashWord(uint32_t offset, uint32_t word) override {
    if (offset + 4 > kFlashSize || (offset & 3)) return;
    for (unsigned i = 0; i < 4; ++i) self.flash_[offset + i] &= static_cast<uint8_t>(word >> (8 * i));
    cpu.invalidate(offset, offset + 4);
  }
  void eraseFlash(uint32_t offset, uint32_t size) override {
    if (offset >= kFlashSize) return;
    size = std::min(size, kFlashSize - offset);
    std::fill_n(self.flash_.begin() + offset, size, uint8_t{0xFF});
    cpu.invalidate(offset, offset + size);
  }

  void tellOnce(const std::string& key, const std::string& text) override { tellAt(key, text, accessPc()); }
  void tellAt(const std::string& key, const std::string& text, uint32_t pc) {
    if (!told.insert(key).second) return;
    notices.push_back({now(), pc, text});
    for (auto& f : noticeWatchers) f(notices.back());
  }

  // Each chip of a board has its own ID, the same in every run: made from its name.
  std::array<uint32_t, 4> uniqueId() const override {
    std::array<uint32_t, 4> id{};
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
    for (unsigned w = 0; w < 4; ++w) {
      for (char c : self.name() + static_cast<char>('0' + w)) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
      id[w] = static_cast<uint32_t>(h ^ (h >> 32));
    }
    return id;
  }

  bool deepSleeping() const override { return deep; }
  bool deepPoweredDown() const override { return dpd; }

  void wakeupPin(bool low, Ticks when) override {
    if (low && dpd && pmu_->wakeupPinEnabled()) sched.schedule(resetEvent, when);
  }

  // --- resets ------------------------------------------------------------------------------

  void resetPin(bool low, Ticks when) override {
    resetHeld = low;
    if (low) cpu.stallUntil(kNever);  // held: the core stops at once
    resetCause = Syscon::RST_EXTRST;
    sched.schedule(resetEvent, when);
  }

  void pendingReset(Ticks when) {
    if (dpd) {
      // Waking from deep power-down is a reset that keeps the PMU's registers.
      Pmu::Retained kept = pmu_->retained();
      doReset(when, 0);
      pmu_->restore(kept);
      pmu_->setFlags(Pmu::DPDFLAG);
      return;
    }
    doReset(when, resetCause);
  }

  // `cause` 0 with POR: power-on reset; otherwise the SYSRSTSTAT bit to add.
  void doReset(Ticks when, uint32_t cause) {
    sched.cancel(resetEvent);
    sched.cancel(wakeEvent);
    bool powerOn = cause == Syscon::RST_POR;
    if (powerOn) everStarted = false;
    uint32_t rstStat = syscon_->resetStatus();
    Pmu::Retained kept = pmu_->retained();
    for (Peripheral* p : all) p->reset();
    if (!powerOn) pmu_->restore(kept);  // the PMU's registers are lost only when power goes
    syscon_->setResetCause(powerOn ? Syscon::RST_POR : (rstStat | cause));
    mode = PowerMode::Run;
    deep = dpd = hold = clockDead = false;
    lines = delivered = 0;
    nmi = false;
    sysclk.change(Syscon::kIrcHz, when);
    cpu.setClock(Syscon::kIrcHz);
    cpu.setSysTickReference(Syscon::kIrcHz / 2);
    cpu.setFlashWaitStates(flashctrl_->waitStates());
    pinmux.setReleased(false, when);
    pinmux.rerouted(when);
    if (powerOn) {
      uint32_t levels = 0;
      for (unsigned pin = 0; pin < PinMux::kPins; ++pin) levels |= uint32_t{pinmux.level(pin)} << pin;
      syscon_->setPorCapture(levels);
    }
    clockTreeChanged(when);
    boot = BootState::InRom;
    cpu.reset(kRomBase);
    remapVectors(0);  // SYSMEMREMAP's reset value: the boot loader's vectors
    if (resetHeld) cpu.stallUntil(kNever);
  }

  // SYSMEMREMAP: what the vector fetches see at address 0. 0: the boot ROM's vectors, 1: the
  // vectors at the start of SRAM, 2 (and the reserved 3): the flash's own.
  void remapVectors(uint32_t map) {
    if (map == 0) cpu.setVectorRemap(kRemapSize, kRomBase);
    else if (map == 1) cpu.setVectorRemap(kRemapSize, kRamBase);
    else cpu.setVectorRemap(0, 0);
  }

  void memoryMapWritten(uint32_t map) override {
    remapVectors(map);
    if (map == 2 && boot != BootState::Started) {
      // The ROM hands the chip to the image: from here on the stack's low-water mark is the
      // image's own.
      boot = BootState::Started;
      everStarted = true;
      cpu.resetStackWatermark();
    }
  }

  void peripheralReset(int bit) override {
    for (Peripheral* p : all)
      if (p->resetBit() == bit) p->reset();
    pinmux.update(now());
  }

  void checkIsp() {
    if (boot != BootState::InRom || kBootRomIspIdle == 0) return;
    uint32_t pc = cpu.reg(15), isp = kBootRomIspIdle & ~1u;
    if (pc >= isp && pc < isp + kIspLoopBytes) boot = BootState::NoValidImage;
  }

  Lpc810& self;
  PinMux pinmux;
  std::vector<std::unique_ptr<Peripheral>> owned;
  std::vector<Peripheral*> all;  // in the table's order
  Syscon* syscon_ = nullptr;
  FlashCtrl* flashctrl_ = nullptr;
  PinInt* pinint_ = nullptr;
  Wkt* wkt_ = nullptr;
  Pmu* pmu_ = nullptr;
  Peripheral* apb[(kApbEnd - kApbBase) >> kWindowShift] = {};
  Peripheral* ahb[(kAhbEnd - kAhbBase) >> kWindowShift] = {};
  Peripheral* io[(kIoEnd - kIoBase) >> kWindowShift] = {};

  uint32_t lines = 0;      // requests of the peripherals
  uint32_t delivered = 0;  // what the core's NVIC inputs see
  bool nmi = false;
  bool hold = false;       // lines not passed to the core (sleeping with the clock stopped)
  bool deep = false;       // deep-sleep, power-down or deep power-down
  bool dpd = false;
  bool clockDead = false;  // the running core lost its clock
  bool resetHeld = false;  // the RESET pin is low
  bool everStarted = false;  // the image ran since power-on
  uint32_t resetCause = Syscon::RST_EXTRST;
  PowerMode mode = PowerMode::Run;
  BootState boot = BootState::InRom;
  std::vector<std::function<void(unsigned, bool, Ticks)>> irqWatchers;
  bool strict = false;
  std::set<std::string> told;  // the notices' keys, kept through resets: each is told once
  std::vector<Notice> notices;
  std::vector<std::function<void(const Notice&)>> noticeWatchers;
  Event resetEvent;
  Event wakeEvent;
};

Lpc810::Lpc810(Scheduler& sched, std::string name)
    : name_(std::move(name)), sched_(sched), cpu_(*this, sched) {
  flash_.fill(0xFF);
  std::memcpy(rom_.data(), kBootRomImage, std::min<size_t>(kBootRomSize, kRomSize));
  cpu_.addRegion(MemRegion{0, kFlashSize, flash_.data(), false, true});
  cpu_.addRegion(MemRegion{kRamBase, kRamSize, ram_.data(), true, false});
  cpu_.addRegion(MemRegion{kRomBase, kRomSize, rom_.data(), false, false});
  cpu_.setIoPort(kIoPortBase, kIoPortSize);
  impl_ = std::make_unique<Impl>(*this, cpu_, sched_);
  actor_ = sched_.addActor([this] { return cpu_.quietUntil(); });
  reset();
}

Lpc810::~Lpc810() { sched_.removeActor(actor_); }

void Lpc810::program(const std::vector<uint8_t>& bytes, uint32_t offset) {
  if (offset >= kFlashSize) return;
  size_t n = std::min<size_t>(bytes.size(), kFlashSize - offset);
  std::memcpy(flash_.data() + offset, bytes.data(), n);
  cpu_.invalidate(offset, static_cast<uint32_t>(offset + n));
}

void Lpc810::reset() { impl_->doReset(cpu_.now(), Syscon::RST_POR); }
void Lpc810::pinReset() { impl_->doReset(cpu_.now(), Syscon::RST_EXTRST); }

bool Lpc810::imageStarted() const { return impl_->everStarted; }
bool Lpc810::heldInReset() const { return impl_->resetHeld; }

Lpc810::BootState Lpc810::bootState() const {
  if (impl_->boot == BootState::InRom && cpu_.state() == Cpu::State::Sleeping) impl_->checkIsp();
  return impl_->boot;
}

void Lpc810::connect(unsigned pin, Net& net) {
  if (pin >= kPins) return;
  nets_[pin] = &net;
  impl_->pinmux.connect(pin, net, name_ + ".PIO0_" + std::to_string(pin));
}

uint32_t Lpc810::systemClockHz() const { return impl_->syscon_->systemHz(); }
uint32_t Lpc810::mainClockHz() const { return impl_->syscon_->mainHz(); }
Lpc810::PowerMode Lpc810::powerMode() const { return impl_->mode; }
bool Lpc810::irqLine(unsigned n) const { return n < irq::kLines && ((impl_->lines >> n) & 1u); }

std::array<uint32_t, 4> Lpc810::uniqueId() const { return impl_->uniqueId(); }

void Lpc810::onNotice(std::function<void(const Notice&)> f) { impl_->noticeWatchers.push_back(std::move(f)); }
const std::vector<Lpc810::Notice>& Lpc810::notices() const { return impl_->notices; }

void Lpc810::onIrqLine(std::function<void(unsigned, bool, Ticks)> f) { impl_->irqWatchers.push_back(std::move(f)); }

std::vector<Peripheral*> Lpc810::peripherals() const { return impl_->all; }

Peripheral* Lpc810::peripheral(std::string_view name) const {
  for (Peripheral* p : impl_->all)
    if (p->name() == name) return p;
  return nullptr;
}

AcmpLoop& Lpc810::acmpLoop() {
  if (!acmpLoop_) acmpLoop_ = std::make_unique<AcmpLoop>(*impl_);
  return *acmpLoop_;
}

std::string Lpc810::pinOwner(unsigned pin) const { return pin < kPins ? impl_->pinmux.owner(pin) : ""; }

void Lpc810::runUntil(Ticks until) {
  for (;;) {
    Ticks now = cpu_.now();
    sched_.runDue(now);
    if (now >= until) return;
    Ticks next = std::min(until, sched_.nextTime());
    if (next > now) cpu_.run(next);
    if (cpu_.now() == now && sched_.nextTime() > now) return;  // the core is halted
  }
}

namespace {
bool readMem(const uint8_t* base, uint32_t off, unsigned size, uint32_t& value) {
  value = 0;
  for (unsigned i = 0; i < size; ++i) value |= uint32_t{base[off + i]} << (8 * i);
  return true;
}
}  // namespace

bool Lpc810::read(uint32_t addr, unsigned size, uint32_t& value) {
  if (addr < kFlashSize) return readMem(flash_.data(), addr, size, value);
  if (addr - kRamBase < kRamSize) return readMem(ram_.data(), addr - kRamBase, size, value);
  if (addr - kRomBase < kRomSize) return readMem(rom_.data(), addr - kRomBase, size, value);
  Peripheral* p = impl_->decode(addr);
  value = 0;
  if (!p) return false;
  p->catchUp(cpu_.now());
  if (!impl_->syscon_->clockEnabled(p->clockBit())) return true;  // clock gated: reads 0
  if (p->read(addr - p->base(), size, value)) return true;
  return noRegister(addr, false);
}

bool Lpc810::readSteady(uint32_t addr, unsigned size) {
  if (addr < kFlashSize || addr - kRamBase < kRamSize || addr - kRomBase < kRomSize) return true;
  Peripheral* p = impl_->decode(addr);
  if (!p) return false;
  if (!impl_->syscon_->clockEnabled(p->clockBit())) return true;  // 0 until a write ungates it
  return p->readSteady(addr - p->base(), size);
}

bool Lpc810::readCountsDown(uint32_t addr, unsigned size) {
  Peripheral* p = impl_->decode(addr);
  if (!p || !impl_->syscon_->clockEnabled(p->clockBit())) return false;
  return p->readCountsDown(addr - p->base(), size);
}

bool Lpc810::noRegister(uint32_t addr, bool write) {
  char key[24], text[64];
  std::snprintf(key, sizeof key, "%s:%08x", write ? "write" : "read", addr);
  std::snprintf(text, sizeof text, "%s 0x%08x: no register there", write ? "write" : "read", addr);
  impl_->tellOnce(key, text);
  return !impl_->strict;
}

void Lpc810::onNotice(std::function<void(Ticks, const std::string&)> f) {
  onNotice([f = std::move(f), this](const Notice& n) {
    char pc[24];
    std::snprintf(pc, sizeof pc, ", pc 0x%x", n.pc);
    f(n.when, name_ + " " + n.text + pc);
  });
}
void Lpc810::setStrictRegisters(bool strict) { impl_->strict = strict; }
bool Lpc810::strictRegisters() const { return impl_->strict; }

bool Lpc810::write(uint32_t addr, unsigned size, uint32_t value) {
  if (addr < kFlashSize || addr - kRomBase < kRomSize) return false;  // read-only
  if (addr - kRamBase < kRamSize) {
    for (unsigned i = 0; i < size; ++i) ram_[addr - kRamBase + i] = static_cast<uint8_t>(value >> (8 * i));
    return true;
  }
  Peripheral* p = impl_->decode(addr);
  if (!p) return false;
  p->catchUp(cpu_.now());
  const Syscon& sc = *impl_->syscon_;
  if (!sc.clockEnabled(p->clockBit()) || sc.heldInReset(p->resetBit())) return true;  // ignored
  if (p->write(addr - p->base(), size, value)) return true;
  return noRegister(addr, true);
}

Lpc810::DebugWrite Lpc810::debugWrite(uint32_t addr, unsigned size, uint32_t value) {
  if (addr - kRomBase < kRomSize || addr - kRomBase + size - 1 < kRomSize) return DebugWrite::ReadOnly;
  return cpu_.poke(addr, size, value) ? DebugWrite::Done : DebugWrite::NoMemory;
}

void Lpc810::sleepEntered(bool deep) { impl_->enterSleep(deep); }
void Lpc810::sleepExited() { impl_->exitSleep(); }

void Lpc810::systemResetRequest() { impl_->doReset(cpu_.now(), Syscon::RST_SYSRST); }

}  // namespace lpcsim
