// Value change dump of nets, for a waveform viewer (GTKWave and the like).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "base/net.h"
#include "base/time.h"

namespace lpcsim {

class VcdWriter {
 public:
  // Opens `path`; throws std::runtime_error ("PATH: cannot write: reason") if it cannot.
  explicit VcdWriter(const std::string& path);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Adds a net under the signal name `signal` ("PIO0_2", "node.PIO0_4"); before start().
  void watch(Net& net, const std::string& signal);
  // Writes the header and the initial values at time `t`.
  void start(Ticks t);
  // Writes the final time stamp and closes the file; throws std::runtime_error with the path
  // and the reason when any of it could not be written (a full disk, a quota).
  void finish(Ticks t);

 private:
  void change(Ticks when, size_t index, bool level);
  void stamp(Ticks when);
  std::string path_;
  std::FILE* f_;
  struct Signal {
    Net* net;
    std::string name, id;
  };
  std::vector<Signal> signals_;
  Ticks last_ = kNever;
  bool started_ = false;
};

}  // namespace lpcsim
