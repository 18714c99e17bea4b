// The memory map: what answers where, what is read-only, how sub-word accesses meet word
// registers, and what a reset brings back.
#include <cstring>

#include "chip/peripheral.h"
#include "chip_fixture.h"
#include "thumb_asm.h"

namespace lpcsim {
// An array of unknown size is declared here, so sizeof cannot give its length; the tests take that
// from kBootRomSize.
extern const uint8_t kBootRomImage[];
extern const size_t kBootRomSize;
}  // namespace lpcsim

namespace lpcsim::test {
namespace {

using MemoryMap = ChipTest;

TEST_F(MemoryMap, AddressesOutsideEveryWindowAreBusErrors) {
  struct Case {
    uint32_t addr;
    const char* what;
  } cases[] = {
      {0x00001000, "past the 4 KB of flash"},
      {0x10000400, "past the 1 KB of SRAM"},
      {0x1FFF2000, "past the boot ROM"},
      {0x20000000, "nothing there"},
      {0x40010000, "an empty APB window"},
      {0x40080000, "past the APB peripherals"},
      {0x50000000, "the CRC engine, not in this chip model"},
      {0xA0008000, "past the pin interrupts"},
      {0xC0000000, "nothing there"},
  };
  // Read and write are called on the chip directly because their bool result is what counts: false
  // means that nothing answered. The value left in v is not looked at.
  for (const Case& c : cases) {
    uint32_t v = 0;
    EXPECT_FALSE(chip.read(c.addr, 4, v)) << std::hex << c.addr << ": " << c.what;
    EXPECT_FALSE(chip.write(c.addr, 4, 0x12345678)) << std::hex << c.addr << ": " << c.what;
  }
}

// Unlike an address outside every window, a hole inside one completes the access. The two clocks
// are turned on first so that the zeros read from MRT and SPI0 cannot be put down to a gated
// block.
TEST_F(MemoryMap, ReservedOffsetsInsideAWindowReadZeroAndIgnoreWrites) {
  clockOn(gate::MRT);
  clockOn(gate::SPI0);
  for (uint32_t addr : {reg::SYSCON + 0x3FC, reg::SYSCON + 0x010, reg::MRT + 0x100, reg::GPIO + 0x2400,
                        reg::SPI0 + 0x2C, reg::SWM + 0x024}) {
    wr(addr, 0xFFFFFFFF);
    EXPECT_EQ(rd(addr), 0u) << std::hex << addr;
  }
}

// A firmware that reads and writes SYSCON's reserved word 0x010 in a loop: the chip tells each
// direction once, with the time and the accessing instruction; strict, the first read faults.
struct NoRegister : ChipTest {
  static constexpr uint32_t kEntry = 0x100, kReserved = reg::SYSCON + 0x010;
  void start(bool strict) {
    ThumbAsm a(kEntry);
    a.ldr(0, kReserved);
    a.label("loop");
    a.ldrReg(1, 0);
    a.str(1, 0);
    a.b("loop");
    loop = a.address("loop");
    chip.program(flashImage(kEntry, a.assemble()));
    chip.setStrictRegisters(strict);
    chip.onNotice([this](Ticks when, const std::string& text) { told.push_back({when, text}); });
    chip.reset();
    runUntil(millis(2));
  }
  char line[128];
  const char* expected(const char* what, uint32_t pc) {
    std::snprintf(line, sizeof line, "lpc810 %s 0x40048010: no register there, pc 0x%x", what, pc);
    return line;
  }
  uint32_t loop = 0;
  std::vector<std::pair<Ticks, std::string>> told;
};

TEST_F(NoRegister, EachAddressAndDirectionIsToldOnceWithItsTimeAndPc) {
  start(false);
  ASSERT_EQ(told.size(), 2u) << "many turns of the loop, one line each way";
  EXPECT_EQ(told[0].second, expected("read", loop));
  EXPECT_EQ(told[1].second, expected("write", loop + 2));
  EXPECT_GT(told[0].first, 0u);
  EXPECT_LT(told[0].first, told[1].first);
  EXPECT_LT(told[1].first, micros(1500)) << "the image starts within the ROM's first few hundred microseconds";
  EXPECT_TRUE(chip.cpu().faults().empty());
}

TEST_F(NoRegister, StrictTheFirstAccessIsABusErrorWithAHardFault) {
  start(true);
  ASSERT_FALSE(chip.cpu().faults().empty());
  const Cpu::FaultReport& f = chip.cpu().faults().front();
  EXPECT_EQ(f.pc, loop);
  EXPECT_NE(f.reason.find("bus error: word read at 0x40048010"), std::string::npos) << f.reason;
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].second, expected("read", loop));
}

// INTENSET and INTENCLR as declared kinds: a 1 written to INTENSET sets an enable, a 0 leaves
// it; a 1 written to INTENCLR clears it, which reads 0; both run the enables' hook; byte lanes
// reach only their byte.
TEST(RegisterKinds, IntensetSetsAndIntenclrClearsThroughOneHook) {
  RegisterMap map;
  unsigned hooks = 0;
  Register& set = map.define(0x0C, "INTENSET", 0, Access::W1S).mask(0x1F0F).onWrite([&](const Register::Write&) { ++hooks; });
  map.define(0x10, "INTENCLR", 0, Access::CLR).clears(set);
  struct Step {
    uint32_t offset;
    unsigned size;
    uint32_t value;
    uint32_t enables;  // INTENSET afterwards
  } steps[] = {
      {0x0C, 4, 0x0005, 0x0005}, {0x0C, 4, 0x0002, 0x0007}, {0x0C, 4, 0x0000, 0x0007}, {0x0C, 4, 0xF0F0, 0x1007},
      {0x10, 4, 0x0001, 0x1006}, {0x10, 4, 0x00F0, 0x1006}, {0x0D, 1, 0x0F, 0x1F06}, {0x11, 1, 0x10, 0x0F06},
      {0x10, 2, 0xFFFF, 0x0000},
  };
  unsigned writes = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.offset);
    EXPECT_TRUE(map.write(st.offset, st.size, st.value));
    ++writes;
    uint32_t v = 0;
    EXPECT_TRUE(map.read(0x0C, 4, v));
    EXPECT_EQ(v, st.enables);
    EXPECT_TRUE(map.read(0x10, 4, v));
    EXPECT_EQ(v, 0u) << "INTENCLR reads 0";
  }
  EXPECT_EQ(hooks, writes);
  uint32_t v = 0;
  EXPECT_FALSE(map.read(0x14, 4, v)) << "no register at 0x14";
  EXPECT_FALSE(map.write(0x14, 4, 1));
}

TEST_F(MemoryMap, FlashAndRomAreReadOnlySramIsReadWrite) {
  EXPECT_FALSE(chip.write(0x00000100, 4, 0));
  EXPECT_FALSE(chip.write(0x1FFF0000, 4, 0));
  // Little-endian order decides the result: 0x11223344 is stored as 44 33 22 11, the byte AB
  // replaces 33, and the halfword CDEF replaces 22 11 with EF CD. Read back as a word that is
  // 0xCDEFAB44, with CD in the top byte. ram() is indexed from the start of SRAM, so 0x10000010 is
  // element 0x10.
  wr(0x10000010, 0x11223344);
  wr(0x10000011, 0xAB, 1);
  wr(0x10000012, 0xCDEF, 2);
  EXPECT_EQ(rd(0x10000010), 0xCDEFAB44u);
  EXPECT_EQ(rd(0x10000013, 1), 0xCDu);
  EXPECT_EQ(chip.ram()[0x10], 0x44);
}

// Five bytes from 0x40 fill one word and only the low byte of the next, so the word at 0x44 reads
// 05 under three erased FF bytes. The words at 0x3C and 0xFFC check the neighbour below and the
// end of flash.
TEST_F(MemoryMap, ProgrammingWritesFlashAndLeavesTheRestErased) {
  chip.program({0x01, 0x02, 0x03, 0x04, 0x05}, 0x40);
  EXPECT_EQ(rd(0x40), 0x04030201u);
  EXPECT_EQ(rd(0x44), 0xFFFFFF05u);
  EXPECT_EQ(rd(0x3C), 0xFFFFFFFFu);
  EXPECT_EQ(rd(0xFFC), 0xFFFFFFFFu);
}

TEST_F(MemoryMap, BootRomHoldsTheStandInWithItsVectors) {
  // The size is asserted first because the memcpy and the two vector reads need at least eight
  // bytes of image.
  ASSERT_GT(kBootRomSize, 8u);
  ASSERT_LE(kBootRomSize, Lpc810::kRomSize);
  uint32_t first = 0;
  std::memcpy(&first, kBootRomImage, 4);
  EXPECT_EQ(rd(Lpc810::kRomBase), first);
  // This address is one past the last SRAM byte, which is right for a Cortex-M stack: a push
  // decrements first, so the first word lands at 0x100003FC.
  EXPECT_EQ(rd(Lpc810::kRomBase), 0x10000400u) << "the ROM's stack starts at the top of SRAM";
  uint32_t resetVector = rd(Lpc810::kRomBase + 4);
  EXPECT_EQ(resetVector & 1u, 1u) << "Thumb";
  EXPECT_GE(resetVector, Lpc810::kRomBase);
  EXPECT_LT(resetVector, Lpc810::kRomBase + Lpc810::kRomSize);
}

TEST_F(MemoryMap, ByteAndHalfwordWritesMergeIntoWordRegisters) {
  // PINASSIGN3 bits 31:24 are SPI0_SCK: one byte written leaves the other three unassigned.
  wr(reg::PINASSIGN(3) + 3, 0x02, 1);
  // The narrow writes replace only their own byte lanes: 02 goes into the top byte, then 0x0403
  // into the lower half, and the FF between them stays. Narrow reads pick lanes the same way, so
  // byte 1 of the device ID 0x8100 is 0x81.
  EXPECT_EQ(rd(reg::PINASSIGN(3)), 0x02FFFFFFu);
  wr(reg::PINASSIGN(3), 0x0403, 2);
  EXPECT_EQ(rd(reg::PINASSIGN(3)), 0x02FF0403u);
  EXPECT_EQ(rd(reg::PINASSIGN(3) + 2, 2), 0x02FFu);
  EXPECT_EQ(rd(reg::DEVICE_ID + 1, 1), 0x81u);
}

TEST_F(MemoryMap, DeviceIdIsTheLpc810) { EXPECT_EQ(rd(reg::DEVICE_ID), 0x8100u); }

TEST_F(MemoryMap, TheRomHandsOverWhenItMapsUserFlash) {
  EXPECT_EQ(chip.bootState(), Lpc810::BootState::InRom);
  EXPECT_EQ(rd(reg::SYSMEMREMAP), 0u) << "the boot loader is mapped after reset";
  wr(reg::SYSMEMREMAP, 1);
  EXPECT_EQ(chip.bootState(), Lpc810::BootState::InRom) << "user RAM at 0 is not a hand-over";
  wr(reg::SYSMEMREMAP, 2);
  EXPECT_EQ(chip.bootState(), Lpc810::BootState::Started);
  chip.reset();
  EXPECT_EQ(chip.bootState(), Lpc810::BootState::InRom);
  EXPECT_EQ(rd(reg::SYSMEMREMAP), 0u);
}

// Each register first gets a value other than its reset value, otherwise the checks after the
// reset would prove nothing.
TEST_F(MemoryMap, PowerOnResetRestoresEveryBlock) {
  clockOn(gate::MRT);
  clockOn(gate::IOCON);
  wr(reg::DIR0, 0x3F);
  wr(reg::PINENABLE0, 0x1FF);
  wr(reg::IOCON_PIO[2], 0x08);
  wr(reg::CTRL(1), 0x3);
  wr(reg::GPREG(0), 0xCAFE);
  chip.reset();
  EXPECT_EQ(rd(reg::SYSAHBCLKCTRL), 0xDFu);
  EXPECT_EQ(rd(reg::DIR0), 0u);
  EXPECT_EQ(rd(reg::PINENABLE0), 0x1B3u);
  // The reset has put SYSAHBCLKCTRL back to 0xDF, which closes the gates opened above, so both
  // clocks must be on again before the IOCON and MRT registers are read.
  clockOn(gate::MRT);
  clockOn(gate::IOCON);
  EXPECT_EQ(rd(reg::IOCON_PIO[2]), 0x90u);
  EXPECT_EQ(rd(reg::CTRL(1)), 0u);
  EXPECT_EQ(rd(reg::GPREG(0)), 0u) << "power-on clears even the always-on registers";
  EXPECT_EQ(rd(reg::SYSRSTSTAT), 1u) << "POR";
  EXPECT_EQ(chip.systemClockHz(), kIrcHz);
}

TEST_F(MemoryMap, SystemResetRequestResetsTheChipButKeepsTheGeneralPurposeRegisters) {
  // Status flags clear by writing ones. With POR out of the way, the exact comparison with 0x10
  // below shows that this reset sets SYSRST and nothing else.
  wr(reg::SYSRSTSTAT, 0x1F);  // clear POR
  wr(reg::GPREG(2), 0x12345678);
  wr(reg::DIR0, 0x3);
  chip.systemResetRequest();
  EXPECT_EQ(rd(reg::DIR0), 0u);
  EXPECT_EQ(rd(reg::GPREG(2)), 0x12345678u);
  EXPECT_EQ(rd(reg::SYSRSTSTAT), 0x10u) << "SYSRST";
  EXPECT_EQ(chip.bootState(), Lpc810::BootState::InRom);
}

}  // namespace
}  // namespace lpcsim::test
