// What every part on a board is: a name, and an observer told what a person watching it
// would notice. Parts know only nets, wire protocols and the scheduler, never the board's loop.
#pragma once
#include <functional>
#include <string>

#include "base/time.h"

namespace lpcsim {

// Anything outside the chips: an LED, a display, a sensor. Parts know only nets and buses.
class Part {
 public:
  using Observer = std::function<void(Ticks when, const std::string& what)>;
  explicit Part(std::string name) : name_(std::move(name)) {}
  virtual ~Part() = default;
  const std::string& name() const { return name_; }

  // Where the part tells what a person watching it would notice ("shows 2.59", "lit"). The
  // command line prints these with their time; tests usually read the part's state instead.
  void setObserver(Observer o) { observer_ = std::move(o); }

 protected:
  void tell(Ticks when, const std::string& what) {
    if (observer_) observer_(when, what);
  }

 private:
  std::string name_;
  Observer observer_;
};

}  // namespace lpcsim
