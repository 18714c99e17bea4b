/*
 * Turns the kind declarations gathered by the build into one sorted, validated registry, and the
 * text given for a parameter into a value and back. read() settles only the form of a text; its
 * range or choices are left to check(), and show() and range() word both for messages. A kind's
 * parameters and a part's values are parallel lists, so the position findParam() leads to is also
 * the value's index. Bad input throws BoardError, while asking for an undeclared parameter throws
 * std::logic_error.
 */
#include "board/registry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

// Written by the build from sim/board/kinds/*.cpp: every kind declared there.
std::vector<lpcsim::PartKind> lpcsimAllPartKinds();

namespace lpcsim {

Param Param::number(std::string name, std::string unit, double dflt, double min, double max, std::string what) {
  Param p;
  p.name = std::move(name);
  p.unit = std::move(unit);
  p.what = std::move(what);
  p.dflt.number = dflt;
  p.min = min;
  p.max = max;
  return p;
}

Param Param::integer(std::string name, long dflt, long min, long max, std::string what) {
  // A long stays far below kHuge, so range() words an integer's own limits with both ends, as in
  // 0..127.
  Param p = number(std::move(name), "", double(dflt), double(min), double(max), std::move(what));
  p.type = Type::Integer;
  return p;
}

Param Param::flag(std::string name, bool dflt, std::string what) {
  // A flag is a number held to 0..1: a default of true is stored as 1, and show() words any
  // nonzero value as true.
  Param p = number(std::move(name), "", dflt ? 1 : 0, 0, 1, std::move(what));
  p.type = Type::Flag;
  return p;
}

// min and max keep their open defaults, since check() returns for text before it compares numbers.
Param Param::text(std::string name, std::string dflt, std::string what, std::vector<std::string> choices) {
  Param p;
  p.name = std::move(name);
  p.type = Type::Text;
  p.what = std::move(what);
  p.dflt.text = std::move(dflt);
  p.choices = std::move(choices);
  return p;
}

// Reading does not apply min and max: "300" reads well for an integer declared 0..127, and it is
// check() that refuses it.
Value Param::read(const std::string& text) const {
  Value v;
  switch (type) {
    case Type::Text:
      v.text = text;
      break;
    case Type::Flag: {
      std::string t = text;
      // tolower() is undefined for a negative char, hence the unsigned char. "Yes" and "ON" pass
      // this way, while the error still quotes the text as given.
      std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (t == "true" || t == "yes" || t == "on" || t == "1") v.number = 1;
      else if (t == "false" || t == "no" || t == "off" || t == "0") v.number = 0;
      else throw BoardError(name + ": '" + text + "' is neither true nor false");
      break;
    }
    case Type::Integer: {
      char* end = nullptr;
      // strtol reports overflow through errno but never clears it, so an ERANGE left from earlier
      // would refuse a good number.
      errno = 0;
      // Decimal, or hex as 0x24; a leading 0 is no octal prefix (010 is ten).
      const size_t digits = text.find_first_not_of("+-");
      const bool hex = digits != std::string::npos && digits + 1 < text.size() && text[digits] == '0' &&
                       (text[digits + 1] == 'x' || text[digits + 1] == 'X');
      // The sign was skipped to find the prefix, so -0x24 is read as hex and gives -36.
      long n = std::strtol(text.c_str(), &end, hex ? 16 : 10);
      // strtol skips leading blanks and does not complain about an empty string, so both are
      // refused by hand; *end catches a tail, such as the mm of 5mm.
      if (text.empty() || *end || std::isspace(static_cast<unsigned char>(text[0])))
        throw BoardError(name + ": '" + text + "' is not a whole number");
      if (errno == ERANGE)
        throw BoardError(name + ": " + text + " is outside " + range());
      v.number = double(n);
      break;
    }
    case Type::Number:
      v.number = parseQuantity(name, text, unit);
      break;
  }
  return v;
}

void Param::check(const Value& v, double lo, double hi) const {
  if (type == Type::Text) {
    if (!choices.empty() && std::find(choices.begin(), choices.end(), v.text) == choices.end())
      throw BoardError(name + ": '" + v.text + "' is not " + range(lo, hi));
    // Runs after the choices, so a kind's own check sees only text that is among them.
    if (textCheck) textCheck(v.text);
    return;
  }
  if (v.number < lo || v.number > hi)
    throw BoardError(name + ": " + show(v) + " is outside " + range(lo, hi));
}

std::string Param::show(const Value& v) const {
  switch (type) {
    case Type::Text: return v.text;
    case Type::Flag: return v.number != 0 ? "true" : "false";
    case Type::Integer: return std::to_string(static_cast<long>(v.number));
    case Type::Number: break;
  }
  return showQuantity(v.number, unit);
}

std::string Param::range(double lo, double hi) const {
  switch (type) {
    case Type::Flag: return "true or false";
    case Type::Text: {
      if (choices.empty()) return "text";
      std::string s = "one of ";
      for (size_t i = 0; i < choices.size(); ++i) s += (i ? ", " : "") + choices[i];
      return s;
    }
    case Type::Integer:
    case Type::Number: break;
  }
  // A bound at or beyond kHuge counts as open and is not printed: 5 with an open top becomes "at
  // least 5".
  auto end = [&](double x) { return std::fabs(x) >= kHuge ? std::string() : show(Value{x, {}}); };
  if (lo <= -kHuge && hi >= kHuge) return unit.empty() ? "any number" : "any value in " + unit;
  if (hi >= kHuge) return "at least " + end(lo);
  if (lo <= -kHuge) return "at most " + end(hi);
  return end(lo) + ".." + end(hi);
}

const Value& PartValues::value(const std::string& param) const {
  const Param* p = kind_.findParam(param);
  if (!p) throw std::logic_error("part kind '" + kind_.name + "' checks parameter '" + param + "' it never declared");
  // The distance from the first parameter is the index; at() throws if there are fewer values than
  // parameters.
  return values_.at(static_cast<size_t>(p - kind_.params.data()));
}

// The result points into params, so adding a parameter afterwards can invalidate it.
const Param* PartKind::findParam(const std::string& n) const {
  for (const Param& p : params)
    if (p.name == n) return &p;
  return nullptr;
}

const TerminalSpec* PartKind::findTerminal(const std::string& n) const {
  for (const TerminalSpec& t : terminals)
    if (t.name == n) return &t;
  return nullptr;
}

Ticks PartContext::ticks(const std::string& p) const {
  // Rounded rather than cut: a product that lands on 39.9999 because of binary fractions gives 40
  // ticks, not 39.
  return static_cast<Ticks>(std::llround(number(p) * double(kTicksPerSecond)));
}

// Built on the first call, once even with several threads, so a declaration the constructor
// rejects throws out of that call.
const PartRegistry& PartRegistry::get() {
  static const PartRegistry registry;
  return registry;
}

PartRegistry::PartRegistry() : kinds_(lpcsimAllPartKinds()) {
  // Sorting puts equal names side by side, so the loop below need only compare neighbours; names()
  // lists the kinds in this order too.
  std::sort(kinds_.begin(), kinds_.end(), [](const PartKind& a, const PartKind& b) { return a.name < b.name; });
  for (size_t i = 1; i < kinds_.size(); ++i)
    if (kinds_[i].name == kinds_[i - 1].name) throw std::logic_error("part kind '" + kinds_[i].name + "' declared twice");
  for (const PartKind& k : kinds_) {
    if (!k.make) throw std::logic_error("part kind '" + k.name + "' has no factory");
    for (const Param& p : k.params) {
      // A part's terminals, parameters and these keys are written in one table of the board file,
      // so each key there must have a single meaning.
      if (k.findTerminal(p.name) || p.name == "kind" || p.name == "name" || p.name == "bus")
        throw std::logic_error("part kind '" + k.name + "': parameter '" + p.name + "' shadows a terminal or key");
      p.check(p.dflt);  // a default outside its own range is a mistake in the declaration
    }
  }
}

const PartKind* PartRegistry::find(const std::string& name) const {
  for (const PartKind& k : kinds_)
    if (k.name == name) return &k;
  return nullptr;
}

std::string PartRegistry::names() const {
  std::string s;
  for (const PartKind& k : kinds_) s += (s.empty() ? "" : ", ") + k.name;
  return s;
}

}  // namespace lpcsim
