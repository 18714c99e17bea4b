// Reading the values a person writes for a part: "850mm", "1.2m", "1kHz", "2.2kohm", "72",
// "40us". A bare number is taken in the unit asked for; an SI prefix in front of that unit's
// base (the m of mm, the k of kHz) is scaled to it, so 1.2m read in mm is 1200.
#pragma once
#include <stdexcept>
#include <string>

namespace lpcsim {

// A value, setting or board file that cannot be used: the message says where and why, one line.
struct BoardError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `text` as a quantity in `unit`; throws BoardError naming `name` when it is not one.
double parseQuantity(const std::string& name, const std::string& text, const std::string& unit);

// A value with its unit as a person writes it back: 850mm, 1.65V, 0.0001s, 72.
std::string showQuantity(double value, const std::string& unit);

}  // namespace lpcsim
