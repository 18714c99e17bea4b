/*
 * Records level changes of watched nets as a VCD text file. Nets are registered with watch(),
 * start() writes the declarations and initial levels, and from then on net callbacks append
 * changes until finish() closes the file. All time stamps pass through stamp(), which remembers
 * the last one written.
 */
#include "tools/vcd.h"

#include <cerrno>
#include <cstring>

#include <stdexcept>

namespace lpcsim {

namespace {
// Board ticks (1/240 MHz) in picoseconds: 4166.67 ps each, rounded to the nearest picosecond.
unsigned long long picoseconds(Ticks t) {
  // A tick is 12500/3 ps, so adding 1 before dividing rounds to nearest: 2 ticks give 25001 / 3 =
  // 8333. The 128-bit product keeps long runs from overflowing.
  return static_cast<unsigned long long>((static_cast<unsigned __int128>(t) * 12500 + 1) / 3);
}
// Counts in base 94 over the printable characters from '!' to '~', lowest digit first: 0 gives
// "!", 94 gives "!" followed by a double quote.
std::string identifier(size_t i) {
  std::string id;
  do {
    id += static_cast<char>('!' + i % 94);
    i /= 94;
  } while (i);
  return id;
}
}  // namespace

VcdWriter::VcdWriter(const std::string& path) : path_(path), f_(std::fopen(path.c_str(), "w")) {
  if (!f_) throw std::runtime_error(path + ": cannot write: " + std::strerror(errno));
}

VcdWriter::~VcdWriter() {
  if (f_) std::fclose(f_);
}

void VcdWriter::watch(Net& net, const std::string& signal) {
  size_t index = signals_.size();
  signals_.push_back({&net, signal, identifier(index)});
  // Captures the index, not the element's address, which would dangle once signals_ reallocates.
  net.onChange([this, index](Ticks when, bool level) { change(when, index, level); });
}

void VcdWriter::start(Ticks t) {
  std::fprintf(f_, "$version lpcsim $end\n$timescale 1ps $end\n$scope module board $end\n");
  // "node.PIO0_4" is PIO0_4 in the scope of the chip called node.
  std::string scope;
  for (const Signal& s : signals_) {
    auto dot = s.name.rfind('.');
    std::string want = dot == std::string::npos ? "" : s.name.substr(0, dot);
    // Scopes follow runs of neighbouring signals, so a chip whose signals are not adjacent has its
    // scope opened again.
    if (want != scope) {
      if (!scope.empty()) std::fprintf(f_, "$upscope $end\n");
      if (!want.empty()) std::fprintf(f_, "$scope module %s $end\n", want.c_str());
      scope = want;
    }
    std::string leaf = dot == std::string::npos ? s.name : s.name.substr(dot + 1);
    std::fprintf(f_, "$var wire 1 %s %s $end\n", s.id.c_str(), leaf.c_str());
  }
  if (!scope.empty()) std::fprintf(f_, "$upscope $end\n");
  std::fprintf(f_, "$upscope $end\n$enddefinitions $end\n");
  stamp(t);
  std::fprintf(f_, "$dumpvars\n");
  for (const Signal& s : signals_) std::fprintf(f_, "%c%s\n", s.net->level() ? '1' : '0', s.id.c_str());
  std::fprintf(f_, "$end\n");
  started_ = true;
}

void VcdWriter::stamp(Ticks when) {
  // Changes at the same tick share one time stamp.
  if (when == last_) return;
  last_ = when;
  std::fprintf(f_, "#%llu\n", picoseconds(when));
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
  errno = 0;
  const bool failed = std::fflush(f_) != 0 || std::ferror(f_);
  // Saved before fclose, which may overwrite errno.
  const int why = errno;
  const bool closeFailed = std::fclose(f_) != 0;
  // Cleared before the throw so the destructor does not close the file twice.
  f_ = nullptr;
  if (failed || closeFailed)
    throw std::runtime_error(path_ + ": cannot write: " + std::strerror(why ? why : errno ? errno : EIO));
}

}  // namespace lpcsim
