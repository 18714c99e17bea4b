#include "board/session.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "proto/i2cbus.h"
#include "board/i2cscript.h"
#include "parts/i2cdevice.h"

#ifndef LPC_IMAGE_DIR
// Used when Options::firmwareDir is empty; being relative, this fallback depends on the working
// directory.
#define LPC_IMAGE_DIR "firmware"
#endif

namespace lpcsim {

namespace fs = std::filesystem;

// What became of one part entry of the file: the part and its handlers.
struct Session::Placed {
  // Not owned: the board holds the part. Still null after the factory has run means that it built
  // nothing.
  Part* part = nullptr;
  std::map<std::string, std::function<void(const Value&, Ticks)>> changes;
  std::map<std::string, std::function<void(Ticks)>> actions;
};

// The factory's view of the board while it builds one part.
class Session::Builder : public PartContext {
 public:
  // Lives for one round of the loop in build(), so a factory must not keep the context in a
  // handler it registers.
  Builder(Session& s, const BoardFile::PartEntry& e, Placed& placed) : s_(s), e_(e), placed_(placed) {}

  const std::string& name() const override { return e_.name; }
  Scheduler& scheduler() override { return s_.board_->scheduler(); }
  Net& net(const std::string& terminal) override {
    if (!e_.kind->findTerminal(terminal))
      throw std::logic_error("part kind '" + e_.kind->name + "' asks for terminal '" + terminal + "' it never declared");
    auto it = e_.wires.find(terminal);
    // An unwired terminal gets a net named after part and terminal, such as sonar.out.
    if (it == e_.wires.end()) return s_.board_->addNet(e_.name + "." + terminal);
    const NetRef& r = it->second;
    // build() joins pins to nets and buses before it makes parts, so a wire to a pin finds the net
    // that pin is already on.
    if (r.isPin) return s_.board_->pinNet(s_.board_->chip(r.pin.chip), r.pin.pin);
    return s_.board_->net(r.net);
  }
  bool wired(const std::string& terminal) const override { return e_.wires.count(terminal) != 0; }
  I2cBus& bus() override {
    I2cBus* b = s_.bus(e_.bus);
    if (!e_.kind->onBus || !b) throw std::logic_error("part kind '" + e_.kind->name + "' asks for a bus it never declared");
    return *b;
  }
  const Value& value(const std::string& param) const override {
    const Param* p = e_.kind->findParam(param);
    if (!p) throw std::logic_error("part kind '" + e_.kind->name + "' asks for parameter '" + param + "' it never declared");
    return e_.values[static_cast<size_t>(p - e_.kind->params.data())];
  }
  void onChange(const std::string& param, std::function<void(const Value&, Ticks)> f) override {
    if (!e_.kind->findParam(param)) throw std::logic_error("part kind '" + e_.kind->name + "': no parameter " + param);
    // One handler per parameter: registering a second one replaces the first.
    placed_.changes[param] = std::move(f);
  }
  void onAction(const std::string& action, std::function<void(Ticks)> f) override {
    if (!e_.kind->actions.count(action))
      throw std::logic_error("part kind '" + e_.kind->name + "': action '" + action + "' is not declared");
    placed_.actions[action] = std::move(f);
  }

 protected:
  void adopt(std::unique_ptr<Part> p) override {
    if (placed_.part) throw std::logic_error("part kind '" + e_.kind->name + "' adds more than one part");
    // The pointer is taken before the move, which leaves p empty.
    placed_.part = p.get();
    s_.board_->adopt(std::move(p));
  }

 private:
  Session& s_;
  const BoardFile::PartEntry& e_;
  Placed& placed_;
};

Session::Session(BoardFile file, const Options& options) : file_(std::move(file)) {
  for (const std::string& s : options.settings) {
    Assignment a = file_.assignment(s, false, "--set " + s);
    if (a.kind == Assignment::Kind::Param) file_.apply(a);
    else pending_.emplace_back(0, a);
  }
  build();
  program(options);
  if (options.semihosting) {
    hostEpoch_ = static_cast<int64_t>(std::time(nullptr));
    semihosts_.resize(images_.size());
    for (size_t c = 0; c < images_.size(); ++c) serveSemihosting(c);
  }
  for (size_t c = 0; c < file_.chips().size(); ++c) {
    chip(c).setStrictRegisters(options.strictRegisters);
  }
  for (const BoardFile::EventEntry& e : file_.events()) {
    try {
      checkTogether(e.change);
    } catch (const BoardError& err) {
      throw BoardError(e.place.str() + ": " + err.what());
    }
    pending_.emplace_back(e.at, e.change);
  }
}

// A change of one parameter, checked with the part's other values as the board has them.
void Session::checkTogether(const Assignment& a) const {
  if (a.kind != Assignment::Kind::Param) return;
  // One assignment may reach several parts; each target is a part's index and the index of a
  // parameter within it.
  for (auto [p, i] : a.targets) {
    const BoardFile::PartEntry& e = file_.parts()[p];
    if (!e.kind->check) continue;
    // The change is tried on a copy, so a refused value leaves the entry as it was.
    std::vector<Value> values = e.values;
    values[i] = a.value;
    try {
      e.kind->check(PartValues(*e.kind, values));
    } catch (const BoardError& err) {
      throw BoardError("part '" + e.name + "': " + err.what());
    }
  }
}

// Defined here because Placed is incomplete in the header, and destroying placed_ needs the whole
// type.
Session::~Session() = default;

void Session::build() {
  board_ = std::make_unique<Board>(file_.name());
  for (const BoardFile::Chip& c : file_.chips()) board_->addChip(c.name);
  // One list per chip; an empty list means the chip is plugged in.
  unplugged_.resize(file_.chips().size());
  for (const BoardFile::NetEntry& n : file_.nets()) {
    Net& net = board_->addNet(n.name);
    for (const PinRef& p : n.pins) board_->join(board_->chip(p.chip), p.pin, net);
  }
  for (const BoardFile::Bus& b : file_.buses()) {
    // A bus is added to the board as a part, which is how bus() and observe() find it later.
    I2cBus& bus = board_->add<I2cBus>(*board_, b.name, b.pullupOhms);
    for (const PinRef& p : b.sda) board_->join(board_->chip(p.chip), p.pin, bus.sda());
    for (const PinRef& p : b.scl) board_->join(board_->chip(p.chip), p.pin, bus.scl());
  }
  // Sized once before the loop, so the reference each Builder holds is not moved by growth.
  placed_.resize(file_.parts().size());
  for (size_t i = 0; i < file_.parts().size(); ++i) {
    const BoardFile::PartEntry& e = file_.parts()[i];
    Placed& placed = placed_[i];
    Builder builder(*this, e, placed);
    try {
      // Checked before make, so the factory never sees a combination its kind refuses.
      if (e.kind->check) e.kind->check(PartValues(*e.kind, e.values));
      e.kind->make(builder);
    } catch (const std::logic_error&) {
      throw;  // a mistake in the kind's declaration, not in the board file
    } catch (const std::runtime_error& err) {
      // A value the part refuses, a file it cannot open: said with the part's place.
      throw BoardError(e.at.str() + ": part '" + e.name + "' (" + e.kind->name + "): " + err.what());
    }
    if (!placed.part) throw std::logic_error("part kind '" + e.kind->name + "' built nothing");
    // The stock handlers go in only if the factory gave no "unplug" of its own. A factory that
    // does must register "plug" as well, or the action check below throws.
    if (e.kind->unplugs && !placed.actions.count("unplug")) {
      auto* dev = dynamic_cast<I2cDevice*>(placed.part);
      if (!dev) throw std::logic_error("part kind '" + e.kind->name + "' is unpluggable but no I2C device");
      placed.actions["unplug"] = [dev](Ticks) { dev->setDeaf(true); };
      placed.actions["plug"] = [dev](Ticks) { dev->setDeaf(false); };
    }
    // Checked here because apply() looks handlers up with at(): a missing one would otherwise
    // throw in the middle of a run.
    for (const Param& p : e.kind->params)
      if (p.isLive && !placed.changes.count(p.name))
        throw std::logic_error("part kind '" + e.kind->name + "': live parameter '" + p.name + "' has no handler");
    for (const auto& [a, what] : e.kind->actions)
      if (!placed.actions.count(a)) throw std::logic_error("part kind '" + e.kind->name + "': action '" + a + "' has no handler");
  }
  for (size_t c = 0; c < file_.chips().size(); ++c)
    chip(c).cpu().onFault([this, c](const Cpu::FaultReport& f) {
      // Set before the hook is called, so the hook already sees faulted() as true. The hook is
      // looked up when the fault happens, so onFault() may be called after construction.
      faulted_ = true;
      board_->requestStop();
      if (faultHook_) faultHook_(c, f);
    });
}

void Session::program(const Options& o) {
  const std::string fwDir = o.firmwareDir.empty() ? std::string(LPC_IMAGE_DIR) : o.firmwareDir;
  for (size_t c = 0; c < file_.chips().size(); ++c) {
    const BoardFile::Chip& chipEntry = file_.chips()[c];
    Image img;
    // The list may be shorter than the number of chips; a missing or empty entry falls through to
    // the board file's image.
    if (c < o.images.size() && !o.images[c].empty()) {
      img.path = o.images[c];
    } else if (chipEntry.image.empty()) {
      throw BoardError(chipEntry.at.str() + ": chip '" + chipEntry.name +
                       "' has no image (name one in the board file or on the command line)");
    } else if (fs::path(chipEntry.image).extension() == ".elf") {
      fs::path p(chipEntry.image);
      // Relative to the board file, not to the working directory: out/node.elf named in
      // boards/a.toml is boards/out/node.elf.
      img.path = p.is_absolute() ? p.string() : (fs::path(file_.path()).parent_path() / p).string();
    } else {
      fs::path p(chipEntry.image);
      // Only the last part of the name is repeated, so demo/blink becomes demo/blink/blink.elf
      // under the firmware directory.
      img.path = (fs::path(fwDir) / p / (p.filename().string() + ".elf")).string();
    }
    try {
      img.elf = ElfImage::load(img.path);
    } catch (const std::exception& e) {
      // The place in the board file is left out when the path came from the options, since the
      // file did not name that image.
      throw BoardError((c < o.images.size() && !o.images[c].empty() ? std::string() : chipEntry.at.str() + ": ") +
                       "chip '" + chipEntry.name + "': " + e.what());
    }
    img.flash = img.elf.flashImage(Lpc810::kFlashSize);
    if (img.flash.empty()) throw BoardError(img.path + " has nothing to put in flash");
    // The boot ROM of these chips accepts user code only if its first eight words sum to zero.
    // Written before programming, so flash() returns what the chip received.
    if (!o.raw) writeVectorChecksum(img.flash);
    chip(c).program(img.flash);
    // Pushed in chip order, so index i means the same chip in images_ as in chip(i).
    images_.push_back(std::move(img));
  }
}

Lpc810& Session::chip(const std::string& name) {
  Lpc810* c = board_->findChip(name);
  if (!c) throw std::out_of_range("no chip " + name + " on board " + file_.name());
  return *c;
}

// The type is tested before the name, so another kind of part with the same name is passed over.
I2cBus* Session::bus(const std::string& name) {
  for (const auto& p : board_->parts())
    if (auto* b = dynamic_cast<I2cBus*>(p.get()))
      if (name.empty() || b->name() == name) return b;
  return nullptr;
}

void Session::powerOn() {
  board_->powerOn();
  powered_ = true;
  // Armed after the board's own power-on and then cleared, so a second powerOn() does not repeat
  // these changes. From here on at() arms directly.
  for (const auto& [when, a] : pending_) arm(when, a);
  pending_.clear();
}

void Session::at(Ticks when, const std::string& text) {
  Assignment a = file_.assignment(text, true);
  checkTogether(a);
  if (powered_) arm(when, a);
  else pending_.emplace_back(when, a);
}

void Session::arm(Ticks when, const Assignment& a) {
  // The scheduler is given a reference to the event, so each one is allocated separately and keeps
  // its address as events_ grows.
  events_.push_back(std::make_unique<Event>("change " + a.text, [this, a](Ticks w) { apply(a, w); }));
  // A time already past is moved up to the last one fired: 100 asked for when 250 has fired runs
  // at 250.
  board_->scheduler().schedule(*events_.back(), std::max(when, board_->scheduler().lastFired()));
}

void Session::apply(const Assignment& a, Ticks when) {
  if (a.kind == Assignment::Kind::Param) {
    try {
      for (auto [p, i] : a.targets) placed_[p].changes.at(file_.parts()[p].kind->params[i].name)(a.value, when);
    } catch (const BoardError& e) {
      // A value its kind did not check when it was given: the part keeps what it had.
      tellChange(when, "refused " + a.text + ": " + e.what());
      return;
    }
    tellChange(when, "set " + a.text);
    return;
  }
  if (a.chip && a.action == "reset") return resetChip(a.index);  // tells it itself
  if (a.chip) unplugChip(a.index, a.action == "unplug", when);
  else placed_[a.index].actions.at(a.action)(when);
  tellChange(when, a.action + " " + (a.chip ? file_.chips()[a.index].name : file_.parts()[a.index].name));
}

// An unplugged chip keeps running with its pins on nets of their own; plugged in again, they
// join the board's nets they were on.
void Session::unplugChip(size_t c, bool unplug, Ticks when) {
  (void)when;
  Lpc810& ch = chip(c);
  std::vector<Net*>& saved = unplugged_[c];
  // Does nothing if the chip is already in the state asked for. A second unplug would otherwise
  // save the private nets as if they were the board's, and a plug without an unplug would index an
  // empty list.
  if (unplug == !saved.empty()) return;
  if (unplug) {
    for (unsigned p = 0; p < Lpc810::kPins; ++p) {
      // Saved before the join below, after which the pin's net is the private one.
      saved.push_back(&board_->pinNet(ch, p));
      const std::string name = ch.name() + ".PIO0_" + std::to_string(p) + ".unplugged";
      // The private net, such as node.PIO0_2.unplugged, stays on the board and is found again at
      // the next unplug.
      Net* own = board_->findNet(name);
      if (!own) {
        own = &board_->addNet(name);
        own->setInitialLevel(true);  // as the pull-ups it has left would leave it
      }
      board_->join(ch, p, *own);
    }
  } else {
    // saved was filled in pin order, so entry p is the net pin p came from.
    for (unsigned p = 0; p < Lpc810::kPins; ++p) board_->join(ch, p, *saved[p]);
    saved.clear();
  }
}

void Session::serveSemihosting(size_t c) {
  const std::string who = file_.chips().size() > 1 ? "semihost " + file_.chips()[c].name + ": " : "semihost: ";
  Semihosting::Hooks hooks;
  hooks.text = [this, who](Ticks when, const std::string& line) { tellChange(when, who + line); };
  hooks.exit = [this, who, c](Ticks when, int status) {
    tellChange(when, who + "exit " + std::to_string(status));
    if (!exitStatus_) exitStatus_ = status;
    board_->requestStop();
    if (exitHook_) exitHook_(c, status);
  };
  semihosts_[c] = std::make_unique<Semihosting>(board_->chip(c).cpu(), std::move(hooks), hostEpoch_);
}

void Session::resetChip(size_t c) {
  Lpc810& ch = board_->chip(c);
  const Ticks when = std::max(ch.cpu().now(), board_->now());
  ch.pinReset();
  if (c < semihosts_.size() && semihosts_[c]) semihosts_[c]->chipReset(when);
  tellChange(when, "reset " + file_.chips()[c].name);
}

void Session::tellChange(Ticks when, const std::string& text) {
  if (sink_) sink_(when, text);
}

I2cScript& Session::transfer(Ticks when, const I2cTransfer& t, const std::string& busName) {
  if (!you_) {
    I2cBus* b = bus(busName);
    if (!b)
      throw BoardError(busName.empty() ? "board '" + file_.name() + "' has no I2C bus"
                                       : "board '" + file_.name() + "' has no bus '" + busName + "'");
    you_ = &board_->add<I2cScript>("you", *b);
    // observe() reaches only the parts on the board when it is called, so a script made after it
    // is connected here.
    if (sink_) you_->setObserver([sink = sink_](Ticks w, const std::string& what) { sink(w, "you: " + what); });
  }
  you_->at(when, t);
  return *you_;
}

std::vector<std::string> Session::files() const {
  std::vector<std::string> f;
  if (!file_.path().empty()) f.push_back(file_.path());
  for (const BoardFile::PartEntry& e : file_.parts())
    for (size_t i = 0; i < e.kind->params.size(); ++i)
      if (e.kind->params[i].isPath && !e.values[i].text.empty()) f.push_back(e.values[i].text);
  return f;
}

void Session::observe(Sink sink, bool busTraffic) {
  const bool first = !sink_;
  sink_ = std::move(sink);
  busTraffic_ = busTraffic;
  if (first) {
    // What a chip tells of its image's conduct, and outputs fighting on a net: each once.
    for (size_t i = 0; i < chipCount(); ++i) {
      Lpc810& c = chip(i);
      c.onNotice([this, name = c.name()](const Lpc810::Notice& n) {
        char pc[24];
        std::snprintf(pc, sizeof pc, "pc 0x%08x: ", n.pc);
        if (sink_) sink_(n.when, name + ": " + pc + n.text);
      });
    }
    for (Net* net : board_->nets())
      net->onFight([this, name = net->name()](Ticks when, const std::string& high, const std::string& low) {
        if (sink_) sink_(when, "net " + name + ": " + high + " drives high against " + low + " driving low");
      });
  }
  for (const auto& part : board_->parts()) {
    if (auto* b = dynamic_cast<I2cBus*>(part.get())) {
      b->setRecording(false);  // a run for days keeps no records: its lines are the account
      if (!busTraffic) {
        b->setObserver(nullptr);
        continue;
      }
    }
    part->setObserver([this, name = part->name()](Ticks when, const std::string& what) {
      if (sink_) sink_(when, name + ": " + what);
    });
  }
}

}  // namespace lpcsim
