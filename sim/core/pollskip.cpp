// Polling loops at the speed of sleep.
//
// Firmware that waits by spinning (the ROM's get-character loop on the USART's status, a loop on
// a pin or on the MRT's flags) does the same turn of its loop again and again: the same
// instructions, the same registers, the same values read, until an event changes what it reads.
// Once one turn has been seen to come back to the state it started from, having written nothing
// and read only values that stay until the next event (SystemBus::readSteady, or memory, which
// nothing else writes), every further turn before that event is the same turn. The core then
// moves along the recorded turn in whole cycles instead of stepping it: it stops at the very
// instruction where stepping would have stopped (the first at or past the slice's end), with
// the registers and flags recorded there and the cycle and instruction counts a stepped run
// would show.
//
// A turn is recorded by stepping it once for real with every access on the slow paths, so that
// each read is seen and any write spoils it. A loop that fails is tried again only after twice
// as many repeated reads as before, so a loop that is not a polling loop costs next to nothing.
// On coming back to the loop later (a new slice of the board), the core finds itself at one of
// the recorded points and reads the loop's values again; if all are as they were, it moves on
// at once.
//
// A loop that waits on the MRT's count (IR capture timing a pin against channel 1) comes back
// with the registers fed from the count moved by the turn's cycles. Its turn is read instruction
// by instruction: registers moved by adds, subtractions and moves keep a constant change a turn
// (a slope), anything else must take unmoving inputs, loads must read unmoving addresses, and
// the flags every conditional branch reads must come from a compare whose operands stay, over
// the turns skipped, on the same side of every boundary that would change a flag (no operand
// wrapping, the difference not crossing 0 or 2^31). The largest such number of turns is found
// once; the core then lands at its point as above, each register at its value plus its slope
// times the turns, the flags computed from the compare at that turn. Anything the reader does
// not know leaves the loop stepped. LPCSIM_NO_POLL_SKIP=1 in the environment turns all of this
// off (every turn stepped).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/cpu_impl.h"

namespace lpcsim {

namespace {
enum class FlagSetterKind { Sub, Add, Logic };
constexpr unsigned kMaxTurn = 64;           // instructions in one turn, at most
constexpr unsigned kMostNeeded = 1u << 16;  // repeated reads before a try, at most
}  // namespace

bool Cpu::defaultPollSkip() {
  const char* e = std::getenv("LPCSIM_NO_POLL_SKIP");
  return !(e && std::strcmp(e, "1") == 0);
}

bool Cpu::Impl::pollMatches(const PollPoint& p) const {
  return std::memcmp(r, p.r, sizeof r) == 0 && pollFlags() == p.flags;
}

namespace {

constexpr int64_t kHalf = int64_t{1} << 31, kFull = int64_t{1} << 32;

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The flags (N Z C V in bits 3..0) of x - y, x + y, or of a result x alone (C and V from `keep`).
uint32_t flagsOf(FlagSetterKind kind, uint32_t x, uint32_t y, uint32_t keep) {
  uint32_t r = 0, c = 0, v = 0;
  switch (kind) {
    case FlagSetterKind::Sub:
      r = x - y;
      c = x >= y;
      v = ((x ^ y) & (x ^ r)) >> 31;
      break;
    case FlagSetterKind::Add:
      r = x + y;
      c = r < x;
      v = (~(x ^ y) & (x ^ r)) >> 31;
      break;
    default:
      return ((x >> 31) << 3) | (x == 0 ? 4u : 0u) | (keep & 3u);
  }
  return ((r >> 31) << 3) | (r == 0 ? 4u : 0u) | (c << 1) | v;
}

// The flags a condition code reads (N Z C V as 8 4 2 1); 0 for one that cannot be followed.
uint32_t flagsRead(unsigned cond) {
  switch (cond) {
    case 0: case 1: return 4;           // EQ NE
    case 2: case 3: return 2;           // CS CC
    case 4: case 5: return 8;           // MI PL
    case 6: case 7: return 1;           // VS VC
    case 8: case 9: return 6;           // HI LS
    case 10: case 11: return 9;         // GE LT
    case 12: case 13: return 13;        // GT LE
    default: return 0;
  }
}

}  // namespace

// Whether the flags `bits` (N Z C V as 8 4 2 1) of a setter are the same at every turn 0..k:
// the operands do not wrap, and the exact result stays in one stretch between the boundaries
// where a flag changes (multiples of 2^31; zero). Linear in k, so both ends tell.
bool Cpu::Impl::pollSame(const FlagSetter& s, uint32_t bits, uint64_t k) {
  if (s.kind == FlagSetter::Fixed) return true;
  const int64_t K = static_cast<int64_t>(k);
  const bool one = s.kind == FlagSetter::Logic;
  auto check = [&](bool sign) {
    auto base = [sign](uint32_t v) {
      return sign ? static_cast<int64_t>(static_cast<int32_t>(v)) : static_cast<int64_t>(v);
    };
    auto slope = [](uint32_t v) { return static_cast<int64_t>(static_cast<int32_t>(v)); };
    const int64_t lo = sign ? -kHalf : 0, hi = sign ? kHalf : kFull;
    const int64_t x0 = base(s.x), xk = x0 + slope(s.xs) * K;
    const int64_t y0 = one ? 0 : base(s.y), yk = one ? 0 : y0 + slope(s.ys) * K;
    if (xk < lo || xk >= hi || yk < lo || yk >= hi) return false;
    const int64_t u0 = s.kind == FlagSetter::Add ? x0 + y0 : x0 - y0;
    const int64_t uk = s.kind == FlagSetter::Add ? xk + yk : xk - yk;
    if (floorDiv(u0, kHalf) != floorDiv(uk, kHalf)) return false;
    return (u0 % kFull == 0) == (uk % kFull == 0);
  };
  if ((bits & 0xEu) && !check(false)) return false;
  if ((bits & 0x1u) && (one || !check(true))) return false;
  return true;
}

bool Cpu::Impl::pollCounting(const std::vector<PollPoint>& pts, const uint32_t (&end)[16], uint64_t cycles) {
  const size_t n = pts.size();
  const uint32_t turnSlope = 0u - static_cast<uint32_t>(cycles);  // a count read a turn later
  std::array<uint32_t, 16> head{};
  for (unsigned i = 0; i < 16; ++i) head[i] = end[i] - pts[0].r[i];
  if (head[15] != 0 || head[13] != 0) return false;
  std::vector<std::array<uint32_t, 16>> slopes(n);
  std::vector<std::array<FlagSource, 4>> sources(n);
  std::vector<FlagSetter> setters(n);
  std::vector<uint32_t> consumed(n, 0);  // per setter, the flags some branch reads
  std::array<FlagSource, 4> flags{};     // N Z C V
  // Two passes: the second starts with the flags the first left at the end of the turn.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1)
      for (FlagSource& f : flags)
        if (f.setter >= 0) f.lag = true;
    std::array<uint32_t, 16> sl = head;
    for (size_t i = 0; i < n; ++i) {
      const PollPoint& p = pts[i];
      if (pass == 1) {
        slopes[i] = sl;
        sources[i] = flags;
      }
      const uint32_t pc = p.r[15];
      const Region* g = findRegion(pc);
      if (!g || pc - g->base + 2 > g->size) return false;
      uint16_t h;
      std::memcpy(&h, g->data + (pc - g->base), 2);
      const unsigned rd = h & 7, rn = (h >> 3) & 7, rm = (h >> 6) & 7;
      FlagSetter& st = setters[i];
      st.after = i + 1 < n ? pts[i + 1].flags : 0;
      auto setAll = [&](FlagSetter::Kind k, uint32_t av, uint32_t as, uint32_t bv, uint32_t bs) {
        st.kind = (as == 0 && bs == 0) ? FlagSetter::Fixed : k;
        st.x = av;
        st.xs = as;
        st.y = bv;
        st.ys = bs;
        for (FlagSource& f : flags) f = {static_cast<int16_t>(i), false};
      };
      auto setNZ = [&](uint32_t v, uint32_t vs) {  // a result's N and Z; C and V kept
        st.kind = vs == 0 ? FlagSetter::Fixed : FlagSetter::Logic;
        st.x = v;
        st.xs = vs;
        flags[0] = flags[1] = {static_cast<int16_t>(i), false};
      };
      auto setFixed = [&](bool withCarry) {  // flags from unmoving inputs only
        st.kind = FlagSetter::Fixed;
        flags[0] = flags[1] = {static_cast<int16_t>(i), false};
        if (withCarry) flags[2] = {static_cast<int16_t>(i), false};
      };
      // The one read of a load: unmoving unless it is the down-counter.
      auto loaded = [&](unsigned size) -> int {
        const PollRead* rd0 = nullptr;
        for (const PollRead& x : recorded)
          if (x.insn == i) rd0 = &x;
        if (!rd0) return -1;
        if (!rd0->counting) return 0;
        return size == 4 ? 1 : -1;
      };
      if (h < 0x0800) {  // LSLS imm (MOVS rd, rm when 0)
        if (((h >> 6) & 31) == 0) {
          sl[rd] = sl[rn];
          setNZ(p.r[rn], sl[rn]);
        } else {
          if (sl[rn]) return false;
          sl[rd] = 0;
          setFixed(true);
        }
      } else if (h < 0x1800) {  // LSRS, ASRS imm
        if (sl[rn]) return false;
        sl[rd] = 0;
        setFixed(true);
      } else if (h < 0x2000) {  // ADDS/SUBS reg or imm3
        const bool imm = h & 0x0400, sub = h & 0x0200;
        const uint32_t bv = imm ? rm : p.r[rm], bs = imm ? 0 : sl[rm];
        const uint32_t av = p.r[rn], as = sl[rn];
        sl[rd] = sub ? as - bs : as + bs;
        setAll(sub ? FlagSetter::Sub : FlagSetter::Add, av, as, bv, bs);
      } else if (h < 0x4000) {  // MOVS, CMP, ADDS, SUBS imm8
        const unsigned r8 = (h >> 8) & 7, op = (h >> 11) & 3;
        const uint32_t imm = h & 0xFF;
        if (op == 0) {
          sl[r8] = 0;
          setFixed(false);
        } else {
          const uint32_t av = p.r[r8], as = sl[r8];
          setAll(op == 2 ? FlagSetter::Add : FlagSetter::Sub, av, as, imm, 0);
          if (op != 1) sl[r8] = as;
        }
      } else if (h < 0x4400) {  // data processing
        const unsigned op = (h >> 6) & 15;
        const unsigned ra = rd, rb = (h >> 3) & 7;
        if (op == 9) {  // RSBS rd, rb, #0
          sl[ra] = 0u - sl[rb];
          setAll(FlagSetter::Sub, 0, 0, p.r[rb], sl[rb]);
        } else if (op == 10 || op == 11) {  // CMP, CMN
          setAll(op == 10 ? FlagSetter::Sub : FlagSetter::Add, p.r[ra], sl[ra], p.r[rb], sl[rb]);
        } else {
          if (sl[ra] || sl[rb]) return false;
          if ((op == 5 || op == 6) && flags[2].setter >= 0) {  // ADCS/SBCS: the carry must be fixed
            const FlagSource c = flags[2];
            if (setters[c.setter].kind != FlagSetter::Fixed || c.lag) return false;
          }
          if (op != 8) sl[ra] = 0;
          if (op == 5 || op == 6) setAll(FlagSetter::Sub, 0, 0, 0, 0);
          else setFixed(op == 2 || op == 3 || op == 4 || op == 7);
        }
      } else if (h < 0x4800) {  // hi-register ADD, CMP, MOV; BX/BLX
        const unsigned op = (h >> 8) & 3, hd = (h & 7) | ((h >> 4) & 8), hm = (h >> 3) & 15;
        if (op == 3 || hd == 15 || hm == 15) return false;
        if (op == 0) sl[hd] = sl[hd] + sl[hm];
        else if (op == 2) sl[hd] = sl[hm];
        else setAll(FlagSetter::Sub, p.r[hd], sl[hd], p.r[hm], sl[hm]);
        if (hd == 13 && sl[13]) return false;
      } else if (h < 0x5000) {  // LDR literal
        sl[(h >> 8) & 7] = 0;
      } else if (h < 0x6000) {  // load/store register offset
        const unsigned op = (h >> 9) & 7;
        if (op < 3) return false;
        if (sl[rn] + sl[rm] != 0) return false;
        const int k = loaded(op == 4 ? 4 : op == 5 || op == 7 ? 2 : 1);
        if (k < 0) return false;
        sl[rd] = k ? turnSlope : 0;
      } else if (h < 0x9000) {  // load/store immediate: word, byte, halfword
        if (!(h & 0x0800)) return false;
        if (sl[rn]) return false;
        const int k = loaded(h < 0x7000 ? 4 : h < 0x8000 ? 1 : 2);
        if (k < 0) return false;
        sl[rd] = k ? turnSlope : 0;
      } else if (h < 0xA000) {  // load/store SP-relative
        if (!(h & 0x0800) || sl[13]) return false;
        const int k = loaded(4);
        if (k < 0) return false;
        sl[(h >> 8) & 7] = k ? turnSlope : 0;
      } else if (h < 0xB000) {  // ADR, ADD rd, SP, #imm
        sl[(h >> 8) & 7] = (h & 0x0800) ? sl[13] : 0;
      } else if ((h & 0xFF00) == 0xB000) {  // ADD/SUB SP, #imm
      } else if ((h & 0xFF00) == 0xB200 || (h & 0xFF00) == 0xBA00) {  // extends, reverses
        if (sl[rn]) return false;
        sl[rd] = 0;
      } else if (h == 0xBF00) {  // NOP
      } else if (h >= 0xD000 && h < 0xDE00) {  // B<cond>
        const uint32_t bits = flagsRead((h >> 8) & 15);
        if (!bits) return false;
        const unsigned idx[4] = {8, 4, 2, 1};
        for (unsigned f = 0; f < 4; ++f) {
          if (!(bits & idx[f]) || flags[f].setter < 0) continue;
          const FlagSource src = flags[f];
          if (pass == 1) {
            if (src.lag) {
              // The turn reads flags the turn before set; the recorded turn read what came
              // before the loop, which must be what the setter leaves.
              if (setters[src.setter].kind != FlagSetter::Fixed) return false;
              if (((p.flags ^ setters[src.setter].after) & idx[f]) != 0) return false;
            }
            consumed[src.setter] |= idx[f];
          }
        }
      } else if (h >= 0xE000 && h < 0xE800) {  // B
      } else {
        return false;
      }
    }
    if (pass == 1 && sl != head) return false;  // the slopes must come round as they started
  }
  // The setter of the turn's last instruction: its flags after it are those of the next head.
  setters[n - 1].after = pollFlags();
  // How many turns every branch goes as in the recorded one.
  auto holds = [&](uint64_t k) {
    for (size_t i = 0; i < n; ++i)
      if (consumed[i] && !pollSame(setters[i], consumed[i], k)) return false;
    return true;
  };
  uint64_t lo = 0, hi = uint64_t{1} << 33;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo + 1) / 2;
    if (holds(mid)) lo = mid;
    else hi = mid - 1;
  }
  if (lo < 2) return false;
  loop.counting = true;
  loop.slopes = std::move(slopes);
  loop.flagSources = std::move(sources);
  loop.setters = std::move(setters);
  loop.horizon = lo;
  return true;
}

void Cpu::Impl::pollState(size_t at, uint64_t turn, uint32_t (&regs)[16], uint32_t& flags) const {
  const PollPoint& p = loop.points[at];
  if (!loop.counting) {
    std::memcpy(regs, p.r, sizeof regs);
    flags = p.flags;
    return;
  }
  const uint32_t t = static_cast<uint32_t>(turn);
  for (unsigned i = 0; i < 16; ++i) regs[i] = p.r[i] + loop.slopes[at][i] * t;
  flags = 0;
  const unsigned idx[4] = {8, 4, 2, 1};
  for (unsigned f = 0; f < 4; ++f) {
    const FlagSource src = loop.flagSources[at][f];
    uint32_t bit = p.flags & idx[f];
    if (src.setter >= 0 && !(src.lag && turn == 0)) {
      const FlagSetter& s = loop.setters[static_cast<size_t>(src.setter)];
      if (s.kind == FlagSetter::Fixed) {
        bit = s.after & idx[f];
      } else {
        const uint32_t m = static_cast<uint32_t>(src.lag ? turn - 1 : turn);
        const FlagSetterKind kind = s.kind == FlagSetter::Sub   ? FlagSetterKind::Sub
                                    : s.kind == FlagSetter::Add ? FlagSetterKind::Add
                                                                : FlagSetterKind::Logic;
        bit = flagsOf(kind, s.x + s.xs * m, s.y + s.ys * m, p.flags) & idx[f];
        // A result's N and Z only: the setter's C and V are not its own.
        if (s.kind == FlagSetter::Logic && f >= 2) bit = p.flags & idx[f];
      }
    }
    flags |= bit;
  }
}

bool Cpu::Impl::pollRecord() {
  pollCandidate = false;
  loop.valid = false;
  const uint32_t head = r[15];
  const uint32_t primask0 = primask, spsel0 = spsel, altSp0 = altSp, ipsr0 = ipsr;
  const bool event0 = event;
  const uint64_t start = totalCycles;
  std::vector<PollPoint> points;
  recorded.clear();
  recording = true;
  recordSpoiled = false;
  for (auto& g : regions) g->rsize = g->wsize = 0;

  bool closed = false, ran = false, sliceOver = false;
  Exit e = Exit::Limit;
  for (unsigned i = 0; i < kMaxTurn; ++i) {
    PollPoint p;
    std::memcpy(p.r, r, sizeof r);
    p.flags = pollFlags();
    p.cycles = totalCycles - start;
    points.push_back(p);
    sliceOver = now >= limitTicks;
    if (sliceOver || attention || state != Cpu::State::Running) break;
    recordInsn = static_cast<uint16_t>(i);
    stepping = true;
    recomputeLimit();
    e = execute();
    fold();
    stepping = false;
    ran = true;
    if (e != Exit::Limit || recordSpoiled || attention) break;
    if (r[15] == head) {
      closed = true;
      break;
    }
  }
  recording = false;
  updateFastWindows();
  if (e != Exit::Limit) handleExit(e);

  const bool kept = closed && !recordSpoiled && state == Cpu::State::Running && primask == primask0 &&
                    spsel == spsel0 && altSp == altSp0 && ipsr == ipsr0 && event == event0 && totalCycles > start;
  loop.counting = false;
  loop.horizon = ~uint64_t{0};
  bool same = kept && pollMatches(points[0]);
  if (kept && !same) {
    bool counts = false;
    for (const PollRead& rd : recorded) counts = counts || rd.counting;
    same = counts && pollCounting(points, r, totalCycles - start);
  }
  if (!same) {
    // A turn cut short by the slice's end (a board of several chips slices finely) is tried
    // again in the next; a turn that is no polling loop is tried again only after longer.
    if (!(sliceOver && !recordSpoiled)) pollNeeded = std::min(pollNeeded * 2, kMostNeeded);
    return ran;
  }
  pollNeeded = 2;
  loop.points = std::move(points);
  loop.reads = recorded;
  loop.cycles = totalCycles - start;
  loop.primask = primask;
  loop.spsel = spsel;
  loop.altSp = altSp;
  loop.ipsr = ipsr;
  loop.event = event;
  loop.valid = true;
  pollAlong(0, 1);  // the core stands at the head of the turn after the recorded one
  return true;
}

int Cpu::Impl::pollPoint(uint64_t& turn) {
  if (!loop.valid || state != Cpu::State::Running || attention || tpc == 0) return -1;
  // A core already at or past the next event executes nothing before it fires; reading the
  // loop's registers now would fire their blocks' events ahead of the board.
  if (now >= sched.nextTime()) return -1;
  if (primask != loop.primask || spsel != loop.spsel || altSp != loop.altSp || ipsr != loop.ipsr ||
      event != loop.event) {
    loop.valid = false;
    return -1;
  }
  size_t at = 0;
  turn = 0;
  for (; at < loop.points.size(); ++at) {
    const PollPoint& p = loop.points[at];
    if (p.r[15] != r[15]) continue;
    if (!loop.counting) {
      if (pollMatches(p)) break;
      continue;
    }
    // Which turn: from a register that moves, then every register and flag as in that turn.
    uint64_t k = 0;
    bool found = false, ok = true;
    for (unsigned i = 0; i < 16 && ok; ++i) {
      const uint32_t s = loop.slopes[at][i];
      if (!s) continue;
      const int32_t ss = static_cast<int32_t>(s);
      const uint32_t d = ss < 0 ? p.r[i] - r[i] : r[i] - p.r[i];
      const uint32_t step = ss < 0 ? 0u - s : s;
      if (d % step != 0) ok = false;
      k = d / step;
      found = true;
      break;
    }
    if (!found || !ok || k > loop.horizon) continue;
    uint32_t regs[16], flags;
    pollState(at, k, regs, flags);
    if (std::memcmp(regs, r, sizeof regs) == 0 && flags == pollFlags()) {
      turn = k;
      break;
    }
  }
  if (at == loop.points.size()) return -1;
  // What the turn reads, read again now: the same values (a count as far on as the cycles to
  // its read make it), still steady, or the loop is over.
  for (const PollRead& rd : loop.reads) {
    uint32_t v = 0;
    bool ok;
    if (rd.bus) {
      const uint64_t serial = resetSerial;
      const bool kind = rd.counting ? bus.readCountsDown(rd.addr, rd.size) : bus.readSteady(rd.addr, rd.size);
      ok = kind && bus.read(rd.addr, rd.size, v) && resetSerial == serial;
      if (rd.size < 4) v &= (1u << (8 * rd.size)) - 1u;
    } else {
      ok = readMem(rd.addr, rd.size, v);
    }
    uint32_t want = rd.value;
    if (rd.counting) {
      // Read now, the count is ahead of its read in turn `t` by the cycles from here to there.
      const bool thisTurn = rd.insn >= at;
      const uint64_t t = turn + (thisTurn ? 0 : 1);
      const uint64_t ahead = loop.points[rd.insn].cycles + (thisTurn ? 0 : loop.cycles) - loop.points[at].cycles;
      want = rd.value - static_cast<uint32_t>(loop.cycles * t);
      v -= static_cast<uint32_t>(ahead);
      if (t > loop.horizon) ok = false;
    }
    if (!ok || v != want) {
      loop.valid = false;
      return -1;
    }
  }
  return static_cast<int>(at);
}

bool Cpu::Impl::pollResume() {
  uint64_t turn = 0;
  const int at = pollPoint(turn);
  if (at < 0) return false;
  const Ticks before = now;
  pollAlong(static_cast<size_t>(at), turn);
  return now != before;
}

Ticks Cpu::pollingUntil() {
  Impl& m = *impl_;
  uint64_t turn = 0;
  const int at = m.pollAllowed() ? m.pollPoint(turn) : -1;
  if (at < 0) return now();
  if (!m.loop.counting) return kNever;
  const uint64_t toEnd = (m.loop.horizon - turn) * m.loop.cycles, from = m.loop.points[static_cast<size_t>(at)].cycles;
  return toEnd > from ? m.now + (toEnd - from) * m.tpc : m.now;
}

void Cpu::Impl::pollAlong(size_t at, uint64_t turn) {
  // Stepping stops at the first instruction boundary at or past the slice's end; no event can
  // come before it (the slice ends at the next one), so every turn up to there is the same. A
  // counting loop goes no further than the head of its last turn known to go the same way.
  const Ticks end = std::min(limitTicks, sched.nextTime());
  if (now >= end || tpc == 0) return;
  const std::vector<PollPoint>& pts = loop.points;
  const uint64_t need = (end - now + tpc - 1) / tpc;
  const uint64_t from = pts[at].cycles;
  uint64_t turns = (from + need) / loop.cycles;
  const uint64_t rem = (from + need) % loop.cycles;
  size_t to = 0;
  while (to < pts.size() && pts[to].cycles < rem) ++to;
  if (to == pts.size()) {
    ++turns;
    to = 0;
  }
  if (loop.counting && turn + turns >= loop.horizon) {
    if (loop.horizon <= turn) return;
    turns = loop.horizon - turn;
    to = 0;
    if (turns * loop.cycles <= from) return;
  }
  const uint64_t cycles = turns * loop.cycles + pts[to].cycles - from;
  instructions += turns * pts.size() + to - at;
  totalCycles += cycles;
  now += cycles * tpc;
  polled += cycles * tpc;
  uint32_t f = 0;
  pollState(to, turn + turns, r, f);
  fn = (f & 8) ? 0x80000000u : 0;
  fz = (f & 4) ? 0 : 1;
  fc = (f >> 1) & 1;
  fv = (f & 1) ? 0x80000000u : 0;
  recomputeLimit();
}

}  // namespace lpcsim
