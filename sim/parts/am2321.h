// The AM2321 humidity and temperature sensor at I2C address 0x5C, in its Modbus-like I2C mode.
//
// It sleeps, and a sleeping sensor acknowledges nothing: its address only wakes it (the master
// sees a NACK, which is what the wake-up looks like on every bus). It is ready for a command
// kWake after that address and stays awake for kAwake; then, or as soon as it has sent a
// reply, it sleeps again.
//
// Awake, it takes function 0x03 (read registers: first register, number of registers, at most
// 10, registers 0x00 to 0x1F). After the command's STOP it measures for kConversion; a read then
// gets the reply: 0x03, the count, the registers, CRC-16/MODBUS low byte first. A read before
// the conversion is over gets the reply of the previous command (a stale one; 0xFF bytes when
// there was none), as the real part's output buffer holds what it last built. An unknown
// function gets the exception reply function | 0x80, 0x80; a register range outside the map
// 0x81. Registers 0-1 hold the humidity in tenths of a percent, 2-3 the temperature in tenths of
// a degree as sign and magnitude, 8-9 the model (2321), 10 the version, 11-14 the device id.
//
// It measures at power-on and then at a command, but never twice within kMeasureEvery (2 s):
// a reply carries the measurement before the command, not the air as it is now (one reading
// behind, as on the real part, whose readers read twice for a fresh value), and a command
// sooner than 2 s after the last measurement gets that measurement again.
//
// Faults a test or user can ask for: the next N replies with one bit flipped in the humidity
// (a transmission error the CRC must catch), and a sensor that never wakes.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "parts/i2cdevice.h"

namespace lpcsim {

class Am2321 : public I2cDevice {
 public:
  static constexpr uint8_t kAddress = 0x5C;
  static constexpr Ticks kWake = micros(800);
  static constexpr Ticks kAwake = seconds(3);
  static constexpr Ticks kConversion = micros(1500);
  static constexpr Ticks kMeasureEvery = seconds(2);

  struct Params {
    double humidity = 55.0;     // percent RH, 0..100
    double temperature = 25.0;  // degrees Celsius, -40..80
  };

  Am2321(std::string name, I2cBus& bus);
  Am2321(std::string name, I2cBus& bus, const Params& p);

  // The air around the sensor, from now on; it shows in the reply after the next measurement.
  void setHumidity(double percent) { p_.humidity = percent; }
  void setTemperature(double celsius) { p_.temperature = celsius; }
  double humidity() const { return p_.humidity; }
  double temperature() const { return p_.temperature; }
  // The last measurement: what the next reply carries, and when it was taken.
  double measuredHumidity() const { return measured_.humidity; }
  double measuredTemperature() const { return measured_.temperature; }
  Ticks measuredAt() const { return measuredAt_; }

  // The next `n` replies carry a flipped bit (their CRC no longer matches).
  void setCrcFaults(unsigned n) { crcFaults_ = n; }
  // Never wakes (a sensor that stays asleep: every address is NACKed).
  void setStuckAsleep(bool stuck);

  // Awake as of the last bus event it saw.
  bool awake() const;
  unsigned wakeUps() const { return wakeUps_; }
  unsigned replies() const { return replies_; }
  // The registers as the sensor would send them now (its last measurement).
  std::array<uint8_t, 32> registers() const;

  // CRC-16/MODBUS (reflected 0xA001, start 0xFFFF, no final XOR).
  static uint16_t crc16(const uint8_t* p, size_t n);

 protected:
  bool addressed(bool read) override;
  bool written(uint8_t byte) override;
  uint8_t wanted() override;
  void stopped() override;

 private:
  void buildReply();

  void measure(Ticks when);

  Params p_;
  Params measured_;
  Ticks measuredAt_ = 0;
  bool stuck_ = false;
  Ticks awakeFrom_ = kNever, awakeUntil_ = 0;
  bool reading_ = false;
  bool sentReply_ = false;
  std::vector<uint8_t> command_;
  std::vector<uint8_t> reply_, nextReply_;
  Ticks replyReady_ = kNever;
  size_t out_ = 0;
  unsigned crcFaults_ = 0;
  unsigned wakeUps_ = 0;
  unsigned replies_ = 0;
};

}  // namespace lpcsim
