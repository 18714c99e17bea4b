// Analog comparator with its 32-step voltage ladder.
//
// CTRL selects the positive (VP_SEL) and negative (VM_SEL) inputs among the ladder output,
// ACMP_I1 (PIO0_0), ACMP_I2 (PIO0_1) and the internal 0.9 V bandgap reference; an input pin
// reaches the comparator only while its fixed function is enabled in PINENABLE0. The ladder
// (LAD) gives LADSEL / 31 of VDD or of the VDDCMP pin (which the DIP8 does not bond: it reads
// 0 V) while LADEN is set, and 0 V otherwise.
//
// The output (COMPSTAT, and ACMP_O on a pin through the switch matrix) is 1 while the positive
// input is above the negative one. With hysteresis HYS (5, 10 or 20 mV) it rises only once the
// difference exceeds +HYS and falls only once it is below -HYS (the trip points are HYS either
// side of the other input, a band 2 HYS wide, as the user manual words the field). The
// comparator follows every voltage change of its input nets at the time it happens (no
// response delay is modelled). The edge EDGESEL selects sets COMPEDGE, which is the interrupt
// request; toggling EDGECLR (1 then 0) clears it, and it stays clear while EDGECLR is 1.
//
// Powered by PDRUNCFG (ACMP_PD, bit 15; the output is 0 while powered down), its registers
// clocked by SYSAHBCLKCTRL bit 19: with that clock off the registers read 0 and ignore writes,
// but the comparator itself keeps comparing and driving ACMP_O.
#pragma once
#include "chip/peripheral.h"

namespace lpcsim {

class Syscon;
class Swm;

class Acmp : public Peripheral {
 public:
  static constexpr double kBandgapVolts = 0.9;

  Acmp(ChipContext& chip, const BlockRow& row);
  void connect() override;

  bool output() const { return out_; }
  // Voltages at the two comparator inputs now.
  double positive() const { return inputVolts((ctrl_->value() >> 8) & 7u); }
  double negative() const { return inputVolts((ctrl_->value() >> 11) & 7u); }
  double ladderVolts() const;

  // For a fast path that runs a loop through the comparator in closed form: the output the
  // comparator would have if pin `pin` were at `volts` (the other input as it is now), its
  // output having been `from`; whether an input selection reads that pin; whether output changes
  // leave the edge flag (COMPEDGE, the interrupt request) as it is.
  bool outputWith(unsigned pin, double volts, bool from) const;
  bool reads(unsigned pin) const;
  bool edgeFlagSteady() const;
  bool powered() const;

 private:
  void onReset() override;
  double inputVolts(unsigned sel, int pin = -1, double volts = 0.0) const;
  void compare(Ticks t);
  // The output for an input difference (positive minus negative), the output having been
  // `from`: the one trip rule, for the comparator and for the fast path's questions.
  bool decide(double diff, bool from) const;
  void updateIrq(Ticks t);

  Register* ctrl_;
  Register* lad_;
  bool out_ = false;
  bool edge_ = false;
  bool irq_ = false;
  bool driven_ = true;  // what ACMP_O was last driven to (forced out at the first reset)
  Syscon* syscon_ = nullptr;
  Swm* swm_ = nullptr;
};

}  // namespace lpcsim
