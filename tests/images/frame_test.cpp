// The frame every built image shares, read from its files as a programmer would: the vector
// table and the handlers bound in it, the section table the start-up reads, the vector checksum
// of the .bin and .hex, the code-read-protection word, and the use of flash and RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/elf.h"
#include "chip/facts.h"
#include "images/manifest.h"

namespace {

using lpcsim::ElfImage;

constexpr uint32_t kFlashSize = 0x1000;
constexpr uint32_t kRamBase = 0x10000000;
constexpr uint32_t kRamTop = lpc810::kSramTop;
constexpr uint32_t kCrp = 0x2FC;
constexpr uint32_t kStackReserve = 256;
constexpr uint16_t kBranchToSelf = 0xE7FE;  // Thumb "b ." : an endless loop

using lpcsim::testing::ManifestImage;

// Every image the firmware build makes, shipped and test-only, from its manifest; none when it
// cannot be read (ManifestTest then says why).
std::vector<ManifestImage> manifestImages() {
  try {
    return lpcsim::testing::readManifest();
  } catch (const std::exception&) {
    return {};
  }
}

// The named words of the vector table; the others are reserved and must be 0.
const std::map<unsigned, std::string> kVectorNames = {
    {1, "ResetISR"},
    {2, "NMI_Handler"},
    {3, "HardFault_Handler"},
    {11, "SVC_Handler"},
    {14, "PendSV_Handler"},
    {15, "SysTick_Handler"},
    {16 + 0, "SPI0_IRQHandler"},
    {16 + 1, "SPI1_IRQHandler"},
    {16 + 3, "UART0_IRQHandler"},
    {16 + 4, "UART1_IRQHandler"},
    {16 + 5, "UART2_IRQHandler"},
    {16 + 8, "I2C_IRQHandler"},
    {16 + 9, "SCT_IRQHandler"},
    {16 + 10, "MRT_IRQHandler"},
    {16 + 11, "CMP_IRQHandler"},
    {16 + 12, "WDT_IRQHandler"},
    {16 + 13, "BOD_IRQHandler"},
    {16 + 15, "WKT_IRQHandler"},
    {16 + 24, "PININT0_IRQHandler"},
    {16 + 25, "PININT1_IRQHandler"},
    {16 + 26, "PININT2_IRQHandler"},
    {16 + 27, "PININT3_IRQHandler"},
    {16 + 28, "PININT4_IRQHandler"},
    {16 + 29, "PININT5_IRQHandler"},
    {16 + 30, "PININT6_IRQHandler"},
    {16 + 31, "PININT7_IRQHandler"},
};
const char* const kCoreHandlers[] = {"NMI_Handler", "HardFault_Handler", "SVC_Handler", "PendSV_Handler",
                                     "SysTick_Handler"};

uint32_t word(const std::vector<uint8_t>& b, uint32_t addr) {
  if (addr + 4 > b.size()) throw std::out_of_range("word beyond the image");
  return uint32_t(b[addr]) | uint32_t(b[addr + 1]) << 8 | uint32_t(b[addr + 2]) << 16 | uint32_t(b[addr + 3]) << 24;
}
uint16_t half(const std::vector<uint8_t>& b, uint32_t addr) { return uint16_t(b.at(addr) | b.at(addr + 1) << 8); }

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Intel HEX: the data bytes by address. Throws on a malformed record, a bad record checksum or
// a missing end-of-file record.
std::map<uint32_t, uint8_t> parseHex(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::map<uint32_t, uint8_t> bytes;
  uint32_t base = 0;
  bool eof = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (eof) throw std::runtime_error("record after the end-of-file record");
    if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) throw std::runtime_error("bad record " + line);
    std::vector<uint8_t> rec;
    for (size_t i = 1; i < line.size(); i += 2) rec.push_back(uint8_t(std::stoul(line.substr(i, 2), nullptr, 16)));
    uint8_t sum = 0;
    for (uint8_t b : rec) sum = uint8_t(sum + b);
    if (sum != 0) throw std::runtime_error("bad checksum in " + line);
    const size_t len = rec[0];
    if (rec.size() != len + 5) throw std::runtime_error("bad length in " + line);
    const uint32_t addr = uint32_t(rec[1]) << 8 | rec[2];
    switch (rec[3]) {
      case 0x00:
        for (size_t i = 0; i < len; ++i) bytes[base + addr + uint32_t(i)] = rec[4 + i];
        break;
      case 0x01:
        eof = true;
        break;
      case 0x02:
        base = (uint32_t(rec[4]) << 8 | rec[5]) << 4;
        break;
      case 0x04:
        base = (uint32_t(rec[4]) << 8 | rec[5]) << 16;
        break;
      case 0x03:
      case 0x05:
        break;  // start address
      default:
        throw std::runtime_error("unknown record type in " + line);
    }
  }
  if (!eof) throw std::runtime_error("no end-of-file record in " + path);
  return bytes;
}

class FrameTest : public ::testing::TestWithParam<ManifestImage> {
 protected:
  void SetUp() override {
    const std::string& path = GetParam().elf;
    ASSERT_TRUE(path.size() > 4 && path.ends_with(".elf")) << path;
    dir = path.substr(0, path.size() - 4);
    elf = ElfImage::load(path);
    flash = elf.flashImage(kFlashSize);
  }

  uint32_t sym(const std::string& name) const { return elf.address(name); }
  const lpcsim::ElfSection* section(const std::string& name) const {
    for (const auto& s : elf.sections())
      if (s.name == name) return &s;
    return nullptr;
  }

  std::string dir;  // path without the extension
  ElfImage elf = ElfImage();
  std::vector<uint8_t> flash;  // the ELF's loadable bytes, as a programmer lays them out
};

TEST_P(FrameTest, VectorTableHoldsStackTopHandlersAndZeroedReservedWords) {
  ASSERT_EQ(sym("g_pfnVectors"), 0u);
  ASSERT_EQ(elf.symbol("g_pfnVectors")->size, 48u * 4);
  ASSERT_GE(flash.size(), 48u * 4);

  EXPECT_EQ(word(flash, 0), kRamTop) << "initial stack pointer";
  EXPECT_EQ(word(flash, 0), sym("_vStackTop"));
  EXPECT_EQ(word(flash, 7 * 4), 0u) << "the .elf keeps 0 in the checksum word";
  for (unsigned w = 1; w < 48; ++w) {
    auto named = kVectorNames.find(w);
    if (named == kVectorNames.end()) {
      EXPECT_EQ(word(flash, w * 4), 0u) << "reserved word " << w;
      continue;
    }
    const uint32_t v = word(flash, w * 4);
    EXPECT_EQ(v, sym(named->second)) << "word " << w << " is not " << named->second;
    EXPECT_EQ(v & 1, 1u) << named->second << " must be a Thumb address";
  }
  EXPECT_EQ(elf.entry(), sym("ResetISR"));
}

// Device vectors the image does not handle hold the default loop. A handler written with C++
// linkage keeps a mangled name the vector table never binds, so its interrupt would end in that
// loop: neither the image's symbols nor the input sections its link dropped (the map) may hold
// one.
TEST_P(FrameTest, UnhandledVectorsEndInEndlessLoopsAndOwnHandlersAreBound) {
  const uint32_t deflt = sym("IntDefaultHandler");
  EXPECT_EQ(half(flash, deflt & ~1u), kBranchToSelf) << "IntDefaultHandler must loop forever";

  std::string map;
  if (std::ifstream in(dir + ".map"); in) map.assign(std::istreambuf_iterator<char>(in), {});
  for (const auto& [n, name] : kVectorNames) {
    const std::string mangled = "_Z" + std::to_string(name.size()) + name;
    for (const auto& [symbol, s] : elf.symbols())
      EXPECT_FALSE(symbol.starts_with(mangled)) << symbol << " has C++ linkage: the vector never reaches it";
    EXPECT_EQ(map.find(".text." + mangled), std::string::npos)
        << name << " was written with C++ linkage and dropped by the link";
  }

  // Each core exception the image leaves alone (its handler is an endless loop) has a loop of
  // its own, so that a debugger tells them apart.
  std::set<uint32_t> seen{deflt};
  for (const char* h : kCoreHandlers) {
    const uint32_t v = sym(h);
    if (half(flash, v & ~1u) != kBranchToSelf) continue;  // the image's own
    EXPECT_TRUE(seen.insert(v).second) << h << " shares its loop with another handler";
  }
}

TEST_P(FrameTest, SectionTableHasOneDataAndOneZeroFillEntryMatchingTheSections) {
  ASSERT_EQ(sym("__data_section_table"), 48u * 4) << "the section table follows the vectors";
  ASSERT_EQ(sym("__data_section_table_end") - sym("__data_section_table"), 12u) << "one data entry";
  ASSERT_EQ(sym("__bss_section_table_end") - sym("__data_section_table_end"), 8u) << "one zero-fill entry";

  const uint32_t load = word(flash, 48 * 4), run = word(flash, 49 * 4), length = word(flash, 50 * 4);
  const uint32_t zero = word(flash, 51 * 4), zeroLength = word(flash, 52 * 4);

  EXPECT_EQ(run, sym("__data_start"));
  EXPECT_EQ(length, sym("__data_end") - sym("__data_start"));
  EXPECT_EQ(zero, sym("__bss_start"));
  EXPECT_EQ(zeroLength, sym("__bss_end") - sym("__bss_start"));
  if (const auto* bss = section(".bss")) {
    EXPECT_EQ(zero, bss->addr);
    EXPECT_EQ(zeroLength, bss->size);
  }
  if (const auto* data = section(".data"); data && data->size) {
    EXPECT_EQ(run, data->addr);
    EXPECT_EQ(length, data->size);
  }

  // Whole words (the start-up copies and fills a word at a time), in RAM, data before bss.
  EXPECT_EQ(length % 4, 0u);
  EXPECT_EQ(zeroLength % 4, 0u);
  EXPECT_EQ(run, kRamBase);
  EXPECT_LE(run + length, zero);
  EXPECT_LE(zero + zeroLength, kRamTop);
  // The initial values lie in flash below the CRP word.
  EXPECT_EQ(load, sym("__data_load"));
  EXPECT_LE(load + length, kCrp);
}

TEST_P(FrameTest, BinAndHexCarryTheVectorChecksumAndOtherwiseTheElfBytes) {
  const std::vector<uint8_t> bin = readFile(dir + ".bin");
  ASSERT_EQ(bin.size(), flash.size()) << "the .bin spans the image's flash";

  uint32_t sum = 0;
  for (uint32_t w = 0; w < 7; ++w) sum += word(bin, w * 4);
  EXPECT_EQ(word(bin, 7 * 4), 0u - sum) << "word 7 is the two's complement of words 0..6";
  EXPECT_NE(word(bin, 7 * 4), 0u);
  for (size_t i = 0; i < bin.size(); ++i)
    if (i < 28 || i >= 32) {
      ASSERT_EQ(bin[i], flash[i]) << "byte 0x" << std::hex << i << " differs from the .elf";
    }

  const std::map<uint32_t, uint8_t> hex = parseHex(dir + ".hex");
  ASSERT_FALSE(hex.empty());
  for (const auto& [addr, b] : hex) {
    ASSERT_LT(addr, bin.size()) << "the .hex writes beyond the image";
    ASSERT_EQ(b, bin[addr]) << "the .hex differs from the .bin at 0x" << std::hex << addr;
  }
  for (uint32_t a = 0; a < 48 * 4; ++a) ASSERT_TRUE(hex.count(a)) << "the .hex lacks vector byte " << a;
  // What the .hex leaves out is erased flash in the .bin.
  for (uint32_t a = 0; a < bin.size(); ++a)
    if (!hex.count(a)) {
      ASSERT_EQ(bin[a], 0xFF) << "0x" << std::hex << a;
    }
}

TEST_P(FrameTest, CodeReadProtectionWordProtectsNothing) {
  EXPECT_EQ(sym("__crp_word"), kCrp);
  EXPECT_EQ(word(flash, kCrp), 0xFFFFFFFFu);
  EXPECT_EQ(word(readFile(dir + ".bin"), kCrp), 0xFFFFFFFFu);
  const auto hex = parseHex(dir + ".hex");
  for (uint32_t a = kCrp; a < kCrp + 4; ++a) {
    ASSERT_TRUE(hex.count(a));
    EXPECT_EQ(hex.at(a), 0xFF);
  }
  for (const auto& s : elf.sections()) {
    if (!s.alloc || s.size == 0 || s.name == ".crp" || s.addr >= kRamBase) continue;
    EXPECT_TRUE(s.addr + s.size <= kCrp || s.addr >= kCrp + 4) << s.name << " overlaps the CRP word";
  }
}

TEST_P(FrameTest, FlashBelowTheProtectionWordIsFilledBeforeCodeGoesAboveIt) {
  const auto* low = section(".text");
  const auto* high = section(".text_hi");
  ASSERT_NE(low, nullptr);
  if (!high || high->size == 0) GTEST_SKIP() << "everything fits below the CRP word";
  const uint32_t gap = kCrp - (low->addr + low->size);
  // Whatever went above would not have fitted into what is left below (up to alignment).
  for (const auto& [name, s] : elf.symbols()) {
    if (s.size == 0 || s.value < high->addr || s.value >= high->addr + high->size) continue;
    EXPECT_GT(s.size + 3, gap) << name << " (" << s.size << " bytes) would have fitted below 0x2FC";
  }
}

TEST_P(FrameTest, FitsFlashAndLeavesTheStackItsReserve) {
  uint32_t flashEnd = 0, ramEnd = kRamBase;
  for (const auto& s : elf.sections()) {
    if (!s.alloc || s.size == 0) continue;
    if (s.addr >= kRamBase) {
      EXPECT_LE(s.addr + s.size, kRamTop) << s.name;
      ramEnd = std::max(ramEnd, s.addr + s.size);
    } else {
      EXPECT_LE(s.addr + s.size, kFlashSize) << s.name;
      flashEnd = std::max(flashEnd, s.addr + s.size);
    }
  }
  EXPECT_LE(flashEnd, kFlashSize);
  EXPECT_GE(kRamTop - ramEnd, kStackReserve);
}

INSTANTIATE_TEST_SUITE_P(Images, FrameTest, ::testing::ValuesIn(manifestImages()),
                         [](const ::testing::TestParamInfo<ManifestImage>& info) { return info.param.name; });

// Initial values cost flash and a copy at every reset. Whatever the start-up copies must be an
// object with a value of its own: an object whose initial bytes are all zero belongs in the
// zero-filled area, where it costs neither.
TEST_P(FrameTest, CopiedDataHoldsOnlyObjectsWithNonZeroInitialValues) {
  const uint32_t load = word(flash, 48 * 4), run = word(flash, 49 * 4), length = word(flash, 50 * 4);
  uint32_t covered = 0;
  for (const auto& [name, s] : elf.symbols()) {
    if (s.function || s.size == 0 || s.value < run || s.value >= run + length) continue;
    ASSERT_LE(s.value + s.size, run + length) << name << " runs past the copied data";
    bool nonZero = false;
    for (uint32_t i = 0; i < s.size; ++i) nonZero |= flash.at(load + (s.value - run) + i) != 0;
    EXPECT_TRUE(nonZero) << name << " starts as zero but is copied from flash";
    covered += s.size;
  }
  // Up to the word padding, the copied data is made of those objects.
  EXPECT_LE(length, (covered + 3) / 4 * 4 + 3) << "copied bytes that belong to no object";
}

// The frame tests above run on what the manifest lists: it must be there, and every image in it
// built.
TEST(ManifestTest, ListsTheBuiltImages) {
  std::vector<ManifestImage> images;
  ASSERT_NO_THROW(images = lpcsim::testing::readManifest());
  ASSERT_FALSE(images.empty());
  for (const ManifestImage& i : images) EXPECT_TRUE(std::ifstream(i.elf).good()) << i.elf << " was not built";
}

// The kitchen timer's countdown starts from 180 s: initialised data, so its value must be in the
// data image the start-up copies.
TEST(FrameData, InitialValuesAreInTheDataImageTheStartUpCopies) {
  const ElfImage elf = ElfImage::load(std::string(LPC_IMAGE_DIR) + "/cookclock/cookclock.elf");
  const std::vector<uint8_t> flash = elf.flashImage(kFlashSize);
  const uint32_t load = word(flash, 48 * 4), run = word(flash, 49 * 4), length = word(flash, 50 * 4);
  const auto time = elf.symbol("_ZZ9countdownvE4time");  // countdown()'s static `time`
  ASSERT_TRUE(time) << "no countdown time in cookclock";
  ASSERT_GE(time->value, run);
  ASSERT_LT(time->value, run + length);
  EXPECT_EQ(flash.at(load + (time->value - run)), 180);
}

}  // namespace
