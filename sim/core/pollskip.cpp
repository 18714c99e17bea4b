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
// at once. LPCSIM_NO_POLL_SKIP=1 in the environment turns all of this off (every turn stepped).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/cpu_impl.h"

namespace lpcsim {

namespace {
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

  bool closed = false, ran = false;
  Exit e = Exit::Limit;
  for (unsigned i = 0; i < kMaxTurn; ++i) {
    PollPoint p;
    std::memcpy(p.r, r, sizeof r);
    p.flags = pollFlags();
    p.cycles = totalCycles - start;
    points.push_back(p);
    if (now >= limitTicks || attention || state != Cpu::State::Running) break;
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

  const bool same = closed && !recordSpoiled && state == Cpu::State::Running && pollMatches(points[0]) &&
                    primask == primask0 && spsel == spsel0 && altSp == altSp0 && ipsr == ipsr0 &&
                    event == event0 && totalCycles > start;
  if (!same) {
    pollNeeded = std::min(pollNeeded * 2, kMostNeeded);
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
  pollAlong(0);
  return true;
}

int Cpu::Impl::pollPoint() {
  if (!loop.valid || state != Cpu::State::Running || attention || tpc == 0) return -1;
  size_t at = 0;
  while (at < loop.points.size() && !(loop.points[at].r[15] == r[15] && pollMatches(loop.points[at]))) ++at;
  if (at == loop.points.size()) return -1;
  if (primask != loop.primask || spsel != loop.spsel || altSp != loop.altSp || ipsr != loop.ipsr ||
      event != loop.event) {
    loop.valid = false;
    return -1;
  }
  // What the turn reads, read again now: the same values, still steady, or the loop is over.
  for (const PollRead& rd : loop.reads) {
    uint32_t v = 0;
    bool ok;
    if (rd.bus) {
      const uint64_t serial = resetSerial;
      ok = bus.readSteady(rd.addr, rd.size) && bus.read(rd.addr, rd.size, v) && resetSerial == serial;
      if (rd.size < 4) v &= (1u << (8 * rd.size)) - 1u;
    } else {
      ok = readMem(rd.addr, rd.size, v);
    }
    if (!ok || v != rd.value) {
      loop.valid = false;
      return -1;
    }
  }
  return static_cast<int>(at);
}

bool Cpu::Impl::pollResume() {
  const int at = pollPoint();
  if (at < 0) return false;
  const Ticks before = now;
  pollAlong(static_cast<size_t>(at));
  return now != before;
}

void Cpu::Impl::pollAlong(size_t at) {
  // Stepping stops at the first instruction boundary at or past the slice's end; no event can
  // come before it (the slice ends at the next one), so every turn up to there is the same.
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
  const uint64_t cycles = turns * loop.cycles + pts[to].cycles - from;
  instructions += turns * pts.size() + to - at;
  totalCycles += cycles;
  now += cycles * tpc;
  polled += cycles * tpc;
  std::memcpy(r, pts[to].r, sizeof r);
  const uint32_t f = pts[to].flags;
  fn = (f & 8) ? 0x80000000u : 0;
  fz = (f & 4) ? 0 : 1;
  fc = (f >> 1) & 1;
  fv = (f & 1) ? 0x80000000u : 0;
  recomputeLimit();
}

}  // namespace lpcsim
