#include "board/boardfile.h"

#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include <toml++/toml.h>

#include "board/tomlfile.h"

namespace lpcsim {

namespace {

constexpr unsigned kPins = 6;  // PIO0_0 .. PIO0_5 of an LPC810

std::string stem(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') + 1);
  auto dot = base.find('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

// A name as a message shows it: control characters escaped, so the message stays one line.
std::string quoted(const std::string& name) {
  std::string out = "'";
  for (unsigned char c : name) {
    if (c < ' ' || c >= 0x7F) {  // shown as bytes: a direction mark in a message would turn it round
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

std::string list(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) s += (s.empty() ? "" : ", ") + i;
  return s.empty() ? "none" : s;
}

}  // namespace

// Reads one parsed TOML document into a BoardFile, checking as it goes.
class BoardFileReader {
 public:
  BoardFileReader(BoardFile& out, const std::string& path) : b_(out), path_(path) {}

  void read(const toml::table& root) {
    for (auto&& [key, node] : root) {
      const std::string k(key.str());
      if (k != "description" && k != "chips" && k != "nets" && k != "buses" && k != "parts" && k != "settings" &&
          k != "events")
        fail(node, "unknown key '" + k + "' (a board file has description, chips, nets, buses, parts, settings, events)");
    }
    if (auto* d = root.get("description")) b_.description_ = string(*d, "description");
    for (const toml::table* t : tables(root, "chips")) chip(*t);
    if (b_.chips_.empty()) b_.chips_.push_back({"lpc810", "", place(root)});
    for (const toml::table* t : tables(root, "nets")) net(*t);
    for (const toml::table* t : tables(root, "buses")) bus(*t);
    for (const toml::table* t : tables(root, "parts")) part(*t);
    checkDrivers();
    for (const toml::table* t : tables(root, "settings")) setting(*t);
    for (const toml::table* t : tables(root, "events")) event(*t);
  }

 private:
  Place place(const toml::node& n) const { return {path_, static_cast<int>(n.source().begin.line)}; }

  [[noreturn]] void fail(const toml::node& n, const std::string& what) const {
    throw BoardError(place(n).str() + ": " + what);
  }

  // Lists of tables, each with a bound on its length that no real board comes near (a chip is
  // a whole simulated LPC810: 100,000 of them would not fit the memory).
  static size_t most(const std::string& key) {
    return key == "chips" ? 64 : key == "buses" ? 64 : key == "events" ? 100000 : 4096;
  }

  std::vector<const toml::table*> tables(const toml::table& root, const char* key) const {
    std::vector<const toml::table*> out;
    const toml::node* n = root.get(key);
    if (!n) return out;
    const toml::array* a = n->as_array();
    if (!a) fail(*n, std::string(key) + " must be a list of tables ([[" + key + "]])");
    if (a->size() > most(key))
      fail((*a)[most(key)], "more than " + std::to_string(most(key)) + " " + key + " on one board");
    for (const toml::node& e : *a) {
      if (!e.is_table()) fail(e, std::string(key) + " must be a list of tables ([[" + key + "]])");
      out.push_back(e.as_table());
    }
    return out;
  }

  std::string string(const toml::node& n, const std::string& what) const {
    if (!n.is_string()) fail(n, what + " must be text in quotes");
    return n.as_string()->get();
  }

  // Any scalar as the text a person would have typed for it.
  std::string scalar(const toml::node& n, const std::string& what) const {
    if (auto s = n.as_string()) return s->get();
    if (auto i = n.as_integer()) return std::to_string(i->get());
    if (auto f = n.as_floating_point()) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", f->get());
      return buf;
    }
    if (auto b = n.as_boolean()) return b->get() ? "true" : "false";
    fail(n, what + " must be a number, text or true/false");
  }

  std::vector<std::pair<std::string, const toml::node*>> strings(const toml::node& n, const std::string& what) const {
    std::vector<std::pair<std::string, const toml::node*>> out;
    if (auto a = n.as_array()) {
      for (const toml::node& e : *a) out.emplace_back(string(e, what), &e);
    } else {
      out.emplace_back(string(n, what), &n);
    }
    return out;
  }

  void keys(const toml::table& t, std::initializer_list<const char*> allowed, const std::string& what) const {
    for (auto&& [key, node] : t) {
      bool ok = false;
      std::vector<std::string> names;
      for (const char* a : allowed) {
        ok |= key.str() == a;
        names.push_back(a);
      }
      if (!ok) fail(node, what + ": unknown key '" + std::string(key.str()) + "' (it takes " + list(names) + ")");
    }
  }

  // Characters that show nothing or turn the text around them: two names that differ only in
  // them would look the same in every line lpcsim prints.
  static bool invisible(uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || cp == 0x34F || cp == 0x61C || cp == 0x115F || cp == 0x1160 ||
           cp == 0x17B4 || cp == 0x17B5 || (cp >= 0x180B && cp <= 0x180F) || (cp >= 0x2000 && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0x3164 ||
           (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF || cp == 0xFFA0 || (cp >= 0xFFF0 && cp <= 0xFFFB) ||
           (cp >= 0xE0000 && cp <= 0xE0FFF);
  }

  // Whether `name` is well-formed UTF-8 with no invisible or direction-changing character.
  static bool visibleUtf8(const std::string& name) {
    for (size_t i = 0; i < name.size();) {
      const unsigned char c = static_cast<unsigned char>(name[i]);
      const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (len == 0 || i + len > name.size()) return false;
      uint32_t cp = len == 1 ? c : c & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(name[i + k]);
        if ((cc >> 6) != 2) return false;
        cp = cp << 6 | (cc & 0x3F);
      }
      static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || invisible(cp)) return false;
      i += len;
    }
    return true;
  }

  // A name is one word of what lpcsim prints and of the VCD's scopes and signals.
  static bool wordly(const std::string& name) {
    for (unsigned char c : name)
      if (c <= ' ' || c == 0x7F || c == '.' || c == '=') return false;
    return name[0] != '$' && visibleUtf8(name);  // $end, $var: the VCD's keywords
  }
  static constexpr const char* kNameRule =
      "a name has no '.', '=', space, control or invisible character (a zero-width or direction mark) and starts "
      "with no '$'";

  void claimName(const std::string& name, const toml::node& n, const char* what) {
    if (name.empty()) fail(n, "a name must not be empty");
    if (!wordly(name)) fail(n, quoted(name) + ": " + kNameRule);
    auto [it, fresh] = names_.emplace(name, std::string(what) + " at line " + std::to_string(place(n).line));
    if (!fresh) fail(n, "the name '" + name + "' is taken already, by " + it->second);
  }

  void chip(const toml::table& t) {
    keys(t, {"name", "image"}, "chip");
    BoardFile::Chip c;
    c.at = place(t);
    c.name = b_.chips_.empty() ? "lpc810" : "";
    if (auto* n = t.get("name")) c.name = string(*n, "name");
    if (c.name.empty()) fail(t, "every chip after the first needs a name");
    claimName(c.name, t.get("name") ? *t.get("name") : static_cast<const toml::node&>(t), "the chip");
    if (auto* i = t.get("image")) c.image = string(*i, "image");
    b_.chips_.push_back(c);
  }

  PinRef pin(const std::string& text, const toml::node& n) const {
    std::string chipName, pinName = text;
    auto dot = text.find('.');
    if (dot != std::string::npos) {
      chipName = text.substr(0, dot);
      pinName = text.substr(dot + 1);
    }
    PinRef p;
    if (chipName.empty()) {
      if (b_.chips_.size() > 1)
        fail(n, "'" + text + "' names no chip, and this board has several (write " + b_.chips_[0].name + "." + text +
                    ")");
    } else {
      long c = b_.chipIndex(chipName);
      if (c < 0) {
        std::string chips;
        for (const BoardFile::Chip& ch : b_.chips_) chips += (chips.empty() ? "" : ", ") + ch.name;
        fail(n, "unknown chip '" + chipName + "' in '" + text + "' (the board's chips: " + chips + ")");
      }
      p.chip = static_cast<size_t>(c);
    }
    unsigned k = 0;
    if (pinName.size() != 6 || pinName.compare(0, 5, "PIO0_") != 0 || pinName[5] < '0' || pinName[5] > '9' ||
        (k = unsigned(pinName[5] - '0')) >= kPins)
      fail(n, "unknown pin '" + text + "' (an LPC810 has PIO0_0 to PIO0_5)");
    p.pin = k;
    return p;
  }

  bool looksLikePin(const std::string& text) const {
    auto dot = text.find('.');
    std::string p = dot == std::string::npos ? text : text.substr(dot + 1);
    return p.compare(0, 4, "PIO0") == 0 || p.compare(0, 3, "PIO") == 0;
  }

  void claimPin(const PinRef& p, const std::string& owner, const toml::node& n) {
    auto [it, fresh] = pinOwner_.emplace(p, owner);
    if (!fresh) fail(n, b_.pinName(p) + " is in " + it->second + " already");
  }

  void net(const toml::table& t) {
    keys(t, {"name", "pins"}, "net");
    BoardFile::NetEntry e;
    e.at = place(t);
    const toml::node* n = t.get("name");
    if (!n) fail(t, "a net needs a name");
    e.name = string(*n, "name");
    if (looksLikePin(e.name)) fail(*n, "'" + e.name + "' is a pin's name; call the net something else");
    claimName(e.name, *n, "the net");
    const toml::node* pins = t.get("pins");
    if (!pins) fail(t, "net '" + e.name + "' needs its pins");
    for (auto& [text, node] : strings(*pins, "pins")) {
      PinRef p = pin(text, *node);
      claimPin(p, "net '" + e.name + "'", *node);
      e.pins.push_back(p);
      netOf_[p] = e.name;
    }
    netNames_.insert(e.name);
    b_.nets_.push_back(e);
  }

  void bus(const toml::table& t) {
    keys(t, {"name", "sda", "scl", "pullup"}, "bus");
    BoardFile::Bus bus;
    bus.at = place(t);
    bus.name = "i2c";
    if (auto* n = t.get("name")) bus.name = string(*n, "name");
    claimName(bus.name, t.get("name") ? *t.get("name") : static_cast<const toml::node&>(t), "the bus");
    if (auto* p = t.get("pullup")) {
      const std::string text = scalar(*p, "pullup");
      try {
        bus.pullupOhms = parseQuantity("pullup", text, "ohm");
      } catch (const BoardError& e) {
        fail(*p, e.what());
      }
      if (bus.pullupOhms < 100 || bus.pullupOhms > 1e6) fail(*p, "pullup: outside 100ohm..1Mohm");
    }
    for (const char* line : {"sda", "scl"}) {
      const toml::node* n = t.get(line);
      if (!n) fail(t, "bus '" + bus.name + "' needs its " + line + " pins (none: an empty list)");
      for (auto& [text, node] : strings(*n, line)) {
        PinRef p = pin(text, *node);
        const std::string lineName = bus.name + (line[1] == 'd' ? ".SDA" : ".SCL");
        claimPin(p, "bus line " + lineName, *node);
        netOf_[p] = lineName;
        (line[1] == 'd' ? bus.sda : bus.scl).push_back(p);
      }
    }
    busLines_.insert(bus.name + ".SDA");
    busLines_.insert(bus.name + ".SCL");
    b_.buses_.push_back(bus);
  }

  void part(const toml::table& t) {
    BoardFile::PartEntry e;
    e.at = place(t);
    const toml::node* kn = t.get("kind");
    if (!kn) fail(t, "a part needs its kind (one of " + PartRegistry::get().names() + ")");
    const std::string kind = string(*kn, "kind");
    e.kind = PartRegistry::get().find(kind);
    if (!e.kind) fail(*kn, "unknown part kind '" + kind + "' (kinds: " + PartRegistry::get().names() + ")");
    e.name = kind;
    if (auto* n = t.get("name")) e.name = string(*n, "name");
    claimName(e.name, t.get("name") ? *t.get("name") : *kn, "the part");
    const std::string who = "part '" + e.name + "' (" + kind + ")";
    for (const Param& p : e.kind->params) e.values.push_back(p.dflt);
    for (auto&& [key, node] : t) {
      const std::string k(key.str());
      if (k == "kind" || k == "name") continue;
      if (k == "bus") {
        if (!e.kind->onBus) fail(node, who + " does not sit on a bus");
        e.bus = string(node, "bus");
        bool known = false;
        for (const auto& b : b_.buses_) known |= b.name == e.bus;
        if (!known) fail(node, who + ": unknown bus '" + e.bus + "'");
        continue;
      }
      if (const TerminalSpec* term = e.kind->findTerminal(k)) {
        NetRef r;
        r.text = string(node, k);
        if (!netNames_.count(r.text) && !busLines_.count(r.text)) {
          if (!looksLikePin(r.text))
            fail(node, who + ": " + k + " = '" + r.text + "' is neither a pin nor a net of this board");
          r.isPin = true;
          r.pin = pin(r.text, node);
        } else {
          r.net = r.text;
        }
        e.wires[term->name] = r;
        continue;
      }
      const Param* p = e.kind->findParam(k);
      if (!p) {
        std::vector<std::string> params, terms;
        for (const Param& q : e.kind->params) params.push_back(q.name);
        for (const TerminalSpec& q : e.kind->terminals) terms.push_back(q.name);
        fail(node, who + ": unknown parameter '" + k + "' (parameters: " + list(params) + "; terminals: " + list(terms) +
                       (e.kind->onBus ? "; bus" : "") + ")");
      }
      const std::string text = scalar(node, k);
      try {
        Value v = p->read(text);
        p->check(v);
        e.values[static_cast<size_t>(p - e.kind->params.data())] = v;
      } catch (const BoardError& err) {
        fail(node, who + ": " + err.what());
      }
    }
    for (const TerminalSpec& term : e.kind->terminals)
      if (!term.optional && !e.wires.count(term.name)) fail(t, who + ": terminal '" + term.name + "' is not wired");
    if (e.kind->onBus && e.bus.empty()) {
      if (b_.buses_.size() != 1) fail(t, who + " sits on a bus: name it (bus = \"...\")");
      e.bus = b_.buses_[0].name;
    }
    b_.parts_.push_back(e);
  }

  // Two outputs on one net fight; an output on an I2C line breaks the bus's wired AND.
  void checkDrivers() {
    std::map<std::string, std::string> driver;  // net -> "part 'x' (terminal)"
    for (const BoardFile::PartEntry& e : b_.parts_) {
      for (const auto& [term, ref] : e.wires) {
        if (e.kind->findTerminal(term)->kind != TerminalSpec::Output) continue;
        std::string net = ref.net;
        if (ref.isPin) {
          auto owned = netOf_.find(ref.pin);
          net = owned != netOf_.end() ? owned->second : b_.pinName(ref.pin);
        }
        const std::string who = "part '" + e.name + "' (" + term + ")";
        const Place at = e.at;
        if (busLines_.count(net))
          throw BoardError(at.str() + ": " + who + " drives the I2C line " + net +
                           " push-pull; a bus line is only pulled low");
        auto [it, fresh] = driver.emplace(net, who);
        if (!fresh)
          throw BoardError(at.str() + ": net '" + net + "' has two push-pull drivers: " + it->second + " and " + who);
      }
    }
  }

  std::pair<size_t, size_t> target(const std::string& text, const toml::node& n) const {
    auto dot = text.find('.');
    if (dot == std::string::npos) fail(n, "'" + text + "' is not PART.PARAMETER");
    long p = b_.partIndex(text.substr(0, dot));
    if (p < 0) fail(n, "unknown part '" + text.substr(0, dot) + "' in '" + text + "'");
    const BoardFile::PartEntry& e = b_.parts_[static_cast<size_t>(p)];
    const Param* q = e.kind->findParam(text.substr(dot + 1));
    if (!q) fail(n, "part '" + e.name + "' (" + e.kind->name + ") has no parameter '" + text.substr(dot + 1) + "'");
    return {static_cast<size_t>(p), static_cast<size_t>(q - e.kind->params.data())};
  }

  // What `--at TIME NAME=...` takes as an action: a chip's (unplug, plug, reset) or any kind's.
  static bool actionName(const std::string& name) {
    if (name == "unplug" || name == "plug" || name == "reset") return true;
    for (const PartKind& k : PartRegistry::get().kinds())
      if (k.actions.count(name)) return true;
    return false;
  }

  void setting(const toml::table& t) {
    keys(t, {"name", "sets", "what", "min", "max", "default"}, "setting");
    BoardFile::Setting s;
    s.at = place(t);
    const toml::node* n = t.get("name");
    if (!n) fail(t, "a setting needs a name");
    s.name = string(*n, "name");
    if (s.name.empty()) fail(*n, "a setting's name must not be empty");
    if (!wordly(s.name)) fail(*n, quoted(s.name) + ": a setting's " + kNameRule);
    if (actionName(s.name))
      fail(*n, "setting '" + s.name + "': '" + s.name + "=NAME' is an action already; call the setting something else");
    if (b_.findSetting(s.name)) fail(*n, "setting '" + s.name + "' is there already");
    if (auto* w = t.get("what")) s.what = string(*w, "what");
    const toml::node* sets = t.get("sets");
    if (!sets) fail(t, "setting '" + s.name + "' needs the parameter it sets (sets = \"PART.PARAMETER\")");
    for (auto& [text, node] : strings(*sets, "sets")) s.targets.push_back(target(text, *node));
    if (s.targets.empty()) fail(*sets, "setting '" + s.name + "' sets nothing (sets = \"PART.PARAMETER\" or a list of them)");
    const BoardFile::PartEntry& first = b_.parts_[s.targets[0].first];
    s.param = first.kind->params[s.targets[0].second];
    s.param.name = s.name;
    s.live = true;
    for (auto [p, i] : s.targets) {
      const Param& q = b_.parts_[p].kind->params[i];
      if (q.type != s.param.type || q.unit != s.param.unit)
        fail(*sets, "setting '" + s.name + "' sets parameters of different kinds or units");
      s.live &= q.isLive;
    }
    s.param.isLive = s.live;
    // Each bound within what the parameter takes; the two against each other after.
    const double lo = s.param.min, hi = s.param.max;
    auto bound = [&](const char* key, double& into, bool upper) {
      const toml::node* b = t.get(key);
      if (!b) return;
      const std::string text = scalar(*b, key);
      try {
        Value v = s.param.read(text);
        s.param.check(v, lo, hi);
        into = v.number;
      } catch (const BoardError& e) {
        fail(*b, "setting '" + s.name + "': " + e.what());
      }
      (void)upper;
    };
    bound("min", s.param.min, false);
    bound("max", s.param.max, true);
    if (s.param.min > s.param.max)
      fail(t, "setting '" + s.name + "': min " + s.param.show(Value{s.param.min, {}}) + " is above max " +
                  s.param.show(Value{s.param.max, {}}));
    if (const toml::node* d = t.get("default")) {
      const std::string text = scalar(*d, "default");
      try {
        Value v = s.param.read(text);
        s.param.check(v);
        for (auto [p, i] : s.targets) b_.parts_[p].values[i] = v;
      } catch (const BoardError& e) {
        fail(*d, "setting '" + s.name + "': " + e.what());
      }
    }
    s.param.dflt = first.values[s.targets[0].second];
    try {
      s.param.check(s.param.dflt);
    } catch (const BoardError& e) {
      fail(t, "setting '" + s.name + "': the board's value " + e.what());
    }
    b_.settings_.push_back(s);
  }

  void event(const toml::table& t) {
    const toml::node* at = t.get("at");
    if (!at) fail(t, "an event needs its time (at = \"5s\")");
    const std::string when = scalar(*at, "at");
    auto ticks = parseTime(when);
    if (!ticks) fail(*at, "at: " + whyNotTime(when));
    bool any = false;
    // PART.PARAMETER = VALUE written without quotes is a table in TOML: its keys are the
    // part's parameters.
    std::function<void(const toml::table&, const std::string&)> changes = [&](const toml::table& tbl,
                                                                             const std::string& prefix) {
      for (auto&& [key, node] : tbl) {
        const std::string name = prefix + std::string(key.str());
        if (name == "at") continue;
        if (const toml::table* inner = node.as_table()) {
          changes(*inner, name + ".");
          continue;
        }
        any = true;
        BoardFile::EventEntry e;
        e.at = *ticks;
        e.place = place(node);
        e.change = b_.assignment(name, scalar(node, name), true, e.place.str());
        b_.events_.push_back(e);
      }
    };
    changes(t, "");
    if (!any) fail(t, "the event at " + when + " changes nothing");
  }

  BoardFile& b_;
  std::string path_;
  std::map<std::string, std::string> names_;  // a name, and what took it where
  std::set<std::string> netNames_, busLines_;
  std::map<PinRef, std::string> pinOwner_;
  std::map<PinRef, std::string> netOf_;
};

BoardFile BoardFile::load(const std::string& path) { return parse(readTomlFile(path, "board file"), path); }

BoardFile BoardFile::parse(std::string_view text, const std::string& path) {
  BoardFile b;
  b.path_ = path;
  b.name_ = stem(path);
  const toml::table root = parseToml(text, path);
  BoardFileReader(b, path).read(root);
  return b;
}

const BoardFile::Setting* BoardFile::findSetting(const std::string& name) const {
  for (const Setting& s : settings_)
    if (s.name == name) return &s;
  return nullptr;
}

long BoardFile::chipIndex(const std::string& name) const {
  for (size_t i = 0; i < chips_.size(); ++i)
    if (chips_[i].name == name) return static_cast<long>(i);
  return -1;
}

long BoardFile::partIndex(const std::string& name) const {
  for (size_t i = 0; i < parts_.size(); ++i)
    if (parts_[i].name == name) return static_cast<long>(i);
  return -1;
}

std::string BoardFile::pinName(const PinRef& p) const {
  std::string pin = "PIO0_" + std::to_string(p.pin);
  return chips_.size() > 1 ? chips_.at(p.chip).name + "." + pin : pin;
}

Assignment BoardFile::assignment(const std::string& text, bool running, const std::string& where) const {
  auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0)
    throw BoardError((where.empty() ? "" : where + ": ") + "'" + text + "' is not NAME=VALUE");
  return assignment(text.substr(0, eq), text.substr(eq + 1), running, where);
}

Assignment BoardFile::assignment(const std::string& name, const std::string& value, bool running,
                                 const std::string& where) const {
  const std::string prefix = where.empty() ? "" : where + ": ";
  Assignment a;
  a.text = name + "=" + value;
  auto fail = [&](const std::string& why) { throw BoardError(prefix + why); };
  auto param = [&](const Param& p, double lo, double hi, const std::string& what, bool live) {
    if (running && !live)
      fail(what + " cannot change while the board runs (give it with --set)");
    try {
      a.value = p.read(value);
      p.check(a.value, lo, hi);
    } catch (const BoardError& e) {
      fail(e.what());
    }
  };
  if (const Setting* s = findSetting(name)) {
    a.targets = s->targets;
    param(s->param, s->param.min, s->param.max, name, s->live);
    return a;
  }
  if (auto dot = name.find('.'); dot != std::string::npos) {
    long p = partIndex(name.substr(0, dot));
    if (p < 0) fail("unknown part '" + name.substr(0, dot) + "' in '" + name + "'");
    const PartEntry& e = parts_[static_cast<size_t>(p)];
    const Param* q = e.kind->findParam(name.substr(dot + 1));
    if (!q) {
      std::vector<std::string> names;
      for (const Param& x : e.kind->params) names.push_back(x.name);
      fail("part '" + e.name + "' (" + e.kind->name + ") has no parameter '" + name.substr(dot + 1) + "' (it takes " +
           list(names) + ")");
    }
    a.targets.push_back({static_cast<size_t>(p), static_cast<size_t>(q - e.kind->params.data())});
    Param shown = *q;
    shown.name = name;
    param(shown, q->min, q->max, name, q->isLive);
    return a;
  }
  // ACTION=PART or ACTION=CHIP.
  if (long c = chipIndex(value); c >= 0) {
    if (name != "unplug" && name != "plug" && name != "reset")
      fail("chip '" + value + "' has no action '" + name + "' (it takes unplug, plug, reset)");
    a.kind = Assignment::Kind::Action;
    a.chip = true;
    a.index = static_cast<size_t>(c);
    a.action = name;
    return a;
  }
  if (long p = partIndex(value); p >= 0) {
    const PartEntry& e = parts_[static_cast<size_t>(p)];
    if (!e.kind->actions.count(name)) {
      std::vector<std::string> names;
      for (const auto& [n, w] : e.kind->actions) names.push_back(n);
      fail("part '" + value + "' (" + e.kind->name + ") has no action '" + name + "' (it takes " + list(names) + ")");
    }
    a.kind = Assignment::Kind::Action;
    a.index = static_cast<size_t>(p);
    a.action = name;
    return a;
  }
  std::vector<std::string> names;
  for (const Setting& s : settings_) names.push_back(s.name);
  fail("board '" + name_ + "' has no setting '" + name + "' (" +
       (names.empty() ? std::string("it takes none") : "it takes " + list(names)) +
       "; any part's parameter as PART.PARAMETER=VALUE; actions as ACTION=PART)");
  return a;
}

void BoardFile::apply(const Assignment& a) {
  if (a.kind != Assignment::Kind::Param) return;
  for (auto [p, i] : a.targets) parts_[p].values[i] = a.value;
}

}  // namespace lpcsim
