// Value change dump of nets, for a waveform viewer (GTKWave, PulseView, sigrok-cli).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "base/net.h"
#include "base/time.h"
#include "tools/outfile.h"

namespace lpcsim {

class VcdWriter {
 public:
  // Makes `path` (under a temporary name until finish()); throws std::runtime_error ("PATH:
  // cannot write: reason") if it cannot. `longest` is the latest time the dump may reach: the
  // time scale is the finest (1 ps, 10 ps, ...) whose stamps hold it in 64 bits.
  explicit VcdWriter(const std::string& path, Ticks longest = kMaxTime);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Adds a net under the signal name `signal` ("PIO0_2", "node.PIO0_4"); before start(). The
  // name is the signal's whole name in the dump, so that tools that flatten scopes
  // (sigrok-cli, PulseView) still tell node.PIO0_4 from PIO0_4 of another chip.
  void watch(Net& net, const std::string& signal);
  // Writes the header and the initial values at time `t`.
  void start(Ticks t);
  // Writes the final time stamp and puts the file in place; throws std::runtime_error with the
  // path and the reason when any of it could not be written (a full disk, a quota).
  void finish(Ticks t);
  // The latest time a dump at the finest scale (1 ps) reaches: 2^64 ps, about 213 days.
  static constexpr Ticks kFinestReach = static_cast<Ticks>((static_cast<unsigned __int128>(~0ull) * 3) / 12500);
  // The time scale, in picoseconds a unit.
  unsigned long long scale() const { return scale_; }

 private:
  void change(Ticks when, size_t index, bool level);
  void stamp(Ticks when);
  std::unique_ptr<OutputFile> out_;
  std::FILE* f_;
  unsigned long long scale_ = 1;
  struct Signal {
    Net* net;
    std::string name, id;
  };
  std::vector<Signal> signals_;
  unsigned long long last_ = ~0ull;
  bool started_ = false;
};

}  // namespace lpcsim
