// The AQM0802A: an 8-by-2 character LCD module with an ST7032-type controller behind I2C
// address 0x3E (address byte 0x7C). Write-only: the part ACKs its address and every byte, and a
// read gets 0xFF.
//
// Bytes after the address come in pairs of a control byte and a payload: the control byte's
// RS bit (bit 6) marks the payload as display data (1) or an instruction (0); its Co bit
// (bit 7) says another control byte follows the payload. A control byte with Co clear is the
// last one: every byte after it, up to the STOP, is a payload of that kind.
//
// Instructions, with the instruction-table bit IS of the last function set:
//   0x01 clear display       DDRAM filled with spaces, address 0, increment, no shift
//   0x02 return home         address 0, no shift
//   0x04 entry mode set      I/D (bit 1) increment, S (bit 0) shift the display with each write
//   0x08 display on/off      D (bit 2) display, C (bit 1) cursor, B (bit 0) blink
//   0x10 IS=0: cursor or display shift: S/C (bit 3) display, R/L (bit 2) right
//        IS=1: internal oscillator: BS (bit 3) bias 1/4, F2..F0 frequency
//   0x20 function set        DL (bit 4) 8-bit, N (bit 3) two lines, DH (bit 2) double height,
//                            IS (bit 0)
//   0x40 IS=0: set CGRAM address (6 bits)
//        IS=1: 0x40 icon address (4 bits), 0x50 power/icon/contrast: Ion (bit 3), Bon (bit 2)
//              booster, C5 C4; 0x60 follower control: Fon (bit 3), Rab2..0; 0x70 contrast C3..C0
//   0x80 set DDRAM address (7 bits)
// Display data goes to the memory the last address instruction chose (DDRAM, CGRAM or icon
// RAM) and moves that address by one.
//
// Timing at the nominal oscillator: each instruction and each data write keeps the controller
// busy for 26.3 us, clear display and return home for 1.08 ms; anything that arrives while it
// is busy is lost. Nothing is taken during the 40 ms after power-on (the I2C interface still
// acknowledges, so the master sees no error). The voltage follower needs
// 200 ms after it is switched on before the display should be switched on; a display-on before
// then is noted. Each of these is kept as an Incident and told to the observer.
//
// DDRAM holds 80 bytes: with two lines, 0x00-0x27 and 0x40-0x67 (the address runs from 0x27 on
// to 0x40 and from 0x67 on to 0x00); with one line, 0x00-0x4F. The 8-column window starts at
// 0x00 and 0x40 and moves with display shifts. Codes 0x00-0x0F show the eight user glyphs of
// CGRAM (0x08-0x0F repeat 0x00-0x07); 0x20-0x7E the part's own character ROM; the rest blank.
//
// The text view is UTF-8, one character per cell: printable ASCII as itself, user glyph n as
// the circled digit n (U+24EA for 0, U+2460.. for 1 to 7), a code without a pattern as a middle
// dot (U+00B7). A switched-off display shows blank lines.
//
// The picture shows the dots of every cell (lit or not) with the cursor as an underline in the
// eighth row; blinking, the contrast setting and the icons are not drawn. Switched off, it shows
// the bare glass.
//
// Once the screen has stood unchanged for kSettle after a change, the part tells the observer
// its text as an 8x2 box (four lines) and tells the settled-screen listeners (a picture writer).
//
// A panel that updates for days keeps its memory: of the bytes its controller took it keeps the
// first kSetupKept (the set-up) and the latest (at least kTakenKept / 2, forgetting the oldest
// half of them at a time), of its incidents the latest kIncidentsKept / 2 or more, and it counts
// them all.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "parts/i2cdevice.h"

namespace lpcsim {

class Aqm0802a : public I2cDevice {
 public:
  static constexpr uint8_t kAddress = 0x3E;
  static constexpr unsigned kColumns = 8, kLines = 2;
  static constexpr Ticks kPowerOn = millis(40);
  static constexpr Ticks kInstruction = 6312;  // 26.3 us
  static constexpr Ticks kClear = micros(1080);
  static constexpr Ticks kFollowerSettle = millis(200);
  static constexpr Ticks kSettle = millis(20);
  // Picture geometry: dots of `kDot` pixels, a one-dot margin and gaps between cells.
  static constexpr unsigned kDot = 4;
  static constexpr uint32_t kLitColor = 0x1E2A1E, kUnlitColor = 0xB4C8A0, kBackColor = 0xC4D8B0;

  struct Incident {
    enum class Kind : uint8_t { Busy, PowerOn, FollowerUnsettled };
    Kind kind;
    Ticks when;
    bool data;     // display data (true) or an instruction
    uint8_t byte;  // the payload
    std::string text() const;
  };

  // On `bus`, powered on at the bus's current time.
  explicit Aqm0802a(std::string name, I2cBus& bus, uint8_t address7 = kAddress);

  // Power applied at `t` (the 40 ms count starts again; memory as after power-on).
  void powerOn(Ticks t);
  // Execution times scaled by 1/factor (an oscillator `factor` times the nominal).
  void setSpeed(double factor) { speed_ = factor; }

  static constexpr size_t kIncidentsKept = 4096;
  // What the part lost or noted so far (since clearIncidents()), the latest kept.
  const std::vector<Incident>& incidents() const { return incidents_; }
  void clearIncidents();
  // Incidents, kept or not, and the bytes among them that were lost (not just noted).
  uint64_t incidentCount() const { return incidentsForgotten_ + incidents_.size(); }
  uint64_t lost() const { return lost_; }

  static constexpr size_t kSetupKept = 256, kTakenKept = 8192;
  // The instructions and data bytes the controller took, in order: every one until there have
  // been kTakenKept; after that the first kSetupKept (tests read the set-up) followed by the
  // latest. Entry i from kSetupKept on is byte number i + takenForgotten() of all.
  struct Taken {
    Ticks when;
    bool data;
    uint8_t byte;
  };
  const std::vector<Taken>& taken() const { return taken_; }
  // How many bytes were taken, kept or not, and how many between the set-up and the latest are
  // forgotten.
  uint64_t takenCount() const { return takenForgotten_ + taken_.size(); }
  uint64_t takenForgotten() const { return takenForgotten_; }

  // Controller state.
  uint8_t ddram(uint8_t address) const { return ddram_[index(address)]; }
  uint8_t cgram(uint8_t address) const { return cgram_[address & 0x3F]; }
  uint8_t iconRam(uint8_t address) const { return icon_[address & 0x0F]; }
  uint8_t addressCounter() const { return ac_; }
  bool displayOn() const { return display_; }
  bool cursorOn() const { return cursor_; }
  bool blinkOn() const { return blink_; }
  bool twoLines() const { return twoLines_; }
  bool doubleHeight() const { return doubleHeight_; }
  bool eightBit() const { return eightBit_; }
  bool extendedTable() const { return is_; }
  bool increment() const { return increment_; }
  bool shiftOnWrite() const { return shiftOnWrite_; }
  uint8_t contrast() const { return contrast_; }  // C5..C0
  bool booster() const { return booster_; }
  bool icons() const { return icons_; }
  bool follower() const { return follower_; }
  uint8_t followerRatio() const { return ratio_; }
  uint8_t oscillator() const { return osc_; }  // F2..F0
  bool bias14() const { return bias14_; }
  unsigned shift() const { return shift_; }  // window start, 0..39 (0..79 with one line)
  Ticks busyUntil() const { return busyUntil_; }

  // The screen: the code shown in a cell, the text of a line and of both, the glyph of a code
  // (8 rows, low 5 bits, bit 4 leftmost), whether a dot is dark.
  uint8_t cell(unsigned x, unsigned y) const;
  std::string line(unsigned y) const;
  std::string text() const { return line(0) + "\n" + line(1); }
  std::array<uint8_t, 8> glyph(uint8_t code) const;
  bool dot(unsigned x, unsigned y, unsigned px, unsigned py) const;

  // The picture: cells of 5x8 dots with one-dot gaps, kDot pixels a dot. `pixel` is the colour
  // (0xRRGGBB) of one pixel of it; outside the picture, the glass.
  uint32_t pixel(unsigned x, unsigned y) const;
  static unsigned pictureWidth() { return (1 + kColumns * 6) * kDot; }
  static unsigned pictureHeight() { return (1 + kLines * 9) * kDot; }
  // Centre pixel of dot (px, py) of cell (x, y).
  static unsigned dotX(unsigned x, unsigned px) { return (1 + x * 6 + px) * kDot + kDot / 2; }
  static unsigned dotY(unsigned y, unsigned py) { return (1 + y * 9 + py) * kDot + kDot / 2; }
  // Told each time the screen has changed and settled, with the time of the change.
  void onSettled(std::function<void(Ticks when)> f) { settled_.push_back(std::move(f)); }
  // The character ROM's pattern of a code 0x20..0x7E (rows 0-6; row 7, the cursor row, blank).
  static std::array<uint8_t, 8> romGlyph(uint8_t code);

 protected:
  bool addressed(bool read) override;
  bool written(uint8_t byte) override;
  uint8_t wanted() override { return 0xFF; }
  void stopped() override;

 private:
  enum class Target : uint8_t { Ddram, Cgram, Icon };
  void payload(bool data, uint8_t byte, Ticks when);
  Ticks execute(bool data, uint8_t byte, Ticks when);  // its execution time
  void instruction(uint8_t b, Ticks& time, Ticks when);
  void writeData(uint8_t b);
  void moveAddress(bool up);
  void displayShift(bool right);
  size_t index(uint8_t address) const;
  void reset();
  void incident(Incident::Kind k, Ticks when, bool data, uint8_t byte);
  void changed(Ticks when);
  void settle(Ticks when);
  std::vector<bool> dots() const;

  Scheduler& sched_;
  double speed_ = 1.0;
  Ticks poweredAt_ = 0;
  Ticks busyUntil_ = 0;
  Ticks followerOnAt_ = kNever;

  // Transaction state.
  bool expectControl_ = true;
  bool co_ = false, rs_ = false;

  std::array<uint8_t, 80> ddram_{};
  std::array<uint8_t, 64> cgram_{};
  std::array<uint8_t, 16> icon_{};
  uint8_t ac_ = 0;
  Target target_ = Target::Ddram;
  bool display_ = false, cursor_ = false, blink_ = false;
  bool twoLines_ = false, doubleHeight_ = false, eightBit_ = true, is_ = false;
  bool increment_ = true, shiftOnWrite_ = false;
  uint8_t contrast_ = 0, ratio_ = 0, osc_ = 0;
  bool booster_ = false, icons_ = false, follower_ = false, bias14_ = false;
  unsigned shift_ = 0;

  std::vector<Incident> incidents_;
  uint64_t incidentsForgotten_ = 0;
  uint64_t lost_ = 0;
  std::vector<Taken> taken_;
  uint64_t takenForgotten_ = 0;
  std::string toldText_;
  std::vector<bool> toldDots_;
  std::vector<std::function<void(Ticks)>> settled_;
  Ticks changedAt_ = 0;
  Event settleEv_;
};

}  // namespace lpcsim
