// Polling loops at the speed of sleep, at the chip: a loop that reads a steady word and writes
// nothing is skipped, landing where stepping lands; a loop that also counts its turns in SRAM is
// stepped turn by turn, so the count is every turn's. Each against the same program stepped.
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

}  // namespace
}  // namespace lpcsim::test
