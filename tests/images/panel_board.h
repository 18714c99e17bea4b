// Test fixture of the LCD readers. Normally the panel on its own board file (boards/<image>.toml:
// the panel's LPC810, its node's LPC810 "node" running the node's image from the same build,
// the AQM0802A "lcd" on the bus "i2c", the parts the node measures, LEDs "alarm" and "active"
// on PIO0_2 and PIO0_3 where the panel drives them), with settings as --set gives them.
//
// For a bench of a test's own, Bench{}: the panel's chip alone with the bus on PIO0_0 (SDA) and
// PIO0_1 (SCL), the LCD and the two LEDs; the test adds a node with addNode() and what it
// measures, then start().
//
// Helpers read the screen's history and the bus's transfers, and unplug the node.
#pragma once
#include <gtest/gtest.h>

#include <memory>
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
  struct Bench {};

  explicit PanelBoard(const std::string& panelImage, const std::vector<std::string>& settings = {})
      : b(imagePath(panelImage), "", settings), bus(*b.session->bus("i2c")), lcd(b.part<Aqm0802a>("lcd")) {
    alarm = find<Led>("alarm");
    active = find<Led>("active");
    if (b.session->chipCount() > 1) {
      node = &b.session->chip("node");
      nodeElf = &b.session->elf(1);
    }
    watchScreens();
  }

  PanelBoard(const std::string& panelImage, Bench)
      : b(imagePath(panelImage), "bare"),
        bus(b.board->add<I2cBus>(*b.board, "i2c")),
        lcd(b.board->add<Aqm0802a>("lcd", bus)),
        bench(true) {
    alarm = &b.board->add<Led>("alarm", b.board->net("PIO0_2"));
    active = &b.board->add<Led>("active", b.board->net("PIO0_3"));
    bus.attach(b.chip(), 0, 1);
    watchScreens();
  }

  // Bench: the node chip running `image`, its SDA and SCL on the bus.
  Lpc810& addNode(const std::string& image, unsigned sdaPin, unsigned sclPin) {
    node = &b.board->addChip("node");
    nodeSda = sdaPin;
    nodeScl = sclPin;
    bus.attach(*node, sdaPin, sclPin);
    ownNodeElf = std::make_unique<ElfImage>(ElfImage::load(imagePath(image)));
    nodeElf = ownNodeElf.get();
    std::vector<uint8_t> flash = nodeElf->flashImage(Lpc810::kFlashSize);
    writeVectorChecksum(flash);
    node->program(flash);
    return *node;
  }
  Net& nodeNet(unsigned pin) { return b.board->net("node.PIO0_" + std::to_string(pin)); }

  // Runs until the panel's boot ROM has handed over (a bench: after the power-on of both chips).
  void start() {
    if (bench) b.board->powerOn();
    b.boot();
  }

  // The node's bus wires pulled out at `when`.
  void unplugNodeAt(Ticks when) {
    if (!bench) {
      b.session->at(when, "unplug=node");
      b.runUntil(when + 1);
      return;
    }
    b.runUntil(when);
    b.board->join(*node, nodeSda, nodeNet(nodeSda));
    b.board->join(*node, nodeScl, nodeNet(nodeScl));
  }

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

  template <class P>
  P* find(const std::string& name) {
    for (const auto& p : b.board->parts())
      if (p->name() == name)
        if (auto* typed = dynamic_cast<P*>(p.get())) return typed;
    return nullptr;
  }

  ImageBoard b;
  I2cBus& bus;
  Aqm0802a& lcd;
  Led* alarm = nullptr;
  Led* active = nullptr;
  Lpc810* node = nullptr;
  const ElfImage* nodeElf = nullptr;
  std::vector<Screen> screens;

 private:
  void watchScreens() {
    lcd.setObserver([this](Ticks when, const std::string&) { screens.push_back({when, lcd.line(0), lcd.line(1)}); });
  }
  bool bench = false;
  unsigned nodeSda = 0, nodeScl = 0;
  std::unique_ptr<ElfImage> ownNodeElf;
};

}  // namespace lpcsim::testing
