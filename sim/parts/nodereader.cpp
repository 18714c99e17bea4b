#include "parts/nodereader.h"

#include <algorithm>
#include <cstdio>

namespace lpcsim {

NodeReader::NodeReader(std::string name, I2cBus& bus, uint8_t address, size_t readCount, Ticks period,
                       Meaning meaning, Ticks first, uint32_t sclHz)
    : Part(name),
      sched_(bus.scheduler()),
      master_(name + ".master", bus),
      address_(address),
      readCount_(readCount),
      period_(period),
      meaning_(std::move(meaning)),
      nextRead_(first ? first : period),
      event_(name, [this](Ticks when) { start(when); }) {
  master_.setRate(sclHz);
  // The master's notes (a stretched clock, giving up, a recovery) are the reader's to tell.
  master_.setObserver([this](Ticks when, const std::string& what) { tell(when, what); });
  master_.onDone([this](Ticks when) { done(when); });
  arm();
}

void NodeReader::writeAt(Ticks when, std::vector<uint8_t> bytes) {
  Op op{when, false, std::move(bytes)};
  writes_.insert(std::upper_bound(writes_.begin(), writes_.end(), op,
                                  [](const Op& a, const Op& b) { return a.when < b.when; }),
                 std::move(op));
  if (!master_.busy()) arm();
}

void NodeReader::arm() {
  Ticks next = nextRead_;
  if (!writes_.empty()) next = std::min(next, writes_.front().when);
  sched_.schedule(event_, std::max(next, sched_.lastFired()));
}

void NodeReader::start(Ticks when) {
  if (master_.busy()) return;
  if (!writes_.empty() && writes_.front().when <= nextRead_) {
    current_ = writes_.front();
    writes_.erase(writes_.begin());
    master_.run(I2cTransfer::writeTo(address_, current_.bytes), when);
  } else {
    current_ = Op{when, true, {}};
    nextRead_ += period_;
    master_.run(I2cTransfer::readFrom(address_, readCount_), when);
  }
}

void NodeReader::done(Ticks when) {
  const I2cOutcome& out = master_.outcome();
  bool acked = !out.addressAcks.empty() && out.addressAcks.front();
  char hex[4];
  std::string text;
  if (current_.read) {
    if (readings_.size() == kKept) {
      readings_.erase(readings_.begin(), readings_.begin() + kKept / 2);
      forgotten_ += kKept / 2;
    }
    readings_.push_back({when, acked, out.data});
    if (out.arbitrationLost) {
      // Another master on the bus took it first: nothing was asked of the node.
      text = "read: lost arbitration to another master (nothing asked of 0x" +
             std::string(hex, static_cast<size_t>(std::snprintf(hex, sizeof hex, "%02X", address_))) + ")";
    } else if (out.stuck) {
      text = "read: the bus is stuck (SDA or SCL held low)";
    } else if (!acked) {
      text = "read: no answer at 0x" + std::string(hex, static_cast<size_t>(std::snprintf(hex, sizeof hex, "%02X", address_)));
    } else {
      text = "read";
      for (uint8_t b : out.data) text += " " + std::string(hex, static_cast<size_t>(std::snprintf(hex, sizeof hex, "%02X", b)));
      if (meaning_) text += ": " + meaning_(out.data);
    }
  } else {
    text = "wrote";
    for (uint8_t b : current_.bytes) text += " " + std::string(hex, static_cast<size_t>(std::snprintf(hex, sizeof hex, "%02X", b)));
    if (out.arbitrationLost) text += " (lost arbitration to another master)";
    else if (out.stuck) text += " (the bus is stuck)";
    else if (!out.ok()) text += " (NACK)";
  }
  tell(when, text);
  arm();
}

}  // namespace lpcsim
