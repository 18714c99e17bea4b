#include "parts/pushswitch.h"

#include <algorithm>
#include <stdexcept>

namespace lpcsim {

namespace {
constexpr double kContactOhms = 10.0;  // a closed contact and its wiring
}

PushSwitch::PushSwitch(std::string name, std::vector<Net*> contacts, Scheduler& sched, const Params& p)
    : Part(std::move(name)), sched_(sched), p_(p), ev_(this->name(), [this](Ticks t) { fire(t); }) {
  if (contacts.empty()) throw std::invalid_argument(this->name() + ": a switch needs a contact");
  for (size_t i = 0; i < contacts.size(); ++i) {
    Contact c;
    c.net = contacts[i];
    std::string who = contacts.size() == 1 ? this->name() : this->name() + "." + std::to_string(i);
    c.tie = c.net->attach(who);
    if (p_.pullOhms > 0) {
      c.pull = c.net->attach(who + ".pull");
      c.net->drive(c.pull, Drive::source(p_.activeHigh ? 0.0 : p_.vdd, p_.pullOhms), sched.lastFired());
    }
    contacts_.push_back(c);
  }
}

void PushSwitch::push(Ticks when, size_t contact, Ticks hold) {
  press(when, contact);
  release(when + (hold ? hold : p_.hold), contact);
}

void PushSwitch::press(Ticks when, size_t contact) {
  contacts_.at(contact);
  queue({when, contact, Change::Press});
}

void PushSwitch::release(Ticks when, size_t contact) {
  contacts_.at(contact);
  queue({when, contact, Change::Release});
}

void PushSwitch::queue(Change c) {
  c.when = std::max(c.when, sched_.lastFired());
  pending_.insert(std::upper_bound(pending_.begin(), pending_.end(), c,
                                   [](const Change& a, const Change& b) { return a.when < b.when; }),
                  c);
  arm();
}

void PushSwitch::arm() {
  if (pending_.empty()) sched_.cancel(ev_);
  else sched_.schedule(ev_, pending_.front().when);
}

void PushSwitch::fire(Ticks when) {
  while (!pending_.empty() && pending_.front().when <= when) {
    Change c = pending_.front();
    pending_.erase(pending_.begin());
    apply(c);
  }
  arm();
}

void PushSwitch::apply(const Change& ch) {
  Contact& c = contacts_[ch.contact];
  if (ch.kind == Change::Close || ch.kind == Change::Open) {
    setClosed(c, ch.kind == Change::Close, ch.when);
    return;
  }
  const bool press = ch.kind == Change::Press;
  if (press == c.pressed) return;
  c.pressed = press;
  if (press) ++c.presses;
  tell(ch.when, contacts_.size() == 1 ? (press ? "pressed" : "released")
                                      : (press ? "pressed " : "released ") + std::to_string(ch.contact));
  // Chatter left over from the last make or break ends where the finger moves again.
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [&](const Change& p) {
                                  return p.contact == ch.contact && (p.kind == Change::Close || p.kind == Change::Open);
                                }),
                 pending_.end());
  setClosed(c, press, ch.when);
  // 2n slices of the bounce time, weighted 2n, 2n-1, ..., 1: the contact flies apart (or
  // touches) for shorter and shorter times until it rests.
  const unsigned n = p_.bounces;
  if (n == 0 || p_.bounce == 0) return;
  const unsigned slices = 2 * n;
  const Ticks total = slices * (slices + 1) / 2;
  Ticks weight = 0;
  for (unsigned k = 1; k <= slices; ++k) {
    weight += slices + 1 - k;
    const bool closes = (k % 2 == 0) == press;  // a make opens first, a break closes first
    queue({ch.when + p_.bounce * weight / total, ch.contact, closes ? Change::Close : Change::Open});
  }
}

void PushSwitch::setClosed(Contact& c, bool closed, Ticks when) {
  if (closed == c.closed) return;
  c.closed = closed;
  c.net->drive(c.tie, closed ? Drive::source(p_.activeHigh ? p_.vdd : 0.0, kContactOhms) : Drive::off(), when);
}

}  // namespace lpcsim
