#include "board/board.h"

#include <algorithm>
#include <stdexcept>

#include "board/fastloop.h"
#include "chip/lpc810.h"

namespace lpcsim {

Board::Board(std::string name) : name_(std::move(name)) {}
Board::~Board() = default;

Lpc810& Board::addChip(const std::string& name) {
  auto chip = std::make_unique<Lpc810>(sched_, name);
  Lpc810& c = *chip;
  // The first chip's nets carry the plain pin names; with several chips every net is prefixed.
  if (chips_.size() == 1) {
    Lpc810& first = *chips_[0];
    for (unsigned p = 0; p < Lpc810::kPins; ++p) {
      auto it = netsByName_.find("PIO0_" + std::to_string(p));
      if (it != netsByName_.end() && first.net(p) == it->second.get()) {
        auto node = netsByName_.extract(it);
        node.key() = first.name() + ".PIO0_" + std::to_string(p);
        netsByName_.insert(std::move(node));
      }
    }
  }
  std::string prefix = chips_.empty() ? "" : name + ".";
  for (unsigned p = 0; p < Lpc810::kPins; ++p) {
    Net& n = addNet(prefix + "PIO0_" + std::to_string(p));
    c.connect(p, n);
  }
  c.cpu().setNow(now_);
  chips_.push_back(std::move(chip));
  loops_.push_back(std::make_unique<FastLoop>(*this, c));
  return c;
}

const FastLoop& Board::fastLoop(const Lpc810& chip) const {
  for (size_t i = 0; i < chips_.size(); ++i)
    if (chips_[i].get() == &chip) return *loops_[i];
  throw std::out_of_range("chip " + chip.name() + " is not on board " + name_);
}

Lpc810* Board::findChip(const std::string& name) {
  for (auto& c : chips_)
    if (c->name() == name) return c.get();
  return nullptr;
}

Net& Board::addNet(const std::string& name) {
  auto [it, fresh] = netsByName_.emplace(name, nullptr);
  if (!fresh) throw std::invalid_argument("net " + name + " exists already");
  it->second = std::make_unique<Net>(name);
  netOrder_.push_back(it->second.get());
  return *it->second;
}

Net& Board::net(const std::string& name) {
  Net* n = findNet(name);
  if (!n) throw std::out_of_range("no net " + name + " on board " + name_);
  return *n;
}

Net* Board::findNet(const std::string& name) {
  auto it = netsByName_.find(name);
  return it == netsByName_.end() ? nullptr : it->second.get();
}

Net& Board::pinNet(Lpc810& chip, unsigned pin) {
  Net* n = chip.net(pin);
  if (!n) throw std::out_of_range("pin not connected");
  return *n;
}

void Board::join(Lpc810& chip, unsigned pin, Net& net) { chip.connect(pin, net); }

void Board::powerOn() {
  for (auto& c : chips_) {
    c->cpu().setNow(std::max(c->cpu().now(), now_));
    c->reset();
  }
}

void Board::runUntil(Ticks end) {
  // Nobody looks before `end`: a fast path may run the board up to it in one stretch.
  sched_.setRunLimit(end);
  run([] { return false; }, end);
}

bool Board::runUntil(const std::function<bool()>& done, Ticks limit) {
  // `done` looks after every step, so every step is taken as it comes.
  sched_.setRunLimit(0);
  return run(done, limit);
}

bool Board::run(const std::function<bool()>& done, Ticks limit) {
  while (now_ < limit && !stop_) {
    if (done()) return true;
    Ticks next = std::min(sched_.nextTime(), limit);
    if (chips_.size() > 1) {
      // Cores that run stay within a quantum of each other, so that what one does on a shared
      // net reaches the other in time. While every core is asleep, stalled or spinning in a
      // polling loop whose reads are as they were, nothing can happen before the next event
      // (or the end of a stall), and time jumps there at once: the polling cores move along
      // their loops up to it, as they would slice by slice.
      Ticks quiet = kNever;
      for (auto& c : chips_) {
        Ticks q = c->cpu().quietUntil();
        if (q <= now_ && c->cpu().polling()) q = kNever;
        quiet = std::min(quiet, q);
        if (quiet <= now_) break;
      }
      next = quiet > now_ ? std::min(next, quiet) : std::min(next, now_ + kQuantum);
    }
    Ticks reached = next;
    for (auto& c : chips_) {
      Cpu& cpu = c->cpu();
      if (cpu.now() < next) cpu.run(next);
      // A core ends its slice early when it arms an event sooner than `next`; the board only
      // advances to the earliest core so that event fires in time.
      reached = std::min(reached, cpu.now());
      if (cpu.state() == Cpu::State::Halted) stop_ = true;
    }
    if (reached < now_) reached = now_;
    now_ = reached;
    sched_.runDue(now_);
  }
  return done();
}

}  // namespace lpcsim
