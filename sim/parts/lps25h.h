// The LPS25H pressure sensor on I2C: 0x5D with SA0 high (0x5C low).
//
// A write sets the register pointer from its first byte and stores the bytes after it from
// there; a read sends from the pointer. Bit 7 of the pointer byte makes the pointer advance
// after each byte; without it every byte is the same register again.
//
// Registers kept: REF_P (0x08-0x0A), WHO_AM_I 0xBD (0x0F), RES_CONF (0x10, default 0x05),
// CTRL_REG1 (0x20: PD bit 7, ODR bits 6:4), CTRL_REG2 (0x21: SWRESET bit 2 and ONE_SHOT bit 0
// clear themselves), CTRL_REG3/4, INTERRUPT_CFG, STATUS_REG (0x27: P_DA bit 1, T_DA bit 0,
// overruns P_OR bit 5, T_OR bit 4), PRESS_OUT (0x28-0x2A, 24-bit two's complement, 4096 counts
// per hPa; 0x2F8000 = 760 hPa until the first conversion), TEMP_OUT (0x2B-0x2C, 42.5 degrees +
// value / 480), FIFO_CTRL, THS_P, RPDS. Read-only ones ignore writes.
//
// Powered down (PD = 0, as after power-up) it converts nothing. Powered up with ODR 0, a write of
// ONE_SHOT starts one conversion; with ODR 1 to 4 it converts at 1, 7, 12.5 or 25 Hz. A
// conversion lasts 62 us per internal average (pressure and temperature, from RES_CONF) plus
// 975 us; then the outputs take the pressure and temperature of that moment and the ready bits
// are set (an unread result sets the overrun bit). Reading PRESS_OUT_H clears P_DA and P_OR,
// TEMP_OUT_H T_DA and T_OR.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "parts/i2cdevice.h"

namespace lpcsim {

class Lps25h : public I2cDevice {
 public:
  static constexpr uint8_t kWhoAmI = 0xBD;

  struct Params {
    double pressure = 1013.25;  // hPa, 260..1260
    double temperature = 25.0;  // degrees Celsius
    bool sa0 = true;            // address 0x5D (false: 0x5C)
  };

  Lps25h(std::string name, I2cBus& bus);
  Lps25h(std::string name, I2cBus& bus, const Params& p);

  void setPressure(double hpa) { p_.pressure = hpa; }
  void setTemperature(double celsius) { p_.temperature = celsius; }
  double pressure() const { return p_.pressure; }
  double temperature() const { return p_.temperature; }

  uint8_t reg(uint8_t address) const { return regs_.at(address & 0x7F); }
  unsigned conversions() const { return conversions_; }
  // How long one conversion takes with the averaging RES_CONF sets now.
  Ticks conversionTime() const;

 protected:
  bool addressed(bool read) override;
  bool written(uint8_t byte) override;
  uint8_t wanted() override;

 private:
  void reset();
  void store(uint8_t address, uint8_t value);
  void startConversion(Ticks when);
  void converted(Ticks when);
  void armContinuous(Ticks when);

  Params p_;
  std::array<uint8_t, 0x40> regs_{};
  uint8_t pointer_ = 0;
  bool increment_ = false;
  bool first_ = false;  // the next byte written is the pointer
  unsigned conversions_ = 0;
  Event conv_;
  Event odr_;
};

}  // namespace lpcsim
