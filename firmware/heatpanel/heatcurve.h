// The thermometer's oscillator: its frequency in hertz against temperature in degrees Celsius,
// as a smooth, strictly rising curve through measured points, from -41.0 to +41.9 degrees.
// Between the points it is a monotone cubic (Steffen's method: no overshoot, so it rises
// wherever the points rise); beyond the ends it goes on along the end slopes.
//
// Plain constexpr C++ without a library: the thermometer's firmware (heatpanel) builds its
// look-up table from it at compile time, and the simulator's oscillator part (thermoosc) reads
// it from here too, so that the table and the oscillator agree by construction.
#pragma once

namespace heatcurve {

struct Point {
  double celsius, hz;
};

inline constexpr Point kPoints[] = {
    {-41.0, 361},  {-31.0, 612},  {-21.0, 1006}, {-11.0, 1602}, {-1.0, 2485},
    {0.0, 2592},   {4.0, 3064},   {9.0, 3750},   {14.0, 4563},  {19.0, 5512},
    {24.0, 6617},  {29.0, 7893},  {34.0, 9361},  {39.0, 11023}, {41.9, 12087},
};
inline constexpr int kCount = sizeof kPoints / sizeof kPoints[0];

constexpr double slope(int i) { return (kPoints[i + 1].hz - kPoints[i].hz) / (kPoints[i + 1].celsius - kPoints[i].celsius); }
constexpr double width(int i) { return kPoints[i + 1].celsius - kPoints[i].celsius; }
constexpr double min3(double a, double b, double c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

// The curve's slope at point i (all secants are positive).
constexpr double tangent(int i) {
  if (i == 0 || i == kCount - 1) {
    // One-sided: the parabola through the three end points, kept between 0 and twice the
    // end secant.
    const int a = i == 0 ? 0 : kCount - 2, b = i == 0 ? 1 : kCount - 3;
    const double s = slope(a), h = width(a), s1 = slope(b), h1 = width(b);
    const double p = s * (1 + h / (h + h1)) - s1 * h / (h + h1);
    return p <= 0 ? 0 : p > 2 * s ? 2 * s : p;
  }
  const double s0 = slope(i - 1), s1 = slope(i), h0 = width(i - 1), h1 = width(i);
  const double p = (s0 * h1 + s1 * h0) / (h0 + h1);
  return 2 * min3(s0, s1, p / 2);
}

constexpr double hzAt(double celsius) {
  if (celsius <= kPoints[0].celsius) {
    const double f = kPoints[0].hz + tangent(0) * (celsius - kPoints[0].celsius);
    return f > 1 ? f : 1;
  }
  if (celsius >= kPoints[kCount - 1].celsius)
    return kPoints[kCount - 1].hz + tangent(kCount - 1) * (celsius - kPoints[kCount - 1].celsius);
  int i = 0;
  while (celsius > kPoints[i + 1].celsius) ++i;
  const double h = width(i), t = (celsius - kPoints[i].celsius) / h, t2 = t * t, t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * kPoints[i].hz + (t3 - 2 * t2 + t) * h * tangent(i) +
         (-2 * t3 + 3 * t2) * kPoints[i + 1].hz + (t3 - t2) * h * tangent(i + 1);
}

}  // namespace heatcurve
