// ARMv6-M decoder: the encoding table of the 16-bit Thumb instructions, the 32-bit ones
// (BL, MSR, MRS, DSB, DMB, ISB), and the Cortex-M0+ cycle table.
//
// Each halfword address of a code region is decoded once into an `Op`: the handler, the fields
// the handler needs, and the cycles it costs. PC-relative operands (branch targets, literal
// addresses, ADR, reads of PC) are resolved here, since an Op belongs to one address.
//
// Flash wait states (FLASHCFG) and the fetch: the Cortex-M0+ fetches instructions 32 bits at a
// time, so in this model
//   - an instruction that begins a word (address multiple of 4) pays the wait states of the
//     word's fetch; the instruction in the upper halfword came with it and pays nothing;
//   - a jump (branch, exception entry or return) to an upper halfword pays for that word's
//     fetch, since nothing fetched it yet; a jump to a word start pays through the rule above;
//   - a 32-bit instruction pays for one fetch: at a word start both halves are in one word, in
//     an upper halfword its second half is the next word;
//   - a data read from flash (literal pools, tables, LDM) pays the wait states per word;
//     it does not disturb the fetched word.
// With zero wait states none of this shows. The wait states are part of each Op's cycles, so a
// change of FLASHCFG drops every decoded Op.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "core/cpu_impl.h"

namespace lpcsim {
namespace {

// The 16-bit encodings, most specific first; the first row that matches decides. What no row
// matches is UNDEFINED on ARMv6-M: CBZ/CBNZ (0xb1xx, 0xb3xx, 0xb9xx, 0xbbxx), IT (0xbfx1-0xbfxf),
// SETEND and the other 0xb6xx forms but CPS, 0xb8xx, 0xba80-0xbabf, 0xb7xx. UDF (0xdexx) has its
// own handler. 0xe800-0xffff begin 32-bit instructions.
//
// UNPREDICTABLE forms are taken as undefined where the reference (Unicorn) does so too: BX/BLX
// with non-zero should-be-zero bits, PUSH/POP/LDM/STM with an empty register list, CPS with
// bits 3:2 set; and ADD PC,PC, ADD SP,PC, MOV SP,PC, CMP PC,Rm.
struct Pattern {
  uint16_t mask, value;
  Handler h;
  const char* syntax;
};

constexpr Pattern kThumb16[] = {
    {0xFFC0, 0x0000, hMOVSr, "movs rd, rm  (lsls rd, rm, #0)"},
    {0xF800, 0x0000, hLSLi, "lsls rd, rm, #imm5"},
    {0xF800, 0x0800, hLSRi, "lsrs rd, rm, #imm5"},
    {0xF800, 0x1000, hASRi, "asrs rd, rm, #imm5"},
    {0xFE00, 0x1800, hADDSr, "adds rd, rn, rm"},
    {0xFE00, 0x1A00, hSUBSr, "subs rd, rn, rm"},
    {0xFE00, 0x1C00, hADDSi3, "adds rd, rn, #imm3"},
    {0xFE00, 0x1E00, hSUBSi3, "subs rd, rn, #imm3"},
    {0xF800, 0x2000, hMOVSi, "movs rd, #imm8"},
    {0xF800, 0x2800, hCMPi, "cmp rn, #imm8"},
    {0xF800, 0x3000, hADDSi8, "adds rdn, #imm8"},
    {0xF800, 0x3800, hSUBSi8, "subs rdn, #imm8"},
    {0xFFC0, 0x4000, hANDS, "ands rdn, rm"},
    {0xFFC0, 0x4040, hEORS, "eors rdn, rm"},
    {0xFFC0, 0x4080, hLSLSr, "lsls rdn, rm"},
    {0xFFC0, 0x40C0, hLSRSr, "lsrs rdn, rm"},
    {0xFFC0, 0x4100, hASRSr, "asrs rdn, rm"},
    {0xFFC0, 0x4140, hADCS, "adcs rdn, rm"},
    {0xFFC0, 0x4180, hSBCS, "sbcs rdn, rm"},
    {0xFFC0, 0x41C0, hRORS, "rors rdn, rm"},
    {0xFFC0, 0x4200, hTST, "tst rn, rm"},
    {0xFFC0, 0x4240, hRSBS, "rsbs rd, rn, #0"},
    {0xFFC0, 0x4280, hCMPr, "cmp rn, rm"},
    {0xFFC0, 0x42C0, hCMN, "cmn rn, rm"},
    {0xFFC0, 0x4300, hORRS, "orrs rdn, rm"},
    {0xFFC0, 0x4340, hMULS, "muls rdm, rn, rdm"},
    {0xFFC0, 0x4380, hBICS, "bics rdn, rm"},
    {0xFFC0, 0x43C0, hMVNS, "mvns rd, rm"},
    {0xFF00, 0x4400, hADDhi, "add rdn, rm  (any registers)"},
    {0xFF00, 0x4500, hCMPhi, "cmp rn, rm  (any registers)"},
    {0xFF00, 0x4600, hMOVhi, "mov rd, rm  (any registers)"},
    {0xFF87, 0x4700, hBX, "bx rm"},
    {0xFF87, 0x4780, hBLX, "blx rm"},
    {0xF800, 0x4800, hLDRlit, "ldr rt, [pc, #imm8*4]"},
    {0xFE00, 0x5000, hSTRr, "str rt, [rn, rm]"},
    {0xFE00, 0x5200, hSTRHr, "strh rt, [rn, rm]"},
    {0xFE00, 0x5400, hSTRBr, "strb rt, [rn, rm]"},
    {0xFE00, 0x5600, hLDRSBr, "ldrsb rt, [rn, rm]"},
    {0xFE00, 0x5800, hLDRr, "ldr rt, [rn, rm]"},
    {0xFE00, 0x5A00, hLDRHr, "ldrh rt, [rn, rm]"},
    {0xFE00, 0x5C00, hLDRBr, "ldrb rt, [rn, rm]"},
    {0xFE00, 0x5E00, hLDRSHr, "ldrsh rt, [rn, rm]"},
    {0xF800, 0x6000, hSTRi, "str rt, [rn, #imm5*4]"},
    {0xF800, 0x6800, hLDRi, "ldr rt, [rn, #imm5*4]"},
    {0xF800, 0x7000, hSTRBi, "strb rt, [rn, #imm5]"},
    {0xF800, 0x7800, hLDRBi, "ldrb rt, [rn, #imm5]"},
    {0xF800, 0x8000, hSTRHi, "strh rt, [rn, #imm5*2]"},
    {0xF800, 0x8800, hLDRHi, "ldrh rt, [rn, #imm5*2]"},
    {0xF800, 0x9000, hSTRsp, "str rt, [sp, #imm8*4]"},
    {0xF800, 0x9800, hLDRsp, "ldr rt, [sp, #imm8*4]"},
    {0xF800, 0xA000, hMOVk, "adr rd, #imm8*4"},
    {0xF800, 0xA800, hADDrsp, "add rd, sp, #imm8*4"},
    {0xFF80, 0xB000, hADDspi, "add sp, #imm7*4"},
    {0xFF80, 0xB080, hSUBspi, "sub sp, #imm7*4"},
    {0xFFC0, 0xB200, hSXTH, "sxth rd, rm"},
    {0xFFC0, 0xB240, hSXTB, "sxtb rd, rm"},
    {0xFFC0, 0xB280, hUXTH, "uxth rd, rm"},
    {0xFFC0, 0xB2C0, hUXTB, "uxtb rd, rm"},
    {0xFE00, 0xB400, hPUSH, "push {reglist, lr}"},
    // CPS: only PRIMASK exists on ARMv6-M; the F bit is ignored, a form without the I bit
    // changes nothing.
    {0xFFFC, 0xB660, hCPSIE, "cpsie i"},
    {0xFFFC, 0xB670, hCPSID, "cpsid i"},
    {0xFFC0, 0xBA00, hREV, "rev rd, rm"},
    {0xFFC0, 0xBA40, hREV16, "rev16 rd, rm"},
    {0xFFC0, 0xBAC0, hREVSH, "revsh rd, rm"},
    {0xFE00, 0xBC00, hPOP, "pop {reglist, pc}"},
    {0xFF00, 0xBE00, hBKPT, "bkpt #imm8"},
    {0xFFFF, 0xBF00, hNOP, "nop"},
    {0xFFFF, 0xBF10, hNOP, "yield"},
    {0xFFFF, 0xBF20, hWFE, "wfe"},
    {0xFFFF, 0xBF30, hWFI, "wfi"},
    {0xFFFF, 0xBF40, hSEV, "sev"},
    {0xFF0F, 0xBF00, hNOP, "unallocated hint, executes as nop"},
    {0xF800, 0xC000, hSTM, "stm rn!, {reglist}"},
    {0xF800, 0xC800, hLDM, "ldm rn!, {reglist}"},
    {0xFF00, 0xDE00, hUDF, "udf #imm8"},
    {0xFF00, 0xDF00, hSVC, "svc #imm8"},
    {0xF000, 0xD000, hBEQ, "b<cond> label"},
    {0xF800, 0xE000, hB, "b label"},
};

// Cortex-M0+ cycles with zero wait states, from the Cortex-M0+ Technical Reference Manual's
// instruction summary (Table 3-1) as we know it: data operations 1, MULS 1 (the single-cycle
// multiplier), loads and stores 2 (1 on the single-cycle I/O port, applied at run time),
// LDM/STM/PUSH/POP 1+N, POP with PC 3+N (N counts every register transferred, PC included),
// B taken 2 (a conditional branch not taken 1), BL 3, BX/BLX 2, MOV/ADD to PC 2, MRS/MSR and
// the barriers 3, WFI/WFE 2, CPS 1. SVC, BKPT and UDF end in an exception; their one cycle is
// the instruction before the exception entry (15 cycles, see system.cpp).
constexpr uint8_t baseCycles(Handler h) {
  switch (h) {
    case hLDRlit: case hSTRr: case hSTRHr: case hSTRBr: case hLDRSBr: case hLDRr: case hLDRHr:
    case hLDRBr: case hLDRSHr: case hSTRi: case hLDRi: case hSTRBi: case hLDRBi: case hSTRHi:
    case hLDRHi: case hSTRsp: case hLDRsp:
      return 2;
    case hADDpc: case hMOVpc: case hBX: case hBLX: case hB:
      return 2;
    case hBL: case hBLFar:
      return 3;
    case hPUSH: case hPOP: case hSTM: case hLDM:
      return 1;  // + N
    case hPOPpc:
      return 3;  // + N
    case hMSR: case hMRS: case hBarrier:
      return 3;
    case hWFE: case hWFI:
      return 2;
    case hDecode: case hRefetch: case hBreakpoint: case hFetchFault:
      return 0;
    default:
      return 1;
  }
}

struct DecodeTable {
  std::array<uint8_t, 65536> h;
  DecodeTable() {
    for (uint32_t w = 0; w < 65536; ++w) {
      h[w] = hUndef;
      if (w >= 0xE800) continue;  // 32-bit, decoded with the second halfword
      for (const Pattern& p : kThumb16) {
        if ((w & p.mask) == p.value) {
          h[w] = p.h;
          break;
        }
      }
    }
  }
};

const DecodeTable& table() {
  static const DecodeTable t;
  return t;
}

uint16_t half(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t sext(uint32_t v, unsigned bits) {
  uint32_t m = 1u << (bits - 1);
  return (v ^ m) - m;
}

// The register list of PUSH, POP, LDM and STM in bytes.
uint32_t transferBytes(uint32_t list) { return 4u * static_cast<uint32_t>(std::popcount(list)); }

// The low registers of a PUSH or POP list as a range (a = first, b = count), if they are one.
void lowRange(uint32_t list, Op& op) {
  const uint32_t low = list & 0xFF;
  if (low & (low + (low & (0u - low)))) {
    op.b = kNotARange;
    return;
  }
  op.a = static_cast<uint8_t>(low ? std::countr_zero(low) : 0);
  op.b = static_cast<uint8_t>(std::popcount(low));
}

// Words a body instruction reads (each may pay the flash wait states).
uint32_t readWords(const Op& op) {
  switch (op.h) {
    case hLDRlit: case hLDRr: case hLDRHr: case hLDRBr: case hLDRSHr: case hLDRSBr:
    case hLDRi: case hLDRHi: case hLDRBi: case hLDRsp:
      return 1;
    case hPOP: case hLDM:
      return op.imm >> 18;
    default:
      return 0;
  }
}

}  // namespace

std::string hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

bool Cpu::Impl::isBreakpoint(uint32_t addr) const {
  for (uint32_t b : breakpoints)
    if (b == addr) return true;
  return false;
}

uint32_t Cpu::Impl::arrivalWs(uint32_t pc) const {
  if (!(pc & 2)) return 0;  // a word-aligned instruction pays its own fetch
  Region* g = findRegion(pc);
  return g ? g->ws : 0;
}

void Cpu::Impl::decode(Region& g, uint32_t pc, Op& op) {
  const uint32_t off = pc - g.base;
  const uint32_t hw = half(g.data + off);
  op = blankOp();
  if (!breakpoints.empty() && pc != skipBreakpoint && isBreakpoint(pc)) {
    op.h = hBreakpoint;
    return;
  }
  // The fetch model (above): this instruction's own fetch, if it begins a word.
  const uint32_t fetchWs = (pc & 2) ? 0 : g.ws;
  const uint32_t pc4 = pc + 4;
  // Near branches stay inside this region: the handler moves by a displacement of Ops.
  auto branchTo = [&](uint32_t target, Handler nearH, Handler farH) {
    if (target - g.base < g.size) {
      op.h = nearH;
      op.imm = static_cast<uint32_t>(static_cast<int32_t>(target - pc) / 2);
    } else {
      op.h = farH;
      op.imm = target;
    }
  };
  // An unconditional branch: near, all its cycles in `cyc`; far, as a conditional branch
  // whose condition always holds.
  auto farOrNearB = [&](uint32_t target) {
    branchTo(target, hB, hBcondFar);
    if (op.h == hB) {
      op.cyc = static_cast<uint8_t>(baseCycles(hB) + fetchWs + arrivalWs(target));
    } else {
      op.a = 14;
      op.b = static_cast<uint8_t>(1 + arrivalWs(target));
      op.cyc = static_cast<uint8_t>(1 + fetchWs);
    }
  };
  auto undefined = [&](uint32_t bits) {
    op.h = hUndef;
    op.imm = bits;
  };

  Handler h = static_cast<Handler>(table().h[hw]);
  if (hw >= 0xE800) {
    // 32-bit: BL, and MSR/MRS/barriers in "branches and miscellaneous control".
    if (off + 2 >= g.size) {
      op.h = hFetchFault;
      op.imm = pc + 2;
      return;
    }
    const uint32_t hw2 = half(g.data + off + 2);
    const uint32_t both = (hw << 16) | hw2;
    op.a = 32;
    if ((hw & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000) {
      uint32_t s = (hw >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
      uint32_t i1 = ~(j1 ^ s) & 1, i2 = ~(j2 ^ s) & 1;
      uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw & 0x3FF) << 12) | ((hw2 & 0x7FF) << 1);
      uint32_t target = pc4 + sext(imm, 25);
      branchTo(target, hBL, hBLFar);
      op.a = 0;
      op.cyc = static_cast<uint8_t>(baseCycles(hBL) + g.ws + arrivalWs(target));
      return;
    }
    if ((hw & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0x8000) {
      const uint32_t op1 = (hw >> 4) & 0x7F;
      if ((op1 & 0x7E) == 0x38) {
        op.h = hMSR;
        op.a = static_cast<uint8_t>(hw & 0xF);
        op.imm = hw2 & 0xFF;
      } else if (op1 == 0x3B && ((hw2 >> 4) & 0xF) >= 4 && ((hw2 >> 4) & 0xF) <= 6) {
        op.h = hBarrier;  // DSB, DMB, ISB: nothing is buffered in this model
      } else if ((op1 & 0x7E) == 0x3E) {
        op.h = hMRS;
        op.a = static_cast<uint8_t>((hw2 >> 8) & 0xF);
        op.imm = hw2 & 0xFF;
      } else {
        undefined(both);
        return;
      }
      op.cyc = static_cast<uint8_t>(baseCycles(static_cast<Handler>(op.h)) + g.ws);
      return;
    }
    undefined(both);
    return;
  }

  op.h = h;
  op.cyc = static_cast<uint8_t>(baseCycles(h) + fetchWs);
  const uint8_t lo0 = hw & 7, lo3 = (hw >> 3) & 7, lo6 = (hw >> 6) & 7, hi8 = (hw >> 8) & 7;
  switch (h) {
    case hMOVSr:
      op.a = lo0; op.b = lo3;
      break;
    case hLSLi: case hLSRi: case hASRi: {
      uint32_t n = (hw >> 6) & 31;
      op.a = lo0; op.b = lo3; op.imm = (n == 0 && h != hLSLi) ? 32 : n;
      break;
    }
    case hADDSr: case hSUBSr: case hADDSi3: case hSUBSi3:
      op.a = lo0; op.b = lo3; op.imm = lo6;
      break;
    case hMOVSi: case hCMPi: case hADDSi8: case hSUBSi8:
      op.a = hi8; op.imm = hw & 0xFF;
      break;
    case hANDS: case hEORS: case hLSLSr: case hLSRSr: case hASRSr: case hADCS: case hSBCS:
    case hRORS: case hTST: case hRSBS: case hCMPr: case hCMN: case hORRS: case hMULS:
    case hBICS: case hMVNS:
    case hSXTH: case hSXTB: case hUXTH: case hUXTB: case hREV: case hREV16: case hREVSH:
      op.a = lo0; op.b = lo3;
      break;
    case hADDhi: {
      uint8_t d = static_cast<uint8_t>(((hw >> 4) & 8) | lo0), m = (hw >> 3) & 15;
      // Reads of PC give the instruction's address + 4. ADD PC, PC and ADD SP, PC are
      // UNPREDICTABLE: taken as undefined.
      if (d == 15 && m == 15) { undefined(hw); break; }
      if (d == 15) { op.h = hADDpc; op.b = m; op.cyc = static_cast<uint8_t>(baseCycles(hADDpc) + fetchWs); break; }
      if (d == 13 && m == 15) { undefined(hw); break; }
      if (d == 13) { op.h = hADDsp; op.b = m; break; }
      if (m == 15) { op.h = hADDk; op.a = d; op.imm = pc4; break; }
      op.a = d; op.b = m;
      break;
    }
    case hCMPhi: {
      uint8_t n = static_cast<uint8_t>(((hw >> 4) & 8) | lo0), m = (hw >> 3) & 15;
      if (n == 15) { undefined(hw); break; }  // UNPREDICTABLE
      if (m == 15) { op.h = hCMPi; op.a = n; op.imm = pc4; break; }
      op.a = n; op.b = m;
      break;
    }
    case hMOVhi: {
      uint8_t d = static_cast<uint8_t>(((hw >> 4) & 8) | lo0), m = (hw >> 3) & 15;
      if (d == 15 && m == 15) { farOrNearB(pc4); break; }
      if (d == 15) { op.h = hMOVpc; op.b = m; op.cyc = static_cast<uint8_t>(baseCycles(hMOVpc) + fetchWs); break; }
      if (d == 13 && m == 15) { undefined(hw); break; }  // UNPREDICTABLE
      if (d == 13) { op.h = hMOVsp; op.b = m; break; }
      if (m == 15) { op.h = hMOVk; op.a = d; op.imm = pc4; break; }
      op.a = d; op.b = m;
      break;
    }
    case hBX: case hBLX:
      op.b = (hw >> 3) & 15;
      op.imm = pc4;  // the value of PC as an operand (BX PC)
      break;
    case hLDRlit:
      op.a = hi8; op.imm = (pc4 & ~3u) + (hw & 0xFF) * 4;
      break;
    case hSTRr: case hSTRHr: case hSTRBr: case hLDRSBr: case hLDRr: case hLDRHr: case hLDRBr:
    case hLDRSHr:
      op.a = lo0; op.b = lo3; op.imm = lo6;
      break;
    case hSTRi: case hLDRi:
      op.a = lo0; op.b = lo3; op.imm = ((hw >> 6) & 31) * 4;
      break;
    case hSTRBi: case hLDRBi:
      op.a = lo0; op.b = lo3; op.imm = (hw >> 6) & 31;
      break;
    case hSTRHi: case hLDRHi:
      op.a = lo0; op.b = lo3; op.imm = ((hw >> 6) & 31) * 2;
      break;
    case hSTRsp: case hLDRsp: case hADDrsp:
      op.a = hi8; op.imm = (hw & 0xFF) * 4;
      break;
    case hMOVk:  // ADR
      op.a = hi8; op.imm = (pc4 & ~3u) + (hw & 0xFF) * 4;
      break;
    case hADDspi: case hSUBspi:
      op.imm = (hw & 0x7F) * 4;
      break;
    case hPUSH: {
      uint32_t list = (hw & 0xFF) | ((hw & 0x100) << 6);  // bit 8 is LR (r14)
      if (!list) { undefined(hw); break; }
      op.imm = list | (transferBytes(list) << 16);
      op.cyc = static_cast<uint8_t>(op.cyc + std::popcount(list));
      lowRange(list, op);
      break;
    }
    case hPOP: {
      uint32_t list = (hw & 0xFF) | ((hw & 0x100) << 7);  // bit 8 is PC (r15)
      if (!list) { undefined(hw); break; }
      op.imm = list | (transferBytes(list) << 16);
      if (list & 0x8000) op.h = hPOPpc;
      lowRange(list, op);
      op.cyc = static_cast<uint8_t>(baseCycles(static_cast<Handler>(op.h)) + fetchWs + std::popcount(list));
      break;
    }
    case hSTM: case hLDM: {
      uint32_t list = hw & 0xFF;
      if (!list) { undefined(hw); break; }
      op.b = hi8; op.imm = list | (transferBytes(list) << 16);
      op.a = (h == hLDM && !(list & (1u << hi8))) || h == hSTM;  // write back
      op.cyc = static_cast<uint8_t>(op.cyc + std::popcount(list));
      break;
    }
    case hCPSIE: case hCPSID:
      if (!(hw & 2)) op.h = hNOP;  // no I bit: nothing to change
      break;
    case hBKPT:
      op.imm = hw & 0xFF;
      op.cyc = 0;  // the exception entry counts instead (system.cpp)
      break;
    case hSVC:
      op.imm = hw & 0xFF;
      break;
    case hUDF:
      op.imm = hw;
      op.cyc = 0;
      break;
    case hBEQ: {
      // Near: a = the extra cycles when taken. Far: a = condition, b = the extra cycles.
      uint32_t cond = (hw >> 8) & 15;
      uint32_t target = pc4 + sext(hw & 0xFF, 8) * 2;
      uint8_t taken = static_cast<uint8_t>(1 + arrivalWs(target));
      branchTo(target, static_cast<Handler>(hBEQ + cond), hBcondFar);
      if (op.h == hBcondFar) { op.a = static_cast<uint8_t>(cond); op.b = taken; }
      else op.a = taken;
      break;
    }
    case hB: {
      uint32_t target = pc4 + sext(hw & 0x7FF, 11) * 2;
      farOrNearB(target);
      break;
    }
    case hUndef:
      op.imm = hw;
      break;
    default:
      break;
  }
  if (op.h == hUndef) op.cyc = 0;
}

void Cpu::Impl::decodeRun(Region& g, uint32_t pc) {
  Op* const ops = g.ops.get();
  const uint32_t first = (pc - g.base) >> 1;
  // Forward to the end of the run: the first Op that ends one, or one decoded already (whose
  // sums hold, since a decoded Op's run is decoded to its end). The sentinel past the region's
  // end is always decoded.
  uint32_t i = first;
  for (;; ++i) {
    Op& op = ops[i];
    if (i != first && op.h != hDecode) break;
    decode(g, g.base + 2 * i, op);
    op.code = handlerCode[op.h];
    if (endsRun(static_cast<Handler>(op.h))) {
      op.runCyc = op.cyc;
      op.runN = op.cyc != 0;
      op.runSlack = 0;
      if (!runs) op.runCyc = ~0u;
      op.runNeed = op.runCyc;
      break;
    }
  }
  // Back to the first: each body instruction adds itself to the run after it.
  while (i-- > first) {
    Op& op = ops[i];
    const Op& next = ops[i + 1];
    const int pair = pairs::code(static_cast<Handler>(op.h), static_cast<Handler>(next.h));
    if (pair >= 0) op.code = handlerCode[pair];
    // Off, or past the 65535 instructions a run counts: never fits (instruction by instruction).
    if (!runs || next.runCyc == ~0u || next.runN == 0xFFFF) {
      op.runCyc = ~0u;
      op.runNeed = ~0u;
      op.runSlack = 0xFFFF;
      op.runN = 0;
      continue;
    }
    op.runCyc = op.cyc + next.runCyc;
    op.runN = static_cast<uint16_t>(1 + next.runN);
    op.runSlack = static_cast<uint16_t>(std::min<uint32_t>(0xFFFF, next.runSlack + readWords(op) * flashWs));
    op.runNeed = op.runCyc + op.runSlack;  // below 65535 * (255 + 0xFFFF): no overflow
  }
}

}  // namespace lpcsim
