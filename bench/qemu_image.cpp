// qemu_image PROGRAM COUNT FILE: the benchmark program PROGRAM (alu or mixed, of COUNT
// iterations or passes; bench/programs.h) as a flash image for QEMU's BBC micro:bit board
// (Cortex-M0, flash at 0, 16 KB of SRAM at 0x20000000), ending in a semihosting exit. Prints
// the number of instructions it executes before the exit's BKPT, counted by running the same
// code on our core. bench/qemu-compare uses it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "core/cpu.h"
#include "programs.h"

namespace {

using namespace lpcsim;

constexpr uint32_t kFlashSize = 16384, kRam = 0x20000000, kRamSize = 16384;

class Bare : public SystemBus {
 public:
  bool read(uint32_t, unsigned, uint32_t&) override { return false; }
  bool write(uint32_t, unsigned, uint32_t) override { return false; }
};

std::vector<uint8_t> image(const std::vector<uint8_t>& code) {
  std::vector<uint8_t> flash(bench::kProgramBase, 0);
  const uint32_t vectors[2] = {kRam + kRamSize, bench::kProgramBase | 1};
  std::memcpy(flash.data(), vectors, sizeof vectors);
  flash.insert(flash.end(), code.begin(), code.end());
  return flash;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "alu") != 0 && std::strcmp(argv[1], "mixed") != 0)) {
    std::fprintf(stderr, "usage: qemu_image alu|mixed COUNT FILE\n");
    return 64;
  }
  const bool alu = std::strcmp(argv[1], "alu") == 0;
  const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
  uint32_t end = 0;
  auto build = [&](bench::Ending e) {
    return alu ? bench::aluProgram(count, end, e) : bench::mixedProgram(count, end, kRam, e);
  };

  const std::vector<uint8_t> forQemu = image(build(bench::Ending::SemihostingExit));
  if (forQemu.size() > kFlashSize) {
    std::fprintf(stderr, "qemu_image: program too large\n");
    return 70;
  }
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(forQemu.data()), static_cast<std::streamsize>(forQemu.size()));
  if (!out) {
    std::fprintf(stderr, "qemu_image: cannot write %s\n", argv[3]);
    return 74;
  }

  // The count: the same code with a plain BKPT at the end, on our core; the exit adds its MOVS
  // and LDR.
  std::vector<uint8_t> flash = image(build(bench::Ending::Bkpt));
  flash.resize(kFlashSize, 0xFF);
  std::vector<uint8_t> ram(kRamSize, 0);
  Bare bus;
  Scheduler sched;
  Cpu cpu(bus, sched);
  cpu.addRegion(MemRegion{0, kFlashSize, flash.data(), false, true});
  cpu.addRegion(MemRegion{kRam, kRamSize, ram.data(), true, false});
  cpu.setDebuggerAttached(true);
  cpu.reset(0);
  cpu.run(kNever - 1);
  if (cpu.state() != Cpu::State::Halted || cpu.reg(15) != end - 2) {
    std::fprintf(stderr, "qemu_image: the program did not reach its end on our core\n");
    return 70;
  }
  std::printf("instructions %llu\n", static_cast<unsigned long long>(cpu.instructions() + 2));
  return 0;
}
