#include "tools/vcd.h"


namespace lpcsim {

namespace {
// Board ticks (1/240 MHz) in picoseconds: 4166.67 ps each, rounded to the nearest picosecond.
unsigned __int128 picoseconds(Ticks t) { return (static_cast<unsigned __int128>(t) * 12500 + 1) / 3; }
std::string identifier(size_t i) {
  std::string id;
  do {
    id += static_cast<char>('!' + i % 94);
    i /= 94;
  } while (i);
  return id;
}
}  // namespace

VcdWriter::VcdWriter(const std::string& path, Ticks longest)
    : out_(std::make_unique<OutputFile>(path)), f_(out_->stream()) {
  // Picoseconds fit 64 bits for 213 days; a longer run takes a coarser scale.
  const unsigned __int128 ps = (static_cast<unsigned __int128>(longest) * 12500 + 1) / 3;
  while (ps / scale_ > ~0ull) scale_ *= 10;
}

VcdWriter::~VcdWriter() = default;

void VcdWriter::watch(Net& net, const std::string& signal) {
  size_t index = signals_.size();
  signals_.push_back({&net, signal, identifier(index)});
  // Captures the index, not the element's address, which would dangle once signals_ reallocates.
  net.onChange([this, index](Ticks when, bool level) { change(when, index, level); });
}

void VcdWriter::start(Ticks t) {
  static const char* const units[] = {"ps", "ns", "us", "ms", "s"};
  unsigned long long s = scale_;
  unsigned unit = 0, digits = 0;
  for (; s >= 10; s /= 10) ++digits;
  unit = digits / 3;
  std::string mult = "1";
  for (unsigned i = 0; i < digits % 3; ++i) mult += '0';
  std::fprintf(f_, "$version lpcsim $end\n$timescale %s%s $end\n$scope module board $end\n", mult.c_str(), units[unit]);
  for (const Signal& sig : signals_) std::fprintf(f_, "$var wire 1 %s %s $end\n", sig.id.c_str(), sig.name.c_str());
  std::fprintf(f_, "$upscope $end\n$enddefinitions $end\n");
  stamp(t);
  std::fprintf(f_, "$dumpvars\n");
  for (const Signal& sig : signals_) std::fprintf(f_, "%c%s\n", sig.net->level() ? '1' : '0', sig.id.c_str());
  std::fprintf(f_, "$end\n");
  started_ = true;
}

void VcdWriter::stamp(Ticks when) {
  const unsigned long long at = static_cast<unsigned long long>(picoseconds(when) / scale_);
  if (at == last_) return;
  last_ = at;
  std::fprintf(f_, "#%llu\n", at);
}

void VcdWriter::change(Ticks when, size_t index, bool level) {
  // Levels before start() are covered by its initial dump, and after finish() the file is gone.
  if (!started_ || !f_) return;
  stamp(when);
  std::fprintf(f_, "%c%s\n", level ? '1' : '0', signals_[index].id.c_str());
}

void VcdWriter::finish(Ticks t) {
  if (!f_) return;
  if (started_) stamp(t);
  f_ = nullptr;
  out_->commit();
}

}  // namespace lpcsim
