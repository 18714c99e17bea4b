#include "chip/peripheral.h"

#include <cstdio>
#include <stdexcept>

#include "chip/context.h"

namespace lpcsim {

const char* accessName(Access a) {
  switch (a) {
    case Access::RW: return "RW";
    case Access::RO: return "RO";
    case Access::WO: return "WO";
    case Access::W1C: return "W1C";
    case Access::W1S: return "W1S";
    case Access::CLR: return "CLR";
  }
  return "?";
}

Register::Register(uint32_t offset, std::string name, uint32_t reset, Access access, unsigned width)
    : offset_(offset), name_(std::move(name)), reset_(reset), access_(access), width_(width), value_(reset) {
  switch (access) {
    case Access::RW:
    case Access::WO:
    case Access::CLR: rwMask_ = widthMask(); break;
    case Access::RO: break;
    case Access::W1C: w1cMask_ = widthMask(); break;
    case Access::W1S: w1sMask_ = widthMask(); break;
  }
  reset_ &= widthMask();
  value_ = reset_;
}

Register& Register::mask(uint32_t writable) {
  if (access_ == Access::W1C) w1cMask_ = writable & widthMask();
  else if (access_ == Access::W1S) w1sMask_ = writable & widthMask();
  else if (access_ != Access::RO) rwMask_ = writable & widthMask() & ~w1cMask_;
  return *this;
}

Register& Register::w1c(uint32_t bits) {
  w1cMask_ |= bits & widthMask();
  rwMask_ &= ~bits;
  return *this;
}

Register& Register::onRead(ReadHook h) {
  read_ = std::move(h);
  return *this;
}

Register& Register::onWrite(WriteHook h) {
  write_ = std::move(h);
  return *this;
}

Register& Register::steady() {
  steady_ = true;
  return *this;
}

Register& Register::clears(Register& target) {
  if (access_ != Access::CLR) throw std::logic_error("register " + name_ + ": clears() on a register not of kind CLR");
  target_ = &target;
  rwMask_ = target.w1sMask_ | target.rwMask_;
  return *this;
}

uint32_t Register::busRead() {
  if (access_ == Access::WO || access_ == Access::CLR) return 0;
  return (read_ ? read_(value_) : value_) & widthMask();
}

void Register::busWrite(uint32_t v, uint32_t lanes) {
  if (access_ == Access::RO) return;
  lanes &= widthMask();
  uint32_t old = value_;
  uint32_t written = v & lanes;
  if (access_ == Access::CLR) {
    // The bits written 1 clear the target's; the target's hook sees the change (nothing
    // written to the target itself).
    if (target_) {
      const uint32_t before = target_->value_;
      target_->value_ &= ~(written & rwMask_);
      if (target_->write_) target_->write_(Write{target_->value_, before, 0, 0});
    }
    if (write_) write_(Write{value_, old, written, lanes});
    return;
  }
  value_ = (value_ & ~(rwMask_ & lanes)) | (written & rwMask_);
  value_ &= ~(written & w1cMask_);
  value_ |= written & w1sMask_;
  if (write_) write_(Write{value_, old, written, lanes});
}

Register& RegisterMap::define(uint32_t offset, std::string name, uint32_t reset, Access access,
                              unsigned width) {
  if ((width != 1 && width != 2 && width != 4) || (offset % width) != 0)
    throw std::logic_error("register " + name + ": bad width or alignment");
  size_t index = regs_.size();
  if (index >= 0xFFFF) throw std::logic_error("register map too large");
  uint32_t word = offset >> 2;
  if (slotOfWord_.size() <= word) slotOfWord_.resize(word + 1, 0);
  if (slotOfWord_[word] == 0) {
    slots_.push_back(Slot{});
    slotOfWord_[word] = static_cast<uint16_t>(slots_.size());
  }
  Slot& slot = slots_[slotOfWord_[word] - 1];
  for (unsigned lane = offset & 3; lane < (offset & 3) + width; ++lane) {
    if (slot.reg[lane] != 0)
      throw std::logic_error("register " + name + " overlaps " + regs_[slot.reg[lane] - 1].name());
    slot.reg[lane] = static_cast<uint16_t>(index + 1);
  }
  regs_.emplace_back(offset, std::move(name), reset, access, width);
  if (width == 4) {
    if (wordReg_.size() <= word) wordReg_.resize(word + 1, nullptr);
    wordReg_[word] = &regs_.back();
  }
  return regs_.back();
}

void RegisterMap::reset() {
  for (Register& r : regs_) r.reset();
}

template <class F>
bool RegisterMap::eachRegister(uint32_t offset, unsigned size, F&& f) const {
  const uint32_t word = offset >> 2;
  if (word >= slotOfWord_.size() || slotOfWord_[word] == 0) return false;
  const Slot& slot = slots_[slotOfWord_[word] - 1];
  const uint32_t accessMask = (size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1u)) << ((offset & 3) * 8);
  bool found = false;
  uint16_t last = 0;
  for (unsigned lane = 0; lane < 4; ++lane) {
    const uint16_t idx = slot.reg[lane];
    if (idx == 0 || idx == last) continue;
    if (((0xFFu << (8 * lane)) & accessMask) == 0) continue;
    last = idx;
    Register& r = const_cast<Register&>(regs_[idx - 1]);
    const unsigned rshift = (r.offset() & 3) * 8;
    const uint32_t rmask = (r.width() == 4 ? 0xFFFFFFFFu : ((1u << (8 * r.width())) - 1u)) << rshift;
    f(r, rshift, accessMask & rmask);
    found = true;
  }
  return found;
}

bool RegisterMap::read(uint32_t offset, unsigned size, uint32_t& value) {
  const uint32_t word = offset >> 2;
  if (size == 4 && (offset & 3) == 0 && word < wordReg_.size() && wordReg_[word]) {  // one register, the whole word
    value = wordReg_[word]->busRead();
    return true;
  }
  uint32_t result = 0;
  const bool found = eachRegister(offset, size, [&](Register& r, unsigned rshift, uint32_t part) {
    result |= (r.busRead() << rshift) & part;
  });
  value = result >> ((offset & 3) * 8);
  return found;
}

bool RegisterMap::write(uint32_t offset, unsigned size, uint32_t value) {
  const uint32_t wordValue = value << ((offset & 3) * 8);
  return eachRegister(offset, size, [&](Register& r, unsigned rshift, uint32_t part) {
    r.busWrite((wordValue & part) >> rshift, part >> rshift);
  });
}

bool RegisterMap::steady(uint32_t offset, unsigned size) const {
  bool all = true;
  eachRegister(offset, size, [&](Register& r, unsigned, uint32_t) { all = all && r.isSteady(); });
  return all;
}

Register* RegisterMap::at(uint32_t offset) {
  for (Register& r : regs_)
    if (r.offset() == offset) return &r;
  return nullptr;
}

Register* RegisterMap::find(std::string_view name) {
  for (Register& r : regs_)
    if (r.name() == name) return &r;
  return nullptr;
}

Peripheral::Peripheral(ChipContext& chip, const BlockRow& row, uint32_t size)
    : chip_(chip), row_(row), name_(row.name), base_(row.base), size_(size) {}

// A negative row irq means the block has no interrupt line and the call does nothing; n picks a
// line counted from the row's first.
void Peripheral::driveIrq(bool level, Ticks when, unsigned n) {
  if (row_.irq >= 0) chip_.setIrq(static_cast<unsigned>(row_.irq) + n, level, when);
}

Peripheral::~Peripheral() = default;

// onReset comes last so that a block's own code sees its registers at their reset values and no
// event of its own pending.
void Peripheral::reset() {
  for (auto& e : events_) chip_.sched.cancel(e->event);
  regs_.reset();
  onReset();
}

bool Peripheral::read(uint32_t offset, unsigned size, uint32_t& value) { return regs_.read(offset, size, value); }

bool Peripheral::write(uint32_t offset, unsigned size, uint32_t value) { return regs_.write(offset, size, value); }

// The event is allocated on its own, so the returned reference stays valid when events_ grows. The
// action is also kept beside it for catchUp to call directly.
Event& Peripheral::addEvent(const std::string& what, Event::Action action) {
  auto owned = std::make_unique<OwnedEvent>(name_ + "." + what, std::move(action));
  Event& e = owned->event;
  events_.push_back(std::move(owned));
  return e;
}

void Peripheral::schedule(Event& e, Ticks when) { chip_.sched.schedule(e, when); }

Ticks Peripheral::now() const { return chip_.now(); }

void Peripheral::catchUp(Ticks now) {
  // Nothing on the scheduler is due: nothing of ours either (the common case of a register
  // read, told at once).
  if (chip_.sched.nextTime() > now) return;
  // Each due event fires once per pass; an action may arm its event again (a repeating timer),
  // so repeat until nothing of ours is due.
  for (bool fired = true; fired;) {
    fired = false;
    for (auto& e : events_) {
      if (!e->event.armed() || e->event.when() > now) continue;
      Ticks when = e->event.when();
      chip_.sched.cancel(e->event);
      e->action(when);
      fired = true;
    }
  }
}

}  // namespace lpcsim
