#include "board/scenario.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "board/boards.h"
#include "board/quantity.h"
#include "board/tomlfile.h"

namespace lpcsim {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSteps = 100'000;  // as many as a board file's events
constexpr Ticks kDefaultTimeout = seconds(5), kDefaultAnswerWithin = seconds(1), kDefaultSpan = seconds(1);
// A step that follows a line starts when lpcsim has seen it: at most a slice of board time late.
constexpr Ticks kLateness = millis(20);

std::string listOf(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) s += (s.empty() ? "" : ", ") + i;
  return s;
}

const std::vector<std::string>& stepKeys() {
  static const std::vector<std::string> keys = {
      "wait", "wait-re", "expect", "expect-re", "terminal", "reading", "screen", "pin", "answer", "set", "press",
      "release", "unplug", "plug", "keys", "i2c", "reset", "screenshot"};
  return keys;
}

// "29" as a hex number of at most `max`.
bool hexNumber(const std::string& s, unsigned max, unsigned& v) {
  if (s.empty() || s.size() > 2) return false;
  for (unsigned char c : s)
    if (!std::isxdigit(c)) return false;
  v = static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, 16));
  return v <= max;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// Characters of UTF-8 text: the LCD's user glyphs are shown as one character of several bytes
// ("25\u2462C 61%" is 8 columns).
size_t columns(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// "25%" -> 25.
bool percent(const std::string& text, double& v) {
  if (text.size() < 2 || text.back() != '%') return false;
  char* end = nullptr;
  const std::string number = text.substr(0, text.size() - 1);
  v = std::strtod(number.c_str(), &end);
  return !number.empty() && *end == 0 && std::isfinite(v) && v >= 0 && v <= 100;
}

}  // namespace

class ScenarioReader {
 public:
  ScenarioReader(ScenarioFile& out, const std::string& path) : s_(out), path_(path) {
    dir_ = fs::path(path).parent_path();
  }

  void read(const toml::table& root) {
    for (auto&& [key, node] : root) {
      const std::string k(key.str());
      if (k != "description" && k != "board" && k != "image" && k != "set" && k != "steps")
        fail(node, "unknown key '" + k + "' (a scenario file has description, board, image, set, steps)");
    }
    if (auto* d = root.get("description")) s_.description_ = string(*d, "description");
    if (auto* i = root.get("image"))
      for (auto& [text, n] : strings(*i, "image")) s_.images_.push_back(relative(text));
    readBoard(root);
    if (auto* set = root.get("set"))
      for (auto& [text, n] : strings(*set, "set")) {
        try {
          Assignment a = s_.board_.assignment(text, false);
          s_.board_.apply(a);
        } catch (const BoardError& e) {
          fail(*n, std::string("set: ") + e.what());
        }
        s_.settings_.push_back(text);
      }
    const toml::node* steps = root.get("steps");
    if (!steps) fail(root, "a scenario needs its steps ([[steps]])");
    const toml::array* a = steps->as_array();
    if (!a || a->empty()) fail(*steps, "steps must be a list of tables ([[steps]])");
    if (a->size() > kMaxSteps) fail(*steps, "more than " + std::to_string(kMaxSteps) + " steps");
    for (const toml::node& e : *a) {
      if (!e.is_table()) fail(e, "steps must be a list of tables ([[steps]])");
      step(*e.as_table());
    }
  }

 private:
  Place place(const toml::node& n) const { return {path_, static_cast<int>(n.source().begin.line)}; }
  [[noreturn]] void fail(const toml::node& n, const std::string& what) const {
    throw BoardError(place(n).str() + ": " + what);
  }

  std::string relative(const std::string& file) const {
    if (file.empty() || fs::path(file).is_absolute() || dir_.empty()) return file;
    return (dir_ / file).string();
  }

  std::string string(const toml::node& n, const std::string& what) const {
    if (!n.is_string()) fail(n, what + " must be text in quotes");
    return n.as_string()->get();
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
  Ticks time(const toml::node& n, const std::string& what) const {
    const std::string text = string(n, what);
    auto t = parseTime(text);
    if (!t) fail(n, what + ": " + whyNotTime(text));
    return *t;
  }

  void readBoard(const toml::table& root) {
    std::string file;
    if (auto* b = root.get("board")) {
      const std::string board = string(*b, "board");
      file = fs::path(board).extension() == ".toml" ? relative(board) : boardFile(board);
      std::error_code ec;
      if (!fs::is_regular_file(file, ec))
        fail(*b, fs::path(board).extension() == ".toml" ? "board '" + board + "': no such file"
                                                        : "no board '" + board + "' (see lpcsim boards)");
    } else if (!s_.images_.empty()) {
      file = boardFileFor(s_.images_[0]);
      if (file.empty()) file = boardFile("bare");
    } else {
      fail(root, "a scenario names its board (board = \"NAME\" or \"FILE.toml\") or its image (image = \"FILE.elf\")");
    }
    s_.boardPath_ = file;
    s_.board_ = BoardFile::load(file);
  }

  // The first part of a kind, or the one named; its name.
  std::string partOf(const std::string& kind, const toml::table& t, const std::string& what) const {
    if (auto* p = t.get("part")) {
      const std::string name = string(*p, "part");
      long i = s_.board_.partIndex(name);
      if (i < 0 || s_.board_.parts()[static_cast<size_t>(i)].kind->name != kind)
        fail(*p, what + ": board '" + s_.board_.name() + "' has no " + kind + " called '" + name + "'");
      return name;
    }
    for (const BoardFile::PartEntry& e : s_.board_.parts())
      if (e.kind->name == kind) return e.name;
    fail(t, what + ": board '" + s_.board_.name() + "' has no " + kind);
  }

  PinRef pin(const std::string& text, const toml::node& n) const {
    std::string chipName, pinName = text;
    if (auto dot = text.find('.'); dot != std::string::npos) {
      chipName = text.substr(0, dot);
      pinName = text.substr(dot + 1);
    }
    PinRef p;
    if (!chipName.empty()) {
      long c = s_.board_.chipIndex(chipName);
      if (c < 0) fail(n, "pin: board '" + s_.board_.name() + "' has no chip '" + chipName + "'");
      p.chip = static_cast<size_t>(c);
    } else if (s_.board_.chips().size() > 1) {
      fail(n, "pin: '" + text + "' names no chip, and board '" + s_.board_.name() + "' has several (write " +
                  s_.board_.chips()[0].name + "." + text + ")");
    }
    if (pinName.size() != 6 || pinName.compare(0, 5, "PIO0_") != 0 || pinName[5] < '0' || pinName[5] > '5')
      fail(n, "pin: unknown pin '" + text + "' (an LPC810 has PIO0_0 to PIO0_5)");
    p.pin = unsigned(pinName[5] - '0');
    return p;
  }

  // The keys a step may have besides its kind's.
  void allow(const toml::table& t, const std::string& kind, std::initializer_list<const char*> extra) const {
    for (auto&& [key, node] : t) {
      const std::string k(key.str());
      if (k == kind || k == "at" || k == "after") continue;
      bool ok = false;
      for (const char* e : extra) ok |= k == e;
      if (ok) continue;
      std::vector<std::string> names = {"at", "after"};
      for (const char* e : extra) names.push_back(e);
      if (std::find(stepKeys().begin(), stepKeys().end(), k) != stepKeys().end())
        fail(node, "a step does one thing: '" + kind + "' and '" + k + "' in one step (give each its own [[steps]])");
      fail(node, kind + ": unknown key '" + k + "' (it takes " + listOf(names) + ")");
    }
  }

  void step(const toml::table& t) {
    ScenarioStep st;
    st.place = place(t);
    for (auto&& [key, node] : t) {
      const std::string k(key.str());
      if (std::find(stepKeys().begin(), stepKeys().end(), k) != stepKeys().end() && st.key.empty()) st.key = k;
    }
    if (st.key.empty())
      fail(t, "a step needs what it does: one of " + listOf(stepKeys()));
    const toml::node& v = *t.get(st.key);
    st.place = place(v);  // the line that says what the step does
    const toml::node* at = t.get("at");
    const toml::node* after = t.get("after");
    if (at && after) fail(*after, "a step has at (a time from power-on) or after (a delay), not both");
    if (at) {
      st.absolute = true;
      st.at = time(*at, "at");
    } else if (after) {
      st.at = time(*after, "after");
    }
    const std::string& k = st.key;
    Ticks span = 0;
    auto ticks = [&](const char* key, Ticks dflt) {
      const toml::node* n = t.get(key);
      return n ? time(*n, key) : dflt;
    };
    if (k == "wait" || k == "wait-re" || k == "expect" || k == "expect-re" || k == "terminal" || k == "reading") {
      const bool wait = k.rfind("wait", 0) == 0;
      if (k == "terminal" || k == "reading") allow(t, k, {"within", "part"});
      else allow(t, k, {wait ? "timeout" : "within"});
      const std::string text = string(v, k);
      std::string scoped = text;
      if (k == "terminal") scoped = partOf("terminal", t, k) + ": " + text;
      if (k == "reading") scoped = partOf("node-reader", t, k) + ": " + text;
      try {
        st.line = k.size() > 3 && k.substr(k.size() - 3) == "-re" ? LineMatch::regex(scoped) : LineMatch::text(scoped);
      } catch (const BoardError& e) {
        fail(v, k + ": " + e.what());
      }
      st.kind = wait ? ScenarioStep::Kind::Wait : ScenarioStep::Kind::Expect;
      st.within = wait ? ticks("timeout", kDefaultTimeout) : ticks("within", 0);
      span = st.within;
      st.show = k + " " + st.line->show();
    } else if (k == "screen") {
      st.part = partOf("aqm0802a", t, k);
      allow(t, k, {"part"});
      for (auto& [row, n] : strings(v, "screen")) st.rows.push_back(row);
      if (st.rows.empty() || st.rows.size() > 2) fail(v, "screen: one or two rows of text, as [\"ROW1\", \"ROW2\"]");
      for (size_t i = 0; i < st.rows.size(); ++i)
        if (columns(st.rows[i]) > 8)
          fail(v, "screen: row " + std::to_string(i + 1) + " '" + st.rows[i] + "' is longer than the LCD's 8 columns");
      st.kind = ScenarioStep::Kind::Screen;
      st.show = "screen";
      for (const std::string& r : st.rows) st.show += " '" + r + "'";
    } else if (k == "pin") {
      st.pinName = string(v, "pin");
      st.pin = pin(st.pinName, v);
      const int given = (t.get("level") != nullptr) + (t.get("frequency") != nullptr) + (t.get("duty") != nullptr);
      if (given != 1) fail(t, "pin " + st.pinName + ": give one of level, frequency, duty");
      if (const toml::node* l = t.get("level")) {
        allow(t, k, {"level", "for"});
        const std::string level = string(*l, "level");
        if (level != "high" && level != "low") fail(*l, "level: high or low, not '" + level + "'");
        st.level = level == "high";
        st.kind = ScenarioStep::Kind::Level;
        st.span = ticks("for", 0);
        st.show = "pin " + st.pinName + " " + level + (st.span ? " for " + formatTime(st.span) : "");
      } else {
        const bool freq = t.get("frequency") != nullptr;
        const char* what = freq ? "frequency" : "duty";
        allow(t, k, {what, "for", "tolerance"});
        const std::string text = string(*t.get(what), what);
        if (freq) {
          try {
            st.value = parseQuantity("frequency", text, "Hz");
          } catch (const BoardError& e) {
            fail(*t.get(what), e.what());
          }
          if (!(st.value > 0)) fail(*t.get(what), "frequency: above 0Hz");
        } else if (!percent(text, st.value)) {
          fail(*t.get(what), "duty: a percentage from 0% to 100%, not '" + text + "'");
        }
        st.tolerance = freq ? 0.01 : 1.0;
        if (const toml::node* tol = t.get("tolerance")) {
          const std::string tt = string(*tol, "tolerance");
          double p = 0;
          if (!percent(tt, p)) fail(*tol, "tolerance: a percentage, as \"2%\", not '" + tt + "'");
          st.tolerance = freq ? p / 100.0 : p;
        }
        st.span = ticks("for", kDefaultSpan);
        if (st.span == 0) fail(t, std::string(what) + ": measured over a time (for = \"1s\")");
        st.kind = freq ? ScenarioStep::Kind::Frequency : ScenarioStep::Kind::Duty;
        st.show = "pin " + st.pinName + " " + what + " " + text + " over " + formatTime(st.span);
      }
      span = st.span;
    } else if (k == "answer") {
      allow(t, k, {"within"});
      const std::string text = string(v, "answer");
      if (text == "nack") {
        st.nack = true;
      } else {
        for (const std::string& w : words(text)) {
          unsigned b;
          if (!hexNumber(w, 0xFF, b)) fail(v, "answer: '" + w + "' is not a byte in hex (answer = \"03 52\" or \"nack\")");
          st.bytes.push_back(static_cast<uint8_t>(b));
        }
        if (st.bytes.empty()) fail(v, "answer: the bytes read (answer = \"03 52\") or \"nack\"");
      }
      if (!sawI2c_) fail(t, "answer: there is no i2c step before it to answer");
      st.kind = ScenarioStep::Kind::Answer;
      st.within = ticks("within", kDefaultAnswerWithin);
      span = st.within;
      st.show = "answer '" + text + "'";
    } else if (k == "set" || k == "press" || k == "release" || k == "unplug" || k == "plug" || k == "reset") {
      allow(t, k, {});
      for (auto& [text, n] : strings(v, k)) {
        const std::string change = k == "set" ? text : k + "=" + text;
        try {
          s_.board_.assignment(change, true);
        } catch (const BoardError& e) {
          fail(*n, k + ": " + e.what());
        }
        st.changes.push_back(change);
      }
      if (st.changes.empty()) fail(v, k + ": nothing to do");
      st.kind = ScenarioStep::Kind::Set;
      st.show = k == "set" ? "set " + listOf(st.changes) : k + " " + string(v, k);
    } else if (k == "keys") {
      allow(t, k, {"part"});
      std::string err;
      if (!unescapeKeys(string(v, "keys"), st.text, err)) fail(v, "keys: " + err);
      partOf("terminal", t, "keys");
      st.kind = ScenarioStep::Kind::Keys;
      st.show = "keys '" + string(v, "keys") + "'";
    } else if (k == "i2c") {
      allow(t, k, {});
      st.text = string(v, "i2c");
      if (s_.board_.buses().empty()) fail(v, "i2c: board '" + s_.board_.name() + "' has no I2C bus");
      std::string err;
      if (!parseTransfer(st.text, st.transfer, err)) fail(v, "i2c '" + st.text + "': " + err);
      sawI2c_ = true;
      st.kind = ScenarioStep::Kind::I2c;
      st.show = "i2c '" + st.text + "'";
    } else if (k == "screenshot") {
      allow(t, k, {"part"});
      st.part = partOf("aqm0802a", t, k);
      st.text = string(v, "screenshot");  // an output, as --lcd-png: where lpcsim runs
      st.kind = ScenarioStep::Kind::Screenshot;
      st.show = "screenshot " + string(v, "screenshot");
    }
    // How late this step can end at the latest (each term is at most the longest run, so the
    // sum cannot wrap before it is checked).
    longest_ = st.absolute ? std::max(longest_, st.at) : longest_ + st.at;
    longest_ += span + kLateness;
    if (longest_ > kMaxTime - seconds(1))
      fail(v, st.key + ": the steps up to this one go past the longest run (" + formatTime(kMaxTime) + ")");
    s_.longest_ = longest_;
    s_.steps_.push_back(std::move(st));
  }

  ScenarioFile& s_;
  std::string path_;
  fs::path dir_;
  bool sawI2c_ = false;
  Ticks longest_ = 0;
};

bool unescapeKeys(const std::string& in, std::string& out, std::string& err) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (++i >= in.size()) return err = "a lone backslash at the end", false;
    switch (in[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        const std::string hex = i + 2 < in.size() ? in.substr(i + 1, 2) : "";
        if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[1])))
          return err = "\\x needs two hex digits", false;
        out += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 2;
        break;
      }
      default: return err = std::string("unknown escape \\") + in[i], false;
    }
  }
  return true;
}

bool parseTransfer(const std::string& text, I2cTransfer& t, std::string& err) {
  const std::vector<std::string> w = words(text);
  if (w.size() < 2) return err = "write it as 'write ADDR BYTE...' or 'read ADDR COUNT'", false;
  unsigned addr;
  if (!hexNumber(w[1], 0x7F, addr)) return err = "'" + w[1] + "' is not a 7-bit address in hex", false;
  if (w[0] == "write") {
    std::vector<uint8_t> bytes;
    for (size_t k = 2; k < w.size(); ++k) {
      unsigned b;
      if (!hexNumber(w[k], 0xFF, b)) return err = "'" + w[k] + "' is not a byte in hex", false;
      bytes.push_back(static_cast<uint8_t>(b));
    }
    t = bytes.empty() ? I2cTransfer::probe(static_cast<uint8_t>(addr))
                      : I2cTransfer::writeTo(static_cast<uint8_t>(addr), bytes);
    return true;
  }
  if (w[0] == "read") {
    const bool digits = w.size() == 3 && !w[2].empty() && w[2].size() <= 3 &&
                        std::all_of(w[2].begin(), w[2].end(), [](unsigned char c) { return std::isdigit(c); });
    const unsigned long n = digits ? std::stoul(w[2]) : 0;
    if (n == 0 || n > 255) return err = "read takes a count of 1 to 255", false;
    t = I2cTransfer::readFrom(static_cast<uint8_t>(addr), n);
    return true;
  }
  return err = "'" + w[0] + "' is neither write nor read", false;
}

ScenarioFile ScenarioFile::load(const std::string& path) { return parse(readTomlFile(path, "scenario file"), path); }

ScenarioFile ScenarioFile::parse(std::string_view text, const std::string& path) {
  ScenarioFile s;
  s.path_ = path;
  s.name_ = fs::path(path).stem().string();
  const toml::table root = parseToml(text, path);
  ScenarioReader(s, path).read(root);
  return s;
}

}  // namespace lpcsim
