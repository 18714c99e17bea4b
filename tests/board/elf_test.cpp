// Reading images as a programmer does, and refusing those a programmer would refuse: an image
// that does not fit the chip, and files whose tables lie about their own sizes. Each bad file is
// a real image with one field changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "board/elf.h"

namespace lpcsim {
namespace {

// Each image lives in a folder of its own name, so image("blinkdelay") is
// LPC_IMAGE_DIR/blinkdelay/blinkdelay.elf.
std::string image(const std::string& name) { return std::string(LPC_IMAGE_DIR) + "/" + name + "/" + name + ".elf"; }

// A file that cannot be opened gives an empty vector and no error, so a caller that indexes the
// bytes has to check the size first.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An ELF file's bytes with the fields a test changes.
struct Elf {
  // The whole file; the offsets taken and returned below are indexes into it, and none of the
  // accessors checks them against its size.
  std::vector<uint8_t> b;
  // Builds the value from single bytes, lowest first, so it does not depend on the host's byte
  // order. Each byte is widened to unsigned before the shift because a byte of 0x80 or more
  // shifted by 24 would not fit an int.
  uint32_t u32(size_t off) const {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
  }
  uint16_t u16(size_t off) const { return uint16_t(b[off] | b[off + 1] << 8); }
  void set32(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
  }
  void set16(size_t off, uint16_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
  }
  // File offset of program header i: the table's start (header field at 28) plus i times the entry
  // size (field at 42). With a table at 52 and 32-byte entries, ph(1) is 84. Both fields are read
  // afresh on each call, so a test that changes the entry size also moves what this returns
  // afterwards.
  size_t ph(unsigned i) const { return u32(28) + size_t(i) * u16(42); }
  // The same sum for section headers, from the fields at 32 and 46.
  size_t sh(unsigned i) const { return u32(32) + size_t(i) * u16(46); }
  // The first section of `type` (2 symbols, 3 strings).
  size_t section(uint32_t type) const {
    // Starts at 1 because ELF reserves section 0 as an empty entry. The result is the header's
    // offset in the file, not the section's index.
    for (unsigned i = 1; i < u16(48); ++i)
      if (u32(sh(i) + 4) == type) return sh(i);
    // ADD_FAILURE marks the test failed but lets it run on, so an offset must still be returned.
    ADD_FAILURE() << "no section of type " << type;
    return sh(0);
  }
  // The first loadable segment with contents (the vectors and code at 0).
  size_t firstLoad() const {
    // Type 1 is a loadable segment, and the word at +16 is its size in the file; a segment that
    // only reserves memory has 0 there and is passed over.
    for (unsigned i = 0; i < u16(44); ++i)
      if (u32(ph(i)) == 1 && u32(ph(i) + 16)) return ph(i);
    ADD_FAILURE() << "no loadable segment";
    return ph(0);
  }
  // Header offset of the first loadable segment whose virtual address (+8) is 0x10000000 or
  // higher. Unlike firstLoad it accepts a segment without file bytes, as zero-initialised data has
  // none.
  size_t ramLoad() const {
    for (unsigned i = 0; i < u16(44); ++i)
      if (u32(ph(i)) == 1 && u32(ph(i) + 8) >= 0x10000000) return ph(i);
    ADD_FAILURE() << "no segment in RAM";
    return ph(0);
  }
  std::string write(const std::string& name) const {
    const std::string path = ::testing::TempDir() + "elf_" + name + ".elf";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before its path goes to the loader.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
  }
};

TEST(ElfLoader, ReadsAShippedImagesSegmentsAndSymbols) {
  const ElfImage elf = ElfImage::load(image("blinkdelay"));
  const std::vector<uint8_t> flash = elf.flashImage();
  const Elf raw{readAll(image("blinkdelay"))};
  const size_t code = raw.firstLoad();
  // Fatal, unlike the checks below, because flash is indexed next.
  ASSERT_GE(flash.size(), raw.u32(code + 16));
  // The vector table is the file's bytes at the segment's offset: the stack top in RAM.
  EXPECT_EQ(flash[0] | flash[1] << 8 | flash[2] << 16 | uint32_t(flash[3]) << 24, raw.u32(raw.u32(code + 4)));
  EXPECT_EQ(flash[3], 0x10);
  // Fatal as well: the next line dereferences the result.
  ASSERT_TRUE(elf.symbol("main"));
  EXPECT_TRUE(elf.symbol("main")->function);
  EXPECT_EQ(elf.entry() & 1, 1u);  // Thumb
}

TEST(ElfLoader, RefusesBadFilesWithThePathAndTheReason) {
  // One bad file: name also becomes part of the file name, so it must be unique; change edits a
  // private copy of the good image; says is a piece of the expected message, not the whole of it.
  struct Case {
    const char* name;
    std::function<void(Elf&)> change;
    const char* says;
  } cases[] = {
      // 65,535 entries of size 0 all read the same segment: gigabytes for a 8 KB file.
      {"phentsize0", [](Elf& e) { e.set16(42, 0), e.set16(44, 0xFFFF); }, "program header entries of 0 bytes"},
      {"phtable_past_end", [](Elf& e) { e.set16(44, 0xFFFF); }, "the program header table lies past the end of the file"},
      {"code_8k", [](Elf& e) { e.set32(e.firstLoad() + 16, 0x2000), e.set32(e.firstLoad() + 20, 0x2000); },
       "does not fit the chip"},
      {"code_at_4k", [](Elf& e) { e.set32(e.firstLoad() + 8, 0xF00), e.set32(e.firstLoad() + 12, 0xF00); },
       "does not fit the chip"},
      {"ram_2k", [](Elf& e) { e.set32(e.ramLoad() + 20, 0x800); }, "does not fit the chip"},
      {"load_beyond_flash", [](Elf& e) { e.set32(e.firstLoad() + 12, 0xFFFFFF00); }, "do not fit the 4 KB flash"},
      {"filesz_above_memsz", [](Elf& e) { e.set32(e.firstLoad() + 20, 4); }, "more bytes in the file"},
      {"segment_past_end", [](Elf& e) { e.set32(e.firstLoad() + 4, 0xFFFFF000); }, "lies past the end of the file"},
      {"shentsize0", [](Elf& e) { e.set16(46, 0); }, "section header entries of 0 bytes"},
      {"shstrndx_out", [](Elf& e) { e.set16(50, 0x7000); }, "the section names' table is section 28672"},
      {"symtab_link_out", [](Elf& e) { e.set32(e.section(2) + 24, 999); }, "names section 999 as its strings"},
      {"symtab_link_not_strings", [](Elf& e) { e.set32(e.section(2) + 24, 1); }, "which is no string table"},
      {"symtab_past_end", [](Elf& e) { e.set32(e.section(2) + 20, 0x7FFFFFF0); }, "lies past the end of the file"},
      {"symtab_entsize0", [](Elf& e) { e.set32(e.section(2) + 36, 0); }, "entries of 0 bytes"},
      {"symbol_name_out", [](Elf& e) { e.set32(e.u32(e.section(2) + 16) + 16, 0x7FFFFFFF); }, "outside the symbol names"},
      // 4096 symbols each naming a different tail of one 64 KB string: 128 MB of names.
      {"symbol_names_overlap",
       [](Elf& e) {
         // The new string table and symbol table go at the end of the file, so the offsets of the
         // existing headers stay valid. This one starts at the old end and takes 1 + 0x10000 + 1
         // bytes.
         const size_t strings = e.b.size();
         e.b.push_back(0);
         e.b.insert(e.b.end(), 0x10000, 'A');
         e.b.push_back(0);
         const size_t symbols = e.b.size();
         // Name i starts at 1 + 16 * i and runs to the closing zero: name 0 has 65,536 letters,
         // name 4095 has 16. Every offset lies inside the table, so only the sum of the lengths is
         // excessive.
         for (uint32_t i = 0; i < 4096; ++i) {
           // Each symbol is 16 bytes, zeroed; from the new end, -16 is its first field and -4 its
           // type and binding byte at offset 12.
           e.b.resize(e.b.size() + 16, 0);
           e.set32(e.b.size() - 16, 1 + i * 16);  // st_name
           e.b[e.b.size() - 4] = 0x12;             // a global function
         }
         // The field at +24 holds a section index, which sh() turns into a header offset.
         const size_t names = e.sh(e.u32(e.section(2) + 24));  // the symbol table's strings
         e.set32(names + 16, uint32_t(strings)), e.set32(names + 20, 0x10002);
         // Only the offset and size are redirected; the link and entry size stay those of the real
         // table.
         e.set32(e.section(2) + 16, uint32_t(symbols)), e.set32(e.section(2) + 20, 4096 * 16);
       },
       "its names overlap"},
      // Every section header a copy of the symbol table's: the same entries read again and again.
      {"symbol_tables_overlap",
       [](Elf& e) {
         // Found before the loop, which overwrites other headers with type 2: a later search could
         // return a copy.
         const size_t symtab = e.section(2);
         const uint32_t strings = e.u32(symtab + 24);
         // The section names' table and the symbols' string table keep their headers, so the links
         // to them still hold and the load gets as far as the overlap. A section header is 40
         // bytes.
         for (unsigned i = 1; i < e.u16(48); ++i)
           if (i != e.u16(50) && i != strings) std::copy(e.b.begin() + long(symtab), e.b.begin() + long(symtab) + 40, e.b.begin() + long(e.sh(i)));
       },
       "overlaps other symbol tables"},
      {"strtab_past_end", [](Elf& e) { e.set32(e.section(3) + 16, 0xFFFFFF00); }, "lies past the end of the file"},
      {"truncated", [](Elf& e) { e.b.resize(0x400); }, "lies past the end of the file"},
      {"not_elf", [](Elf& e) { e.b[1] = 'X'; }, "not an ELF file"},
      {"big_endian", [](Elf& e) { e.b[5] = 2; }, "not a 32-bit little-endian ELF"},
      {"not_arm", [](Elf& e) { e.set16(18, 62); }, "not an ARM executable"},
  };
  const std::vector<uint8_t> good = readAll(image("blinkdelay"));
  // Rules out the empty vector of an unreadable file, and makes the cut to 0x400 in "truncated" a
  // real shortening.
  ASSERT_GT(good.size(), 0x1000u);
  for (const Case& c : cases) {
    // A fresh copy for each case, so changes never add up.
    Elf e{good};
    c.change(e);
    const std::string path = e.write(c.name);
    try {
      ElfImage::load(path);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const std::runtime_error& err) {
      const std::string what = err.what();
      // With a start position of 0, rfind can match only at the beginning: this is a prefix test.
      EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << c.name << ": " << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << c.name << ": " << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << c.name << ": " << what;
    }
  }
}

TEST(ElfLoader, NamesWhatIsNoFile) {
  const std::string dir = ::testing::TempDir() + "elf_dir.elf";
  // Succeeds too when the directory is left over from an earlier run.
  std::filesystem::create_directories(dir);
  struct Case {
    std::string path, says;
  } cases[] = {
      {dir, dir + ": is a directory, not an image"},
      {"/nonexistent/x.elf", "/nonexistent/x.elf: cannot open: no such file"},
      {"/dev/null", "/dev/null: not a regular file"},
  };
  for (const Case& c : cases) {
    try {
      ElfImage::load(c.path);
      ADD_FAILURE() << c.path << ": loaded";
    } catch (const std::runtime_error& err) {
      // The whole message is compared here, not a piece of it.
      EXPECT_EQ(std::string(err.what()), c.says);
    }
  }
}

}  // namespace
}  // namespace lpcsim
