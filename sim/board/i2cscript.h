// Transfers of a person's own on a bus, as a part on it: each starts at its time (or, when the
// one before it still runs, right after that one), and what came back is told and kept.
#pragma once
#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "parts/i2cmaster.h"

namespace lpcsim {

class I2cScript : public Part {
 public:
  struct Done {
    Ticks at;  // when it was due
    I2cTransfer transfer;
    I2cOutcome outcome;
  };

  I2cScript(std::string name, I2cBus& bus, uint32_t sclHz = 100'000);

  // Queues `t` for `when` (board time; a time already past starts at once).
  void at(Ticks when, const I2cTransfer& t);
  const std::vector<Done>& done() const { return done_; }
  // Nothing queued and nothing running.
  bool idle() const { return queue_.empty() && !master_.busy(); }
  I2cMaster& master() { return master_; }

 private:
  void arm();
  void start(Ticks when);
  void finished(Ticks when, const std::string& what);

  Scheduler& sched_;
  I2cMaster master_;
  std::vector<Done> queue_;  // in time order
  Done current_{};
  std::vector<Done> done_;
  Event event_;
};

}  // namespace lpcsim
