// Hostile input for the IR receiver: random and mutated pulse trains (random lengths, truncated
// and mangled frames, noise bursts, glitches, overlong frames, an output stuck low) played into
// rc_receive on the simulated chip (test image rcprobe, 24 MHz). After every call that returns
// it checks what must hold whatever came in:
//   - the result is one of the defined codes;
//   - no static byte changed but the record, its two 32-byte buffers and the probe's own result
//     copies (the guard bytes around the buffers included);
//   - the stack stayed inside its 256-byte reserve, and the core never faulted;
//   - a successful capture's byte counts fit the buffers;
//   - a clean frame (sound timing, whole bytes, one or two frames) that arrived at an idle
//     receiver gives exactly its bytes, and a clean overlong one RC_ERR_TOOLONG.
// Used by a fixed-seed sample in the tests and by the campaign in bench/.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/time.h"
#include "board/board.h"
#include "board/elf.h"
#include "chip/lpc810.h"
#include "parts/patterngen.h"

namespace lpcsim::hostile {

struct Stats {
  uint64_t trains = 0;
  uint64_t calls = 0;
  uint64_t codes[5] = {};  // RC_ERR_NORMAL, NOTFIT, TOOLONG, ILLEGAL, TIMEOUT (0, -1 .. -4)
  uint64_t cleanChecked = 0;  // clean trains whose result was checked against their bytes
  uint64_t violations = 0;
  uint32_t deepestStack = 0;
  Ticks simulated = 0;
  std::vector<std::string> problems;  // the first few violations, described

  void add(const Stats& o) {
    trains += o.trains;
    calls += o.calls;
    for (int i = 0; i < 5; ++i) codes[i] += o.codes[i];
    cleanChecked += o.cleanChecked;
    violations += o.violations;
    deepestStack = std::max(deepestStack, o.deepestStack);
    simulated += o.simulated;
    for (const auto& p : o.problems)
      if (problems.size() < 20) problems.push_back(p);
  }
};

// One train: lengths in ticks, low first; what a clean one must give.
struct Train {
  std::vector<Ticks> lengths;
  enum Kind { Clean, CleanDouble, CleanTooLong, Mutated, Noise, Random, StuckLow } kind = Random;
  std::vector<uint8_t> bytes1, bytes2;
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  Train next() {
    Train t;
    const unsigned pick = uniform(0, 99);
    if (pick < 28) clean(t, Train::Clean);
    else if (pick < 33) clean(t, Train::CleanDouble);
    else if (pick < 38) clean(t, Train::CleanTooLong);
    else if (pick < 68) mutated(t);
    else if (pick < 83) noise(t);
    else if (pick < 95) random(t);
    else stuck(t);
    return t;
  }

 private:
  unsigned uniform(unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng_); }
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  // A length near `us` microseconds, off by up to 5 %.
  Ticks near(double us) { return Ticks(us * real(0.95, 1.05) * kTicksPerUs); }

  void frame(std::vector<Ticks>& out, double unit, unsigned leaderOn, unsigned leaderOff, const std::vector<uint8_t>& bytes) {
    out.push_back(near(unit * leaderOn));
    out.push_back(near(unit * leaderOff));
    for (uint8_t b : bytes)
      for (int bit = 7; bit >= 0; --bit) {
        out.push_back(near(unit));
        out.push_back(near(unit * ((b >> bit) & 1 ? 3 : 1)));
      }
    out.push_back(near(unit));
  }
  std::vector<uint8_t> bytes(unsigned lo, unsigned hi) {
    std::vector<uint8_t> v(uniform(lo, hi));
    for (auto& b : v) b = uint8_t(uniform(0, 255));
    return v;
  }
  void clean(Train& t, Train::Kind kind) {
    t.kind = kind;
    const double unit = real(300, 700);
    const bool nec = uniform(0, 1);
    const unsigned on = nec ? 16 : 8, off = nec ? 8 : 4;
    t.bytes1 = kind == Train::CleanTooLong ? bytes(33, 40) : bytes(0, 8);
    frame(t.lengths, unit, on, off, t.bytes1);
    if (kind == Train::CleanDouble) {
      t.bytes2 = bytes(1, 6);
      t.lengths.push_back(Ticks(real(15, 35) * kTicksPerMs));
      frame(t.lengths, unit, on, off, t.bytes2);
    }
  }
  void mutated(Train& t) {
    clean(t, Train::Clean);
    t.kind = Train::Mutated;
    auto& v = t.lengths;
    const unsigned n = uniform(1, 4);
    for (unsigned k = 0; k < n && !v.empty(); ++k) {
      const size_t at = uniform(0, unsigned(v.size() - 1));
      switch (uniform(0, 5)) {
        case 0:  // truncated
          v.resize(at + 1);
          break;
        case 1:  // a glitch splits a length in two
          if (v[at] > 2) {
            const Ticks g = std::min<Ticks>(Ticks(uniform(1, 100)) * kTicksPerUs, v[at] - 1);
            const Ticks before = Ticks(real(0, 1) * double(v[at] - g));
            const Ticks after = v[at] - g - before;
            v[at] = before ? before : 1;
            v.insert(v.begin() + long(at) + 1, {g, after ? after : 1});
          }
          break;
        case 2:  // a length scaled
          v[at] = std::max<Ticks>(1, Ticks(double(v[at]) * real(0.05, 12)));
          break;
        case 3:  // two edges lost: three lengths become one
          if (at + 2 < v.size()) {
            v[at] += v[at + 1] + v[at + 2];
            v.erase(v.begin() + long(at) + 1, v.begin() + long(at) + 3);
          }
          break;
        case 4:  // a stretch repeated
          if (at + 1 < v.size()) {
            const size_t len = std::min<size_t>(uniform(1, 64) * 2, v.size() - at);
            std::vector<Ticks> copy(v.begin() + long(at), v.begin() + long(at + len));
            v.insert(v.begin() + long(at + len), copy.begin(), copy.end());
          }
          break;
        default:  // the data run on far past 256 bits
          for (unsigned i = uniform(100, 400); i > 0; --i) v.push_back(near(real(300, 900)));
          break;
      }
    }
  }
  void noise(Train& t) {
    t.kind = Train::Noise;
    for (unsigned i = uniform(1, 200); i > 0; --i) t.lengths.push_back(Ticks(uniform(1, 3000)) * kTicksPerUs);
  }
  void random(Train& t) {
    t.kind = Train::Random;
    for (unsigned i = uniform(1, 100); i > 0; --i) t.lengths.push_back(Ticks(std::exp(real(0, std::log(20000.0))) * kTicksPerUs));
  }
  void stuck(Train& t) {
    t.kind = Train::StuckLow;
    if (uniform(0, 1)) frame(t.lengths, real(300, 700), 16, 8, bytes(0, 2));
    if (t.lengths.size() % 2 == 0) t.lengths.push_back(Ticks(uniform(1, 3000)) * kTicksPerUs);
    else t.lengths.push_back(Ticks(uniform(600, 3000)) * kTicksPerUs);
    t.lengths.push_back(Ticks(uniform(55, 120)) * kTicksPerMs);  // low for longer than any mark
  }

  std::mt19937 rng_;
};

// rcprobe on a chip with a pattern generator on its receiver pin.
class Campaign {
 public:
  static constexpr uint32_t kRamTop = lpc810::kSramTop, kStackReserve = 256;

  Campaign(const std::string& elfPath, uint32_t seed) : elf_(ElfImage::load(elfPath)), gen_(seed) {
    board_ = std::make_unique<Board>("hostile");
    Lpc810& chip = board_->addChip("lpc810");
    std::vector<uint8_t> flash = elf_.flashImage(Lpc810::kFlashSize);
    writeVectorChecksum(flash);
    chip.program(flash);
    chip.cpu().onFault([this](const Cpu::FaultReport& f) {
      problem("fault: " + f.reason + " at pc " + std::to_string(f.pc));
      board_->requestStop();
    });
    pattern_ = &board_->add<PatternGen>("ir", board_->net("PIO0_2"), board_->scheduler());
    board_->net("PIO0_4").onChange([this](Ticks when, bool) {
      lastReturn_ = when;
      ++returns_;
      board_->scheduler().schedule(returned_, when);  // ends the core's slice at the return
    });
    board_->powerOn();
    board_->runUntil([&] { return chip.bootState() == Lpc810::BootState::Started; }, millis(5));
    board_->runFor(millis(2));
    checkedReturns_ = returns_;  // PIO0_4 becoming an output is no return

    const auto area = *elf_.symbol("probeArea");
    area_ = area.value;
    // Bytes a call may write: the record and both buffers in probeArea; the probe's copies.
    allowed_ = {{area_ + 8, area_ + 40}, {area_ + 48, area_ + 80}, {area_ + 88, area_ + 128}};
    for (const char* s : {"probeRet", "probeCalls", "probeCmp", "probeIr", "probeCode1", "probeCode2", "probeTally"}) {
      const auto sym = *elf_.symbol(s);
      allowed_.push_back({sym.value, sym.value + sym.size});
    }
    staticEnd_ = elf_.address("__bss_end");
    snapshot_ = ram();
    idle_ = true;
  }

  // Plays `n` trains; stops early on a fault.
  const Stats& run(uint64_t n) {
    for (uint64_t i = 0; i < n && !board_->stopRequested(); ++i) one(gen_.next());
    stats_.simulated = board_->now();
    stats_.deepestStack = kRamTop - board_->chip(0).cpu().lowestSp();
    if (stats_.deepestStack > kStackReserve) problem("stack of " + std::to_string(stats_.deepestStack) + " bytes");
    return stats_;
  }
  const Stats& stats() const { return stats_; }

 private:
  void problem(const std::string& what) {
    ++stats_.violations;
    if (stats_.problems.size() < 20) stats_.problems.push_back("train " + std::to_string(stats_.trains) + ": " + what);
  }
  std::vector<uint8_t> ram() {
    std::vector<uint8_t> out;
    Cpu& cpu = board_->chip(0).cpu();
    for (uint32_t a = 0x10000000; a < staticEnd_; ++a) {
      uint32_t v = 0;
      cpu.peek(a, 1, v);
      out.push_back(uint8_t(v));
    }
    return out;
  }
  uint32_t word(uint32_t addr, unsigned size = 4) {
    uint32_t v = 0;
    board_->chip(0).cpu().peek(addr, size, v);
    return v;
  }

  void one(const Train& t) {
    ++stats_.trains;
    const bool fresh = idle_;
    const uint64_t before = returns_;
    const Ticks end = pattern_->play(board_->now() + micros(100), t.lengths);
    // The train ends high: after its last edge a call ends its frame within 10 ms and gives up
    // waiting for a second one 50 ms later (a call waiting for a leader goes on waiting).
    board_->runUntil([&] { return returns_ != before && lastReturn_ >= end; }, end + millis(62));
    idle_ = returns_ != before && lastReturn_ >= end;
    if (returns_ == before) return;
    const uint64_t calls = returns_ - before;
    stats_.calls += calls;
    check(t, fresh && calls == 1);
  }

  void check(const Train& t, bool expect) {
    // Every call's result, from the probe's tally: the five codes and nothing else.
    const uint32_t tally = elf_.address("probeTally");
    uint64_t counted = 0;
    for (int i = 0; i < 5; ++i) {
      const uint32_t n = word(tally + 4 * uint32_t(i));
      stats_.codes[4 - i] += n - tallied_[i];
      counted += n - tallied_[i];
      tallied_[i] = n;
    }
    if (word(tally + 20) != 0) problem(std::to_string(word(tally + 20)) + " results outside the codes");
    if (counted != returns_ - checkedReturns_) problem("results counted do not match the calls");
    checkedReturns_ = returns_;
    const int ret = int32_t(word(elf_.address("probeRet")));
    const std::vector<uint8_t> now = ram();
    for (uint32_t i = 0; i < now.size(); ++i) {
      const uint32_t a = 0x10000000 + i;
      const bool ok = std::any_of(allowed_.begin(), allowed_.end(), [a](auto r) { return a >= r.first && a < r.second; });
      if (!ok && now[i] != snapshot_[i]) {
        problem("static byte at 0x" + hex(a) + " changed");
        break;
      }
    }
    snapshot_ = now;
    const uint32_t ir = area_ + 88;
    const unsigned count1 = word(ir + 28, 1), count2 = word(ir + 29, 1);
    const bool multi = word(ir + 20, 1);
    if (ret == 0 && (count1 > 32 || (multi && count2 > 32))) problem("byte counts " + std::to_string(count1) + "/" + std::to_string(count2));
    if (!expect) return;
    if (t.kind == Train::Clean || t.kind == Train::CleanDouble) {
      ++stats_.cleanChecked;
      std::vector<uint8_t> got1, got2;
      for (unsigned i = 0; i < count1 && i < 32; ++i) got1.push_back(uint8_t(word(area_ + 8 + i, 1)));
      for (unsigned i = 0; multi && i < count2 && i < 32; ++i) got2.push_back(uint8_t(word(area_ + 48 + i, 1)));
      const bool two = t.kind == Train::CleanDouble;
      if (ret != 0 || got1 != t.bytes1 || multi != two || (two && got2 != t.bytes2))
        problem("a clean frame of " + std::to_string(t.bytes1.size()) + (two ? "+" + std::to_string(t.bytes2.size()) : "") +
                " bytes gave result " + std::to_string(ret) + " with " + std::to_string(count1) + " bytes");
    } else if (t.kind == Train::CleanTooLong) {
      ++stats_.cleanChecked;
      if (ret != -2) problem("a clean frame of " + std::to_string(t.bytes1.size()) + " bytes gave result " + std::to_string(ret));
    }
  }
  static std::string hex(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
  }

  ElfImage elf_;
  Generator gen_;
  std::unique_ptr<Board> board_;
  PatternGen* pattern_ = nullptr;
  Event returned_{"returned"};
  uint64_t returns_ = 0, checkedReturns_ = 0;
  uint32_t tallied_[5] = {};
  Ticks lastReturn_ = 0;
  bool idle_ = true;
  uint32_t area_ = 0, staticEnd_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> allowed_;
  std::vector<uint8_t> snapshot_;
  Stats stats_;
};

}  // namespace lpcsim::hostile
