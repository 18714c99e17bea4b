#include "chip/semihost.h"

#include "core/cpu.h"

namespace lpcsim {

Semihosting::Semihosting(Cpu& cpu, Hooks hooks, int64_t hostEpoch)
    : cpu_(cpu), hooks_(std::move(hooks)), epoch_(hostEpoch) {
  cpu_.onBkpt([this](unsigned imm) { return call(imm); });
}

Semihosting::~Semihosting() { cpu_.onBkpt(nullptr); }

bool Semihosting::call(unsigned imm) {
  if (imm != kBkptImmediate) return false;
  const uint32_t result = serve(cpu_.reg(0), cpu_.reg(1));
  cpu_.setReg(0, result);
  return true;
}

bool Semihosting::word(uint32_t addr, uint32_t& v) { return cpu_.peek(addr, 4, v); }

void Semihosting::put(char c) {
  if (c == '\n') {
    if (hooks_.text) hooks_.text(cpu_.now(), line_);
    line_.clear();
  } else if (c != '\r') {
    line_ += c;
  }
}

uint32_t Semihosting::serve(uint32_t op, uint32_t arg) {
  constexpr uint32_t kFailed = 0xFFFFFFFFu;
  constexpr uint32_t kLongestString = 4096;  // SRAM is 1 KB: a string longer is no string
  uint32_t v = 0;
  switch (op) {
    case kWriteC:
      if (!cpu_.peek(arg, 1, v)) return kFailed;
      put(static_cast<char>(v));
      return 0;
    case kWrite0:
      for (uint32_t i = 0; i < kLongestString; ++i) {
        if (!cpu_.peek(arg + i, 1, v)) return kFailed;
        if (v == 0) break;
        put(static_cast<char>(v));
      }
      return 0;
    case kWrite: {
      uint32_t handle = 0, addr = 0, len = 0;
      if (!word(arg, handle) || !word(arg + 4, addr) || !word(arg + 8, len)) return kFailed;
      if (handle != 1 && handle != 2) return len;  // no such file: nothing written
      for (uint32_t i = 0; i < len; ++i) {
        if (!cpu_.peek(addr + i, 1, v)) return len - i;
        put(static_cast<char>(v));
      }
      return 0;
    }
    case kClock:
      return static_cast<uint32_t>((cpu_.now() - resetAt_) / (kTicksPerSecond / 100));
    case kTime:
      return static_cast<uint32_t>(epoch_ + static_cast<int64_t>(cpu_.now() / kTicksPerSecond));
    case kExit:
    case kExitExtended: {
      int status = 1;
      if (op == kExit) {
        status = arg == kApplicationExit ? 0 : 1;
      } else {
        uint32_t reason = 0, subcode = 0;
        if (!word(arg, reason) || !word(arg + 4, subcode)) return kFailed;
        status = reason == kApplicationExit ? static_cast<int>(subcode & 0xFF) : 1;
      }
      if (!line_.empty() && hooks_.text) hooks_.text(cpu_.now(), line_);
      line_.clear();
      cpu_.requestHalt();  // the program is over: its core stops where it asked
      if (hooks_.exit) hooks_.exit(cpu_.now(), status);
      return 0;
    }
    default:
      return kFailed;
  }
}

}  // namespace lpcsim
