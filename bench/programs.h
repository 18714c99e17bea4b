// The compute programs of the core benchmarks, shared by cpu_bench (our core and Unicorn) and
// qemu_image (the same code as a flash image for QEMU's Cortex-M0 board).
//   aluProgram    xorshift, add, multiply, rotate and a loop branch: registers only
//   mixedProgram  a checksum-and-update pass over a 200-word SRAM buffer at `ram`, with a call
//                 to a leaf function per element: loads, one store in five instructions, BL,
//                 PUSH/POP, branches
// Each begins at kProgramBase and ends in BKPT #0 followed by `b .` (our core halts at the BKPT
// with a debugger attached, Unicorn stops at `end`, the address of the `b .`), or, as
// Ending::SemihostingExit, in the semihosting call that ends a QEMU run (SYS_EXIT with
// ADP_Stopped_ApplicationExit: MOVS r0, #0x18; LDR r1, =0x20026; BKPT #0xAB).
#pragma once
#include <cstdint>
#include <vector>

#include "support/thumb.h"

namespace bench {

using namespace lpcsim::thumb;

constexpr uint32_t kProgramBase = 0xC0;  // after a vector table of 48 words
enum class Ending { Bkpt, SemihostingExit };

inline void finish(Asm& a, uint32_t& end, Ending ending) {
  if (ending == Ending::SemihostingExit) {
    a.movs(r0, 0x18);
    a.ldrConst(r1, 0x20026);
    a.bkpt(0xAB);
  } else {
    a.bkpt(0);
  }
  end = a.pc();
  a.raw(0xE7FE);
}

inline std::vector<uint8_t> aluProgram(uint32_t iterations, uint32_t& end, Ending ending = Ending::Bkpt) {
  Asm a(kProgramBase);
  a.ldrConst(r1, iterations);
  a.ldrConst(r2, 0x2545F491);
  a.movs(r0, 0);
  a.movs(r4, 3);
  a.movs(r5, 0);
  a.movs(r7, 7);
  auto loop = a.here();
  a.lsls(r3, r2, 13);
  a.eors(r2, r3);
  a.lsrs(r3, r2, 17);
  a.eors(r2, r3);
  a.lsls(r3, r2, 5);
  a.eors(r2, r3);
  a.adds(r0, r0, r2);
  a.muls(r4, r2);
  a.adcs(r5, r4);
  a.rors(r5, r7);
  a.subs(r1, 1);
  a.b(ne, loop);
  finish(a, end, ending);
  a.pool(false);
  return a.bytes();
}

inline std::vector<uint8_t> mixedProgram(uint32_t passes, uint32_t& end, uint32_t ram,
                                         Ending ending = Ending::Bkpt) {
  Asm a(kProgramBase);
  auto leaf = a.label();
  a.ldrConst(r7, passes);
  a.movs(r4, 1);
  auto outer = a.here();
  a.ldrConst(r5, ram);
  a.movs(r6, 200);  // words
  auto inner = a.here();
  a.ldr(r0, r5, 0);
  a.ldr(r1, r5, 4);
  a.bl(leaf);
  a.str(r0, r5, 0);
  a.adds(r5, 4);
  a.subs(r6, 1);
  a.b(ne, inner);
  a.subs(r7, 1);
  a.b(ne, outer);
  finish(a, end, ending);
  // r0 = mix(r0, r1, r4); r4 evolves.
  a.bind(leaf);
  a.push(0x0C, true);  // r2, r3, lr
  a.adds(r2, r0, r1);
  a.lsls(r3, r2, 3);
  a.eors(r2, r3);
  a.adds(r4, r4, r2);
  a.lsrs(r3, r4, 7);
  a.eors(r4, r3);
  a.uxth(r0, r4);
  a.pop(0x0C, true);
  a.pool(false);
  return a.bytes();
}

}  // namespace bench
