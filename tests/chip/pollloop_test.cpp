// Polling loops at the speed of sleep, at the chip: a loop that reads a steady word and writes
// nothing is skipped, landing where stepping lands; a loop that also counts its turns in SRAM is
// stepped turn by turn, so the count is every turn's; a loop waiting for the MRT's count to pass
// a mark leaves it on the very turn stepping does. Each against the same program stepped, and
// each telling until when it surely goes on waiting (what another chip's fast path relies on).
#include <cstdio>
#include <string>
#include <vector>

#include "chip_fixture.h"
#include "thumb_asm.h"

namespace lpcsim::test {
namespace {

struct PollLoop : ChipTest {
  static constexpr uint32_t kEntry = 0x100, kCounter = 0x10000100;
  struct Seen {
    uint64_t instructions, cycles;
    Ticks now, polled;
    uint32_t counter, pc;
  };
  // r0 -> SYSCON's reserved word (reads 0, steady), r3 -> a counter in SRAM.
  Seen run(bool counts, bool skip) {
    ThumbAsm a(kEntry);
    a.ldr(0, reg::SYSCON + 0x010);
    a.ldr(3, kCounter);
    a.label("loop");
    if (counts) {
      a.ldrReg(2, 3);
      a.emitRaw(0x3201);  // adds r2, #1
      a.str(2, 3);
      a.movs(2, 0);       // the registers come back to what they were; only SRAM keeps the count
    }
    a.ldrReg(1, 0);
    a.b("loop");
    chip.program(flashImage(kEntry, a.assemble()));
    chip.cpu().setPollSkip(skip);
    chip.reset();
    wr(kCounter, 0);  // SRAM keeps its contents through a reset
    // Each run on the fixture's one chip, from its time then; the counts as differences.
    Cpu& c = chip.cpu();
    const Ticks start = now(), polled = c.polledTicks();
    const uint64_t insns = c.instructions(), cycles = c.cycles();
    for (Ticks t = micros(300); t <= millis(3); t += micros(300) + 7) runUntil(start + t);
    return {c.instructions() - insns, c.cycles() - cycles, c.now() - start, c.polledTicks() - polled, rd(kCounter), c.reg(15)};
  }
};

TEST_F(PollLoop, AReadingLoopIsSkippedAndACountingOneStepped) {
  for (bool counts : {false, true}) {
    SCOPED_TRACE(counts ? "counting in SRAM" : "reading only");
    const Seen stepped = run(counts, false), skipped = run(counts, true);
    EXPECT_EQ(stepped.polled, 0u);
    if (counts) {
      EXPECT_EQ(skipped.polled, 0u) << "a loop that writes is not skipped";
      EXPECT_GT(skipped.counter, 1000u);
    } else {
      EXPECT_GT(skipped.polled, millis(2)) << "the loop is skipped";
    }
    EXPECT_EQ(skipped.counter, stepped.counter);
    EXPECT_EQ(skipped.instructions, stepped.instructions);
    EXPECT_EQ(skipped.cycles, stepped.cycles);
    EXPECT_EQ(skipped.now, stepped.now);
    EXPECT_EQ(skipped.pc, stepped.pc);
    EXPECT_TRUE(chip.cpu().faults().empty());
  }
}

// MRT channel 0 counting down from `interval`; the loop reads TIMER0 and compares it with
// `mark` until the condition `cond` no longer holds (BHI: while above the mark; BNE: until it
// reads the mark exactly, which a turn of several cycles may step over until the reload).
struct CountLoop : ChipTest {
  static constexpr uint32_t kEntry = 0x100;
  struct Case {
    const char* what;
    uint16_t branch;  // b<cond> back to the loop's first instruction
    uint32_t interval, mark;
  };
  uint32_t after = 0;  // the first instruction past the loop
  // The program loaded and the chip reset, at its time then.
  void start(const Case& c, bool skip) {
    const uint32_t clocks = rd(reg::SYSAHBCLKCTRL) | (1u << gate::MRT);
    ThumbAsm a(kEntry);
    a.ldr(0, reg::SYSAHBCLKCTRL);
    a.ldr(1, clocks);
    a.str(1, 0);
    a.ldr(0, reg::INTVAL(0));
    a.ldr(1, c.interval | 0x80000000u);  // LOAD: at once
    a.str(1, 0);
    a.ldr(0, reg::TIMER(0));
    a.ldr(2, c.mark);
    a.label("loop");
    a.ldrReg(1, 0);
    a.emitRaw(0x4291);  // cmp r1, r2
    a.emitRaw(c.branch);
    a.label("after");
    after = a.address("after");
    a.movs(3, 1);
    a.label("done");
    a.b("done");
    chip.program(flashImage(kEntry, a.assemble()));
    chip.cpu().setPollSkip(skip);
    chip.reset();
  }
  std::vector<std::string> run(const Case& c, bool skip, Ticks& polled) {
    this->start(c, skip);
    Cpu& cpu = chip.cpu();
    const Ticks start = now(), before = cpu.polledTicks();
    const uint64_t insns = cpu.instructions(), cycles = cpu.cycles();
    std::vector<std::string> seen;
    for (Ticks t = micros(170); t <= millis(12); t += micros(170) + 3) {
      runUntil(start + t);
      char line[160];
      std::snprintf(line, sizeof line, "t=%llu insns=%llu cycles=%llu pc=%x r1=%x r3=%x xpsr=%x",
                    static_cast<unsigned long long>(cpu.now() - start),
                    static_cast<unsigned long long>(cpu.instructions() - insns),
                    static_cast<unsigned long long>(cpu.cycles() - cycles), cpu.reg(15), cpu.reg(1), cpu.reg(3), cpu.xpsr());
      seen.push_back(line);
    }
    polled = cpu.polledTicks() - before;
    EXPECT_TRUE(cpu.faults().empty());
    return seen;
  }
};

TEST_F(CountLoop, AWaitOnTheMrtsCountEndsOnTheTurnSteppingEndsOn) {
  const Case cases[] = {
      {"above a mark", 0xD8FC, 100000, 40000},
      {"above a mark it starts below", 0xD8FC, 30000, 40000},
      {"above 0, until the reload", 0xD8FC, 50000, 0},
      {"to one value, stepped over", 0xD1FC, 60000, 20001},
      {"to one value, met", 0xD1FC, 60000, 0x3D4},  // a value this loop reads 1.2 ms in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ticks steppedPolled = 0, skippedPolled = 0;
    const std::vector<std::string> stepped = run(c, false, steppedPolled), skipped = run(c, true, skippedPolled);
    EXPECT_EQ(steppedPolled, 0u);
    ASSERT_EQ(skipped.size(), stepped.size());
    for (size_t i = 0; i < stepped.size(); ++i) ASSERT_EQ(skipped[i], stepped[i]) << "sample " << i;
    if (c.mark == 0x3D4) EXPECT_NE(stepped.back().find(" r3=1 "), std::string::npos) << "the loop ends";
    if (c.mark < c.interval && c.interval - c.mark > 30000) EXPECT_GT(skippedPolled, millis(1)) << "the wait is skipped";
  }
}

// A wait on the MRT's count tells until when it surely goes on as it is (a fast path elsewhere
// on the board goes no further while it waits): not past the moment the same program stepped
// leaves the loop, and within a couple of turns of it. The same program stepped tells only its
// own time: a loop stepped turn by turn is no wait anyone may count on.
TEST_F(CountLoop, TellsUntilWhenItWaitsSurely) {
  const Case c = {"above a mark", 0xD8FC, 100000, 40000};
  start(c, true);
  const Ticks skipped0 = now();
  runUntil(skipped0 + micros(700));
  const Ticks until = chip.cpu().pollingUntil();
  ASSERT_NE(until, kNever);
  ASSERT_GT(until, now());

  start(c, false);
  const Ticks stepped0 = now();
  runUntil(stepped0 + micros(700));
  EXPECT_EQ(chip.cpu().pollingUntil(), now());
  runUntil(stepped0 + (until - skipped0) - micros(2));
  ASSERT_NE(chip.cpu().reg(3), 1u) << "still waiting";
  while (chip.cpu().reg(15) != after) runUntil(now() + 1);  // one instruction at a time
  const Ticks left = now() - stepped0, sure = until - skipped0;
  EXPECT_LE(sure, left);
  const Ticks turn = 5 * ticksPerCycle(chip.cpu().clockHz());  // a load, a compare, a branch back
  EXPECT_LT(left - sure, 3 * turn);
  EXPECT_TRUE(chip.cpu().faults().empty());
}

// A loop on a steady word tells that it waits for ever (up to the next event, whichever it is);
// one that writes, or one stepped turn by turn, only its own time.
TEST_F(PollLoop, TellsUntilWhenItWaitsSurely) {
  struct Case {
    const char* what;
    bool counts, skip;
    bool waits;
  };
  const Case cases[] = {
      {"reading only", false, true, true},
      {"counting in SRAM", true, true, false},
      {"reading only, stepped", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run(c.counts, c.skip);
    EXPECT_EQ(chip.cpu().pollingUntil(), c.waits ? kNever : now());
  }
}

}  // namespace
}  // namespace lpcsim::test
