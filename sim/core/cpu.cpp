// Placeholder so that the library links while the interpreter is written; replaced whole.
#include "core/cpu.h"

namespace lpcsim {
struct Cpu::Impl {
  SystemBus& bus;
  Scheduler& sched;
  Ticks now = 0;
  uint32_t hz = 12'000'000;
  std::array<uint32_t, 16> r{};
  std::vector<FaultReport> faults;
};
Cpu::Cpu(SystemBus& bus, Scheduler& sched) : impl_(new Impl{bus, sched}) {}
Cpu::~Cpu() { delete impl_; }
void Cpu::addRegion(const MemRegion&) {}
void Cpu::invalidate(uint32_t, uint32_t) {}
void Cpu::reset(uint32_t) {}
void Cpu::run(Ticks until) { if (impl_->now < until) impl_->now = until; }
Cpu::State Cpu::state() const { return State::Sleeping; }
Ticks Cpu::now() const { return impl_->now; }
void Cpu::setNow(Ticks t) { impl_->now = t; }
void Cpu::setClock(uint32_t hz) { impl_->hz = hz; }
uint32_t Cpu::clockHz() const { return impl_->hz; }
void Cpu::setSysTickReference(uint32_t) {}
void Cpu::setFlashWaitStates(unsigned) {}
void Cpu::stallUntil(Ticks) {}
Ticks Cpu::stallEnd() const { return 0; }
void Cpu::setIrq(unsigned, bool) {}
void Cpu::pulseIrq(unsigned) {}
void Cpu::setNmi(bool) {}
void Cpu::signalEvent() {}
uint32_t Cpu::reg(unsigned n) const { return impl_->r[n & 15]; }
void Cpu::setReg(unsigned n, uint32_t v) { impl_->r[n & 15] = v; }
uint32_t Cpu::xpsr() const { return 0; }
void Cpu::setXpsr(uint32_t) {}
uint32_t Cpu::msp() const { return 0; }
uint32_t Cpu::psp() const { return 0; }
uint32_t Cpu::primask() const { return 0; }
uint32_t Cpu::control() const { return 0; }
bool Cpu::inHandler() const { return false; }
unsigned Cpu::activeException() const { return 0; }
bool Cpu::peek(uint32_t, unsigned, uint32_t&) { return false; }
bool Cpu::poke(uint32_t, unsigned, uint32_t) { return false; }
uint64_t Cpu::instructions() const { return 0; }
uint64_t Cpu::cycles() const { return 0; }
Ticks Cpu::sleptTicks() const { return 0; }
uint32_t Cpu::lowestSp() const { return 0; }
void Cpu::resetStackWatermark() {}
void Cpu::onFault(std::function<void(const FaultReport&)>) {}
const std::vector<Cpu::FaultReport>& Cpu::faults() const { return impl_->faults; }
void Cpu::setDebuggerAttached(bool) {}
void Cpu::setBreakpoint(uint32_t, bool) {}
void Cpu::resume() {}
bool Cpu::step() { return false; }
}  // namespace lpcsim
