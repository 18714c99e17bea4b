#include "chip/pinint.h"

#include <bit>

#include "chip/context.h"
#include "chip/pins.h"
#include "chip/syscon.h"

namespace lpcsim {

PinInt::PinInt(ChipContext& chip, const BlockRow& row) : Peripheral(chip, row) {
  auto changed = [this](const Register::Write&) { updateIrqs(now()); };
  RegisterMap& r = regs();
  isel_ = &r.define(0x000, "ISEL", 0).mask(0xFF).onWrite(changed);
  ienr_ = &r.define(0x004, "IENR", 0).mask(0xFF).onWrite(changed);
  // Nothing is kept here: the written ones are merged into IENR through set(), which runs no hook,
  // so the requests are recomputed explicitly.
  r.define(0x008, "SIENR", 0, Access::WO).mask(0xFF).onWrite([this](const Register::Write& w) {
    ienr_->set(ienr_->value() | w.written);
    updateIrqs(now());
  });
  r.define(0x00C, "CIENR", 0, Access::WO).mask(0xFF).onWrite([this](const Register::Write& w) {
    ienr_->set(ienr_->value() & ~w.written);
    updateIrqs(now());
  });
  ienf_ = &r.define(0x010, "IENF", 0).mask(0xFF).onWrite(changed);
  r.define(0x014, "SIENF", 0, Access::WO).mask(0xFF).onWrite([this](const Register::Write& w) {
    ienf_->set(ienf_->value() | w.written);
    updateIrqs(now());
  });
  r.define(0x018, "CIENF", 0, Access::WO).mask(0xFF).onWrite([this](const Register::Write& w) {
    ienf_->set(ienf_->value() & ~w.written);
    updateIrqs(now());
  });
  rise_ = &r.define(0x01C, "RISE", 0, Access::W1C).mask(0xFF).onWrite(changed);
  fall_ = &r.define(0x020, "FALL", 0, Access::W1C).mask(0xFF).onWrite(changed);
  r.define(0x024, "IST", 0)
      .mask(0)
      .onRead([this](uint32_t) { return requests(); })
      .onWrite([this](const Register::Write& w) {
        // With ISEL = 0x02, writing 0x03 clears both latches of channel 0 and flips IENF bit 1.
        uint32_t bits = w.written & 0xFF;
        uint32_t level = isel_->value();
        rise_->set(rise_->value() & ~(bits & ~level));
        fall_->set(fall_->value() & ~(bits & ~level));
        ienf_->set(ienf_->value() ^ (bits & level));
        updateIrqs(now());
      });
  r.define(0x028, "PMCTRL", 0).mask(0xFF000003);
  r.define(0x02C, "PMSRC", 0).mask(0xFFFFFF00);
  r.define(0x030, "PMCFG", 0).mask(0xFFFFFF7F);
}

void PinInt::connect() {
  syscon_ = &chip_.block<Syscon>();
}

void PinInt::onReset() {
  // lines_ must match what is driven, or updateIrqs() would miss a later change.
  lines_ = 0;
  for (unsigned n = 0; n < 8; ++n) driveIrq(false, now(), n);
}

uint32_t PinInt::requests() const {
  uint32_t level = isel_->value();
  uint32_t edge = ~level & ((rise_->value() & ienr_->value()) | (fall_->value() & ienf_->value()));
  // Only the enabled level channels look at their pins.
  uint32_t active = 0;
  for (uint32_t todo = level & ienr_->value() & 0xFF; todo; todo &= todo - 1) {
    unsigned n = static_cast<unsigned>(std::countr_zero(todo));
    unsigned pin = syscon_->pinIntSelect(n);
    // A select beyond the bonded pins counts as low, so it satisfies an active-low channel.
    bool high = pin < PinMux::kPins && chip_.pins().level(pin);
    bool wantHigh = (ienf_->value() >> n) & 1u;
    if (high == wantHigh) active |= 1u << n;
  }
  return (edge | active) & 0xFF;
}

void PinInt::pinChanged(unsigned pin, Ticks when, bool level) {
  uint32_t hit = syscon_->pinIntChannels(pin);
  if (!hit) return;
  if (latchOnlyWhileEnabled_) hit &= (level ? ienr_ : ienf_)->value() | isel_->value();
  if (level) rise_->set(rise_->value() | hit);
  else fall_->set(fall_->value() | hit);
  updateIrqs(when);
}

void PinInt::refresh(Ticks when) { updateIrqs(when); }

void PinInt::updateIrqs(Ticks when) {
  uint32_t req = requests();
  // From lines_ 0x05 to req 0x06, diff is 0x03: channel 0 drops, channel 1 rises, channel 2 is
  // left alone.
  uint32_t diff = req ^ lines_;
  lines_ = req;
  for (; diff; diff &= diff - 1) {
    unsigned n = static_cast<unsigned>(std::countr_zero(diff));
    driveIrq((req >> n) & 1u, when, n);
  }
}

}  // namespace lpcsim
