#include "parts/aqm0802a.h"

#include <cstdio>

namespace lpcsim {

namespace {

// The part's own character ROM for 0x20..0x7E: rows 0-6 of each 5x8 cell, bit 4 the leftmost
// dot; row 7 stays blank for the cursor.
constexpr uint8_t kRom[95][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // space
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},  // !
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00},  // "
    {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},  // #
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04},  // $
    {0x19, 0x19, 0x02, 0x04, 0x08, 0x13, 0x13},  // %
    {0x08, 0x14, 0x14, 0x08, 0x15, 0x12, 0x0D},  // &
    {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},  // '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02},  // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // )
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00},  // *
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x06, 0x02, 0x04},  // ,
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06},  // .
    {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10},  // /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x06, 0x08, 0x10, 0x1F},  // 2
    {0x1F, 0x01, 0x02, 0x06, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x06, 0x06, 0x00, 0x06, 0x06, 0x00},  // :
    {0x00, 0x06, 0x06, 0x00, 0x06, 0x02, 0x04},  // ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02},  // <
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},  // =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08},  // >
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},  // ?
    {0x0E, 0x11, 0x17, 0x15, 0x17, 0x10, 0x0E},  // @
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},  // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E},  // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},  // F
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},  // L
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},  // N
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},  // P
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},  // W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},  // X
    {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},  // Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},  // Z
    {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},  // [
    {0x10, 0x10, 0x08, 0x04, 0x02, 0x01, 0x01},  // backslash
    {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},  // ]
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00},  // ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},  // _
    {0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},  // `
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},  // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E},  // b
    {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},  // c
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F},  // d
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},  // e
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08},  // f
    {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11},  // h
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},  // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C},  // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},  // k
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // l
    {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},  // m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11},  // n
    {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},  // o
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10},  // p
    {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},  // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10},  // r
    {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E},  // s
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06},  // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},  // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04},  // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},  // w
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11},  // x
    {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // y
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F},  // z
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},  // {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // |
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},  // }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},  // ~
};

std::string hex2(uint8_t b) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", b);
  return s;
}

// The text view of one cell.
std::string shown(uint8_t code) {
  static const char* const kCircled[8] = {"\u24EA", "\u2460", "\u2461", "\u2462",
                                          "\u2463", "\u2464", "\u2465", "\u2466"};
  if (code < 0x10) return kCircled[code & 7];
  if (code >= 0x20 && code <= 0x7E) return std::string(1, static_cast<char>(code));
  return "\u00B7";
}

}  // namespace

std::string Aqm0802a::Incident::text() const {
  std::string what = (data ? "data " : "instruction ") + hex2(byte);
  switch (kind) {
    case Kind::Busy: return "lost " + what + ": the previous instruction was still executing";
    case Kind::PowerOn: return "lost " + what + ": within 40ms of power-on";
    case Kind::FollowerUnsettled: return "display switched on less than 200ms after the voltage follower";
  }
  return what;
}

Aqm0802a::Aqm0802a(std::string name, I2cBus& bus, uint8_t address7)
    : I2cDevice(std::move(name), bus, address7),
      sched_(bus.scheduler()),
      settleEv_(this->name() + ".settle", [this](Ticks t) { settle(t); }) {
  powerOn(sched_.lastFired());
}

void Aqm0802a::powerOn(Ticks t) {
  poweredAt_ = t;
  busyUntil_ = 0;
  followerOnAt_ = kNever;
  reset();
  toldText_ = text();
  toldDots_ = dots();
  sched_.cancel(settleEv_);
}

void Aqm0802a::reset() {
  // The controller's own initialisation: the display cleared and off, 8-bit, one line, normal
  // instruction table, incrementing.
  ddram_.fill(0x20);
  cgram_.fill(0);
  icon_.fill(0);
  ac_ = 0;
  target_ = Target::Ddram;
  display_ = cursor_ = blink_ = false;
  twoLines_ = doubleHeight_ = is_ = false;
  eightBit_ = true;
  increment_ = true;
  shiftOnWrite_ = false;
  contrast_ = ratio_ = osc_ = 0;
  booster_ = icons_ = follower_ = bias14_ = false;
  shift_ = 0;
  expectControl_ = true;
}

void Aqm0802a::clearIncidents() {
  incidents_.clear();
  incidentsForgotten_ = 0;
  lost_ = 0;
}

void Aqm0802a::incident(Incident::Kind k, Ticks when, bool data, uint8_t byte) {
  if (incidents_.size() == kIncidentsKept) {
    incidents_.erase(incidents_.begin(), incidents_.begin() + kIncidentsKept / 2);
    incidentsForgotten_ += kIncidentsKept / 2;
  }
  if (k != Incident::Kind::FollowerUnsettled) ++lost_;
  incidents_.push_back({k, when, data, byte});
  tell(when, incidents_.back().text());
}

bool Aqm0802a::addressed(bool read) {
  expectControl_ = true;
  return true;
}

void Aqm0802a::stopped() { expectControl_ = true; }

bool Aqm0802a::written(uint8_t byte) {
  if (expectControl_) {
    co_ = (byte & 0x80) != 0;
    rs_ = (byte & 0x40) != 0;
    expectControl_ = false;
    return true;
  }
  payload(rs_, byte, now());
  // With Co set another control byte follows; without it every further byte is a payload.
  if (co_) expectControl_ = true;
  return true;
}

void Aqm0802a::payload(bool data, uint8_t byte, Ticks when) {
  if (when < poweredAt_ + kPowerOn) {
    incident(Incident::Kind::PowerOn, when, data, byte);
    return;
  }
  if (when < busyUntil_) {
    incident(Incident::Kind::Busy, when, data, byte);
    return;
  }
  if (taken_.size() == kTakenKept) {
    // Keep the set-up and the later half of the rest.
    const size_t drop = (kTakenKept - kSetupKept) / 2;
    taken_.erase(taken_.begin() + kSetupKept, taken_.begin() + long(kSetupKept + drop));
    takenForgotten_ += drop;
  }
  taken_.push_back({when, data, byte});
  Ticks t = execute(data, byte, when);
  busyUntil_ = when + static_cast<Ticks>(static_cast<double>(t) / speed_ + 0.5);
  changed(when);
}

Ticks Aqm0802a::execute(bool data, uint8_t byte, Ticks when) {
  Ticks time = kInstruction;
  if (data) writeData(byte);
  else instruction(byte, time, when);
  return time;
}

void Aqm0802a::instruction(uint8_t b, Ticks& time, Ticks when) {
  if (b & 0x80) {  // set DDRAM address
    ac_ = b & 0x7F;
    target_ = Target::Ddram;
  } else if (b & 0x40) {
    if (!is_) {  // set CGRAM address
      ac_ = b & 0x3F;
      target_ = Target::Cgram;
    } else {
      switch (b & 0xF0) {
        case 0x40:  // icon address
          ac_ = b & 0x0F;
          target_ = Target::Icon;
          break;
        case 0x50:  // power/icon/contrast
          icons_ = (b & 0x08) != 0;
          booster_ = (b & 0x04) != 0;
          contrast_ = static_cast<uint8_t>((contrast_ & 0x0F) | ((b & 0x03) << 4));
          break;
        case 0x60: {  // follower control
          bool on = (b & 0x08) != 0;
          if (on && !follower_) followerOnAt_ = when;
          if (!on) followerOnAt_ = kNever;
          follower_ = on;
          ratio_ = b & 0x07;
          break;
        }
        default:  // 0x70 contrast set
          contrast_ = static_cast<uint8_t>((contrast_ & 0x30) | (b & 0x0F));
          break;
      }
    }
  } else if (b & 0x20) {  // function set
    eightBit_ = (b & 0x10) != 0;
    twoLines_ = (b & 0x08) != 0;
    doubleHeight_ = (b & 0x04) != 0;
    is_ = (b & 0x01) != 0;
  } else if (b & 0x10) {
    if (!is_) {  // cursor or display shift
      if (b & 0x08) displayShift((b & 0x04) != 0);
      else moveAddress((b & 0x04) != 0);
    } else {  // internal oscillator frequency
      bias14_ = (b & 0x08) != 0;
      osc_ = b & 0x07;
    }
  } else if (b & 0x08) {  // display on/off
    bool on = (b & 0x04) != 0;
    if (on && !display_ && followerOnAt_ != kNever && when < followerOnAt_ + kFollowerSettle)
      incident(Incident::Kind::FollowerUnsettled, when, false, b);
    display_ = on;
    cursor_ = (b & 0x02) != 0;
    blink_ = (b & 0x01) != 0;
  } else if (b & 0x04) {  // entry mode set
    increment_ = (b & 0x02) != 0;
    shiftOnWrite_ = (b & 0x01) != 0;
  } else if (b & 0x02) {  // return home
    ac_ = 0;
    target_ = Target::Ddram;
    shift_ = 0;
    time = kClear;
  } else if (b & 0x01) {  // clear display
    ddram_.fill(0x20);
    ac_ = 0;
    target_ = Target::Ddram;
    increment_ = true;
    shift_ = 0;
    time = kClear;
  }
  // 0x00 does nothing (but still takes its time).
}

void Aqm0802a::writeData(uint8_t b) {
  switch (target_) {
    case Target::Ddram:
      ddram_[index(ac_)] = b;
      moveAddress(increment_);
      // With S set the window follows the writes, so the cursor seems to stand still.
      if (shiftOnWrite_) displayShift(!increment_);
      break;
    case Target::Cgram:
      cgram_[ac_ & 0x3F] = b;
      moveAddress(increment_);
      break;
    case Target::Icon:
      icon_[ac_ & 0x0F] = b & 0x1F;
      moveAddress(increment_);
      break;
  }
}

size_t Aqm0802a::index(uint8_t address) const {
  if (!twoLines_) return (address & 0x7F) % 80;
  return ((address & 0x40) ? 40 : 0) + (address & 0x3F) % 40;
}

void Aqm0802a::moveAddress(bool up) {
  switch (target_) {
    case Target::Cgram: ac_ = static_cast<uint8_t>((ac_ + (up ? 1 : 63)) & 0x3F); return;
    case Target::Icon: ac_ = static_cast<uint8_t>((ac_ + (up ? 1 : 15)) & 0x0F); return;
    case Target::Ddram: break;
  }
  if (!twoLines_) {
    uint8_t a = (ac_ & 0x7F) % 80;
    ac_ = static_cast<uint8_t>(up ? (a + 1) % 80 : (a + 79) % 80);
    return;
  }
  uint8_t line = ac_ & 0x40, col = (ac_ & 0x3F) % 40;
  if (up) ac_ = col == 39 ? static_cast<uint8_t>(line ^ 0x40) : static_cast<uint8_t>(line | (col + 1));
  else ac_ = col == 0 ? static_cast<uint8_t>((line ^ 0x40) | 39) : static_cast<uint8_t>(line | (col - 1));
}

void Aqm0802a::displayShift(bool right) {
  // Shifting the display left moves the window on to higher addresses.
  unsigned span = twoLines_ ? 40 : 80;
  shift_ = right ? (shift_ + span - 1) % span : (shift_ + 1) % span;
}

uint8_t Aqm0802a::cell(unsigned x, unsigned y) const {
  if (x >= kColumns || y >= kLines) return 0x20;
  if (!twoLines_) return y == 0 ? ddram_[(shift_ % 80 + x) % 80] : 0x20;
  return ddram_[y * 40 + (shift_ % 40 + x) % 40];
}

std::string Aqm0802a::line(unsigned y) const {
  std::string s;
  for (unsigned x = 0; x < kColumns; ++x) s += display_ ? shown(cell(x, y)) : " ";
  return s;
}

std::array<uint8_t, 8> Aqm0802a::romGlyph(uint8_t code) {
  std::array<uint8_t, 8> g{};
  if (code < 0x20 || code > 0x7E) return g;
  for (unsigned r = 0; r < 7; ++r) g[r] = kRom[code - 0x20][r];
  return g;
}

std::array<uint8_t, 8> Aqm0802a::glyph(uint8_t code) const {
  if (code >= 0x10) return romGlyph(code);
  std::array<uint8_t, 8> g{};
  for (unsigned r = 0; r < 8; ++r) g[r] = cgram_[(code & 7) * 8 + r] & 0x1F;
  return g;
}

bool Aqm0802a::dot(unsigned x, unsigned y, unsigned px, unsigned py) const {
  if (!display_ || x >= kColumns || y >= kLines || px >= 5 || py >= 8) return false;
  unsigned line = y, row = py;
  if (!twoLines_) {
    if (!doubleHeight_) {
      if (y != 0) return false;
    } else {  // one line of characters twice as tall, over both lines of dots
      line = 0;
      row = (y * 8 + py) / 2;
    }
  }
  if ((glyph(cell(x, line))[row] >> (4 - px)) & 1u) return true;
  // The cursor: an underline in the eighth row of the cell the address counter points at.
  if (cursor_ && target_ == Target::Ddram && row == 7 && line == y) {
    uint8_t at = twoLines_ ? static_cast<uint8_t>(y * 0x40 + (shift_ % 40 + x) % 40)
                           : static_cast<uint8_t>((shift_ % 80 + x) % 80);
    if (index(at) == index(ac_)) return true;
  }
  return false;
}

uint32_t Aqm0802a::pixel(unsigned x, unsigned y) const {
  if (!display_) return kBackColor;
  // Dot columns and rows: a one-dot margin, then cells of 5x8 dots with one-dot gaps; every dot
  // shows with a one-pixel seam on its right and bottom, as the glass shows them.
  unsigned dx = x / kDot, dy = y / kDot;
  if (dx < 1 || dy < 1 || x % kDot == kDot - 1 || y % kDot == kDot - 1) return kBackColor;
  unsigned cx = (dx - 1) / 6, px = (dx - 1) % 6, cy = (dy - 1) / 9, py = (dy - 1) % 9;
  if (cx >= kColumns || cy >= kLines || px >= 5 || py >= 8) return kBackColor;
  return dot(cx, cy, px, py) ? kLitColor : kUnlitColor;
}

std::vector<bool> Aqm0802a::dots() const {
  std::vector<bool> d;
  d.reserve(kLines * kColumns * 40);
  for (unsigned y = 0; y < kLines; ++y)
    for (unsigned x = 0; x < kColumns; ++x)
      for (unsigned py = 0; py < 8; ++py)
        for (unsigned px = 0; px < 5; ++px) d.push_back(dot(x, y, px, py));
  d.push_back(display_);
  return d;
}

void Aqm0802a::changed(Ticks when) {
  changedAt_ = when;
  sched_.schedule(settleEv_, when + kSettle);
}

void Aqm0802a::settle(Ticks) {
  std::string t = text();
  std::vector<bool> d = dots();
  if (t == toldText_ && d == toldDots_) return;
  toldText_ = t;
  toldDots_ = std::move(d);
  std::string rule = "+" + std::string(kColumns, '-') + "+";
  tell(changedAt_, rule);
  tell(changedAt_, "|" + line(0) + "|");
  tell(changedAt_, "|" + line(1) + "|");
  tell(changedAt_, rule);
  for (auto& f : settled_) f(changedAt_);
}

}  // namespace lpcsim
