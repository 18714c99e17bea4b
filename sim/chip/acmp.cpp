#include "chip/acmp.h"

#include "chip/context.h"
#include "chip/pins.h"
#include "chip/swm.h"
#include "chip/syscon.h"

namespace lpcsim {

namespace {
// CTRL bits.
constexpr uint32_t COMPSA = 1u << 6, EDGECLR = 1u << 20, COMPSTAT = 1u << 21, COMPEDGE = 1u << 23;
constexpr uint32_t kCtrlWritable = (3u << 3) | COMPSA | (7u << 8) | (7u << 11) | EDGECLR | (3u << 25);
// LAD bits.
constexpr uint32_t LADEN = 1u << 0, LADREF = 1u << 6;
constexpr double kHysteresis[4] = {0.0, 0.005, 0.010, 0.020};
}  // namespace

Acmp::Acmp(ChipContext& chip, const BlockRow& row) : Peripheral(chip, row) {
  RegisterMap& r = regs();
  ctrl_ = &r.define(0x000, "CTRL", 0)
               .mask(kCtrlWritable)
               .onRead([this](uint32_t v) { return v | (out_ ? COMPSTAT : 0) | (edge_ ? COMPEDGE : 0); })
               .onWrite([this](const Register::Write& w) {
                 // Cleared before compare(), whose closing updateIrq() then drops the request even
                 // if the output has not moved.
                 if (w.value & EDGECLR) edge_ = false;
                 compare(now());
               });
  lad_ = &r.define(0x004, "LAD", 0).mask(0x7F).onWrite([this](const Register::Write&) { compare(now()); });
  chip.onPowerChange([this](Ticks t) { compare(t); });
}

void Acmp::connect() {
  syscon_ = &chip_.block<Syscon>();
  swm_ = &chip_.block<Swm>();
  chip_.pins().watchVolts((1u << fixedPin(Fixed::ACMP_I1)) | (1u << fixedPin(Fixed::ACMP_I2)),
                          [this](unsigned, Ticks when, double) { compare(when); });
}

void Acmp::onReset() {
  out_ = edge_ = false;
  compare(now());
  updateIrq(now());
}

bool Acmp::powered() const { return !(syscon_->pdRunCfg() & Syscon::ACMP_PD); }

double Acmp::ladderVolts() const {
  uint32_t lad = lad_->value();
  if (!(lad & LADEN)) return 0.0;
  // VDDCMP (PIO0_6) is not bonded on the DIP8: the ladder on it has no reference.
  double vdd = 3.3;
  if (chip_.pins().net(0)) vdd = chip_.pins().net(0)->vdd();
  double ref = (lad & LADREF) ? 0.0 : vdd;
  // With LAD = 0x1F the step is 15, giving 3.3 * 15 / 31, about 1.6 V, from a 3.3 V supply.
  return ref * ((lad >> 1) & 0x1F) / 31.0;
}

double Acmp::inputVolts(unsigned sel, int pin, double volts) const {
  auto pinVolts = [&](Fixed f) {
    if (!swm_->fixedEnabled(f)) return 0.0;
    // The default pin of -1 matches no pin, so ordinary calls read the real nets.
    if (int(fixedPin(f)) == pin) return volts;
    return chip_.pins().volts(fixedPin(f));
  };
  switch (sel) {
    case 0: return ladderVolts();
    case 1: return pinVolts(Fixed::ACMP_I1);
    case 2: return pinVolts(Fixed::ACMP_I2);
    case 6: return kBandgapVolts;
    default: return 0.0;  // reserved selections
  }
}

bool Acmp::outputWith(unsigned pin, double volts, bool from) const {
  if (!powered()) return false;
  const int p = int(pin);
  double diff = inputVolts((ctrl_->value() >> 8) & 7u, p, volts) - inputVolts((ctrl_->value() >> 11) & 7u, p, volts);
  return decide(diff, from);
}

bool Acmp::decide(double diff, bool from) const {
  // HYS is "the difference between the selected signals, in the opposite direction from the
  // state being output, that will switch the output": the output falls once the positive
  // input is HYS below the negative one and rises once it is HYS above.
  const double hys = kHysteresis[(ctrl_->value() >> 25) & 3u];
  return from ? !(diff < -hys) : diff > hys;
}

bool Acmp::reads(unsigned pin) const {
  for (unsigned sel : {(ctrl_->value() >> 8) & 7u, (ctrl_->value() >> 11) & 7u}) {
    if (sel == 1 && swm_->fixedEnabled(Fixed::ACMP_I1) && fixedPin(Fixed::ACMP_I1) == pin) return true;
    if (sel == 2 && swm_->fixedEnabled(Fixed::ACMP_I2) && fixedPin(Fixed::ACMP_I2) == pin) return true;
  }
  return false;
}

bool Acmp::edgeFlagSteady() const { return edge_ || !powered() || (ctrl_->value() & EDGECLR); }

void Acmp::compare(Ticks t) {
  bool out = false;
  if (powered()) {
    out = decide(positive() - negative(), out_);
  }
  if (out != out_) {
    out_ = out;
    unsigned edgesel = (ctrl_->value() >> 3) & 3u;
    bool wanted = edgesel >= 2 || (edgesel == 1) == out;
    if (wanted && powered() && !(ctrl_->value() & EDGECLR)) edge_ = true;
  }
  if (driven_ != out_) {
    driven_ = out_;
    chip_.pins().drive(Movable::ACMP_O, true, out_, t);
  }
  updateIrq(t);
}

void Acmp::updateIrq(Ticks t) {
  if (edge_ == irq_) return;
  irq_ = edge_;
  driveIrq(edge_, t);
}

}  // namespace lpcsim
