// Test fixture of the two frequency counter nodes, cyclenode (register slave) and cyclenode2
// (the boot ROM's slave), on their boards: a square wave into PIO0_4, an LED on PIO0_3 that
// toggles at every gate end and one on PIO0_2 (cyclenode's gate-change flash, cyclenode2's
// alarm), the reader on the bus, and a master of the test's own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "images/bus_transfer.h"
#include "images/image_board.h"
#include "parts/i2cmaster.h"
#include "parts/led.h"
#include "parts/nodereader.h"
#include "parts/signalsource.h"
#include "proto/i2cbus.h"

namespace lpcsim::testing {

constexpr Ticks kCycleNodeClock = 8;  // ticks per system clock at 30 MHz
constexpr uint32_t kCycleNodeHz = 30'000'000;

struct CycleNodeBoard {
  // `image`: cyclenode or cyclenode2; `pio2`, `pio3`: the names of their LEDs on the board.
  CycleNodeBoard(const std::string& image, const std::string& pio2, const std::string& pio3)
      : b(imagePath(image)),
        bus(b.part<I2cBus>("i2c")),
        signal(b.part<SignalSource>("signal")),
        reader(b.part<NodeReader>("reader")),
        pio2Led(b.part<Led>(pio2)),
        gate(b.part<Led>(pio3)),
        master(b.board->add<I2cMaster>("master", bus)) {
    // A node that stopped in its interrupt holds SCL low; the master gives up after this.
    master.setStuckTimeout(millis(2));
    b.boot();
    b.runFor(millis(1));  // through main's set-up
  }

  // Runs `t` at board time `when` to its end; `seen` gets what the bus recorder saw of it.
  I2cOutcome at(Ticks when, const I2cTransfer& t, std::string* seen = nullptr) {
    return transferAt(b, bus, master, when, t, seen);
  }
  // The node's read window, its four bytes as one big-endian word.
  uint32_t window() {
    std::vector<uint8_t> v;
    for (uint32_t i = 0; i < 4; ++i) v.push_back(uint8_t(b.byte("i2csTxBuf", i)));
    return bigEndian(v);
  }
  static std::vector<Ticks> since(const Led& led, Ticks from) {
    std::vector<Ticks> out;
    for (const Led::Change& c : led.changes())
      if (c.when >= from) out.push_back(c.when);
    return out;
  }
  // Gate ends: every change of PIO0_3 once set up.
  std::vector<Ticks> gateEnds() { return since(gate, millis(1)); }

  ImageBoard b;
  I2cBus& bus;
  SignalSource& signal;
  NodeReader& reader;
  Led& pio2Led;
  Led& gate;
  I2cMaster& master;
};

}  // namespace lpcsim::testing
