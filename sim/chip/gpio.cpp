#include "chip/gpio.h"

#include "chip/context.h"
#include "chip/pins.h"

namespace lpcsim {

Gpio::Gpio(ChipContext& chip, const BlockRow& row) : Peripheral(chip, row) {
  for (unsigned n = 0; n < kPortPins; ++n) {
    regs()
        .define(n, "B" + std::to_string(n), 0, Access::RW, 1)
        .mask(0x01)
        .onRead([this, n](uint32_t) { return (levels() >> n) & 1u; }).steady()
        .onWrite([this, n](const Register::Write& w) {
          setLatch((latch_ & ~(1u << n)) | ((w.written & 1u) << n));
        });
  }
  for (unsigned n = 0; n < kPortPins; ++n) {
    regs()
        .define(0x1000 + 4 * n, "W" + std::to_string(n), 0)
        .onRead([this, n](uint32_t) { return ((levels() >> n) & 1u) ? 0xFFFFFFFFu : 0u; }).steady()
        .onWrite([this, n](const Register::Write& w) {
          // Any 1 written loads a 1 (the OR of the bits written).
          setLatch((latch_ & ~(1u << n)) | (uint32_t{w.written != 0} << n));
        });
  }
  dir_ = &regs().define(0x2000, "DIR0", 0).mask(kPortMask).onWrite([this](const Register::Write&) {
    chip_.pins().update(now());
  });
  mask_ = &regs().define(0x2080, "MASK0", 0).mask(kPortMask);
  regs()
      .define(0x2100, "PIN0", 0)
      .mask(kPortMask)
      .onRead([this](uint32_t) { return levels(); }).steady()
      .onWrite([this](const Register::Write& w) { setLatch((latch_ & ~w.lanes) | w.written); });
  regs()
      .define(0x2180, "MPIN0", 0)
      .mask(kPortMask)
      .onRead([this](uint32_t) { return levels() & ~mask_->value(); }).steady()
      .onWrite([this](const Register::Write& w) {
        uint32_t change = ~mask_->value() & w.lanes;  // masked pins keep their latch
        setLatch((latch_ & ~change) | (w.written & change));
      });
  regs()
      .define(0x2200, "SET0", 0)
      .mask(kPortMask)
      .onRead([this](uint32_t) { return latch_; }).steady()
      .onWrite([this](const Register::Write& w) { setLatch(latch_ | w.written); });
  regs()
      .define(0x2280, "CLR0", 0, Access::WO)
      .mask(kPortMask)
      .onWrite([this](const Register::Write& w) { setLatch(latch_ & ~w.written); });
  regs()
      .define(0x2300, "NOT0", 0, Access::WO)
      .mask(kPortMask)
      .onWrite([this](const Register::Write& w) { setLatch(latch_ ^ w.written); });
}

uint32_t Gpio::levels() const {
  uint32_t v = 0;
  for (unsigned pin = 0; pin < PinMux::kPins; ++pin) v |= uint32_t{chip_.pins().level(pin)} << pin;
  return v;
}

void Gpio::setLatch(uint32_t v) {
  // Bits beyond the port are dropped before comparing, so they cannot cause a pin update.
  v &= kPortMask;
  if (v == latch_) return;
  latch_ = v;
  chip_.pins().update(now());
}

}  // namespace lpcsim
