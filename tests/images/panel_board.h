// Test fixture of the LCD readers: the panel's image on its LPC810 with the I2C bus on PIO0_0
// (SDA) and PIO0_1 (SCL), the AQM0802A on the bus, LEDs on the alarm (PIO0_2) and activity
// (PIO0_3) outputs, and optionally a node: a second LPC810 ("node", its nets "node.PIO0_n")
// running its own image, its bus pins joined to the panel's bus. The test adds what the node
// measures. Helpers read the screen's history and the bus's transfers.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/elf.h"
#include "chip/lpc810.h"
#include "images/image_board.h"
#include "parts/aqm0802a.h"
#include "parts/led.h"
#include "proto/i2cbus.h"

namespace lpcsim::testing {

// One screen the LCD showed, from the time it was complete.
struct Screen {
  Ticks when;
  std::string line1, line2;
};

struct PanelBoard {
  explicit PanelBoard(const std::string& panelImage)
      : b(imagePath(panelImage), "bare"),
        bus(b.board->add<I2cBus>(*b.board, "i2c")),
        lcd(b.board->add<Aqm0802a>("lcd", bus)),
        alarm(b.board->add<Led>("alarm", b.board->net("PIO0_2"))),
        active(b.board->add<Led>("active", b.board->net("PIO0_3"))) {
    bus.attach(b.chip(), 0, 1);
    lcd.setObserver([this](Ticks when, const std::string&) { screens.push_back({when, lcd.line(0), lcd.line(1)}); });
  }

  // The node chip running `image`, its SDA and SCL on the bus.
  Lpc810& addNode(const std::string& image, unsigned sdaPin, unsigned sclPin) {
    node = &b.board->addChip("node");
    nodeSda = sdaPin;
    nodeScl = sclPin;
    bus.attach(*node, sdaPin, sclPin);
    nodeElf = std::make_unique<ElfImage>(ElfImage::load(imagePath(image)));
    std::vector<uint8_t> flash = nodeElf->flashImage(Lpc810::kFlashSize);
    writeVectorChecksum(flash);
    node->program(flash);
    return *node;
  }
  Net& nodeNet(unsigned pin) { return b.board->net("node.PIO0_" + std::to_string(pin)); }

  // Power-on of both chips, then the panel's boot ROM hands over.
  void start() {
    b.board->powerOn();
    b.boot();
  }

  // The node's bus wires pulled out at `when`: its pins on nets of their own.
  void unplugNodeAt(Ticks when) {
    b.runUntil(when);
    b.board->join(*node, nodeSda, nodeNet(nodeSda));
    b.board->join(*node, nodeScl, nodeNet(nodeScl));
  }

  // The screen at the end of each settled change, and the lines now.
  std::string line(unsigned y) const { return lcd.line(y); }
  // The last screen that was complete at or before `t`.
  const Screen* screenAt(Ticks t) const {
    const Screen* s = nullptr;
    for (const Screen& x : screens)
      if (x.when <= t) s = &x;
    return s;
  }

  // A global of the node's image.
  uint32_t nodeWord(const std::string& symbol) {
    uint32_t v = 0;
    EXPECT_TRUE(node->cpu().peek(nodeElf->address(symbol), 4, v));
    return v;
  }

  ImageBoard b;
  I2cBus& bus;
  Aqm0802a& lcd;
  Led& alarm;
  Led& active;
  Lpc810* node = nullptr;
  unsigned nodeSda = 0, nodeScl = 0;
  std::unique_ptr<ElfImage> nodeElf;
  std::vector<Screen> screens;
};

}  // namespace lpcsim::testing
