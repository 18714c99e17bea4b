#include "chip/pmu.h"

#include "chip/context.h"
#include "chip/wkt.h"

namespace lpcsim {

Pmu::Pmu(ChipContext& chip, const BlockRow& row) : Peripheral(chip, row) {
  // NODPD is cleared only by a power-on reset: once written 1, a write of 0 leaves it set.
  pcon_ = &regs().define(0x00, "PCON", 0).mask(0x0F).w1c(SLEEPFLAG | DPDFLAG).onWrite([this](const Register::Write& w) {
    if (w.old & NODPD) pcon_->setBits(NODPD, true);
  });
  for (unsigned n = 0; n < 4; ++n) gpreg_[n] = &regs().define(0x04 + 4 * n, "GPREG" + std::to_string(n), 0);
  dpdCtrl_ = &regs().define(0x14, "DPDCTRL", 0).mask(0x0F).onWrite([this](const Register::Write&) {
    wkt_->clocksChanged(now());
  });
}

void Pmu::connect() {
  wkt_ = &chip_.block<Wkt>();
}

bool Pmu::lowPowerOscOn() const {
  uint32_t v = dpdCtrl_->value();
  if (!(v & LPOSCEN)) return false;
  // LPOSCDPDEN counts only in deep power-down: DPDCTRL = 0x4 gives false there and true otherwise.
  return !chip_.deepPoweredDown() || (v & LPOSCDPDEN);
}

Pmu::Retained Pmu::retained() const {
  Retained r;
  for (unsigned n = 0; n < 4; ++n) r.gpreg[n] = gpreg_[n]->value();
  r.dpdctrl = dpdCtrl_->value();
  r.nodpd = pcon_->value() & NODPD;
  return r;
}

void Pmu::restore(const Retained& r) {
  for (unsigned n = 0; n < 4; ++n) gpreg_[n]->set(r.gpreg[n]);
  dpdCtrl_->set(r.dpdctrl);
  pcon_->setBits(NODPD, r.nodpd);
}

}  // namespace lpcsim
