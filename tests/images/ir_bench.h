// Test benches of the IR images: what a second IR receiver's output says (its marks and spaces,
// decoded by the 2x rule).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/net.h"
#include "base/time.h"

namespace lpcsim::testing {

// The levels of a net with their times, and the bytes of the frames on it as a receiver
// module's output (low = mark): a frame starts at a low of at least 2 ms, each data bit's space
// is a 1 when longer than twice its mark, and a space over 8 ms ends it.
class NetLog {
 public:
  explicit NetLog(Net& net) {
    net.onChange([this](Ticks when, bool level) { edges_.push_back({when, level}); });
  }
  struct Edge {
    Ticks when;
    bool high;
  };
  const std::vector<Edge>& edges() const { return edges_; }
  void clear() { edges_.clear(); }

  // Every frame's bytes (a frame whose bits do not fill whole bytes gives its whole bytes).
  std::vector<std::vector<uint8_t>> frames() const {
    std::vector<std::vector<uint8_t>> out;
    size_t i = 0;
    while (i + 1 < edges_.size()) {
      // A falling edge followed by a low of at least 2 ms: a leader.
      if (edges_[i].high || edges_[i + 1].when - edges_[i].when < millis(2)) {
        ++i;
        continue;
      }
      std::vector<uint8_t> bytes;
      unsigned bits = 0;
      size_t k = i + 2;  // the first data mark's falling edge
      while (k + 2 < edges_.size()) {
        const Ticks mark = edges_[k + 1].when - edges_[k].when;
        const Ticks space = edges_[k + 2].when - edges_[k + 1].when;
        if (space > millis(8)) break;
        if (bits % 8 == 0) bytes.push_back(0);
        bytes.back() = uint8_t(bytes.back() << 1 | (space > 2 * mark));
        ++bits;
        k += 2;
      }
      if (bits % 8) bytes.pop_back();
      out.push_back(bytes);
      i = k + 1;
    }
    return out;
  }

 private:
  std::vector<Edge> edges_;
};

}  // namespace lpcsim::testing
