#include "board/i2cscript.h"

#include <algorithm>
#include <cstdio>

namespace lpcsim {

I2cScript::I2cScript(std::string name, I2cBus& bus, uint32_t sclHz)
    : Part(name), sched_(bus.scheduler()), master_(name + ".master", bus), event_(name, [this](Ticks w) { start(w); }) {
  master_.setRate(sclHz);
  master_.setObserver([this](Ticks when, const std::string& what) { finished(when, what); });
}

void I2cScript::at(Ticks when, const I2cTransfer& t) {
  Done d{when, t, {}};
  queue_.insert(std::upper_bound(queue_.begin(), queue_.end(), d, [](const Done& a, const Done& b) { return a.at < b.at; }),
                d);
  if (!master_.busy()) arm();
}

void I2cScript::arm() {
  if (queue_.empty()) return;
  sched_.schedule(event_, std::max(queue_.front().at, sched_.lastFired()));
}

void I2cScript::start(Ticks when) {
  if (master_.busy() || queue_.empty()) return;
  current_ = queue_.front();
  queue_.erase(queue_.begin());
  master_.run(current_.transfer, when);
}

void I2cScript::finished(Ticks when, const std::string& what) {
  current_.outcome = master_.outcome();
  std::string text = what;
  if (!current_.outcome.data.empty()) {
    text += ", read";
    char hex[4];
    for (uint8_t b : current_.outcome.data) {
      std::snprintf(hex, sizeof hex, " %02X", b);
      text += hex;
    }
  }
  done_.push_back(current_);
  tell(when, text);
  arm();
}

}  // namespace lpcsim
