// The 24xx EEPROM part, driven by the scriptable master: byte and page writes with the page
// wrap, the write cycle as acknowledge polling sees it, random, current-address and sequential
// reads with the roll-over, a repeated START that writes nothing, write protection, and the
// contents kept in a file across parts, which refuse a file they cannot write or another holds.
#include "parts/eeprom.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "parts/i2cmaster.h"

namespace lpcsim {
namespace {

class Eeprom : public ::testing::Test {
 protected:
  Ticks now() const { return sched.lastFired(); }
  void wait(Ticks d) {
    Event e("wait");
    sched.schedule(e, now() + d);
    sched.runDue(now() + d);
  }
  I2cOutcome run(const I2cTransfer& t) {
    master.run(t, now());
    EXPECT_TRUE(sched.runUntil([&] { return !master.busy(); }, now() + millis(50)));
    return master.outcome();
  }
  // A write of `data` at `address` (high byte first), then the write cycle waited out.
  void store(uint16_t address, std::vector<uint8_t> data) {
    std::vector<uint8_t> bytes = {uint8_t(address >> 8), uint8_t(address)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    ASSERT_TRUE(run(I2cTransfer::writeTo(0x50, bytes)).ok());
    wait(millis(5));
  }
  // Random read: the word address in a dummy write, a repeated START and `n` bytes.
  std::vector<uint8_t> fetch(uint16_t address, size_t n) {
    I2cOutcome o = run(I2cTransfer::writeRead(0x50, {uint8_t(address >> 8), uint8_t(address)}, n));
    EXPECT_TRUE(o.ok());
    return o.data;
  }

  Scheduler sched;
  Net sdaNet{"SDA"}, sclNet{"SCL"};
  I2cBus bus{"i2c", sdaNet, sclNet, sched};
  I2cMaster master{"master", bus};
  std::unique_ptr<Eeprom24> rom = std::make_unique<Eeprom24>("eeprom", bus);
};

TEST_F(Eeprom, ComesErasedAndReadsBackAByteWrittenByEitherKindOfRead) {
  EXPECT_EQ(fetch(0x1234, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
  store(0x0102, {0x55});
  // After a write the pointer is past the byte written: a current-address read gets the next.
  EXPECT_EQ(run(I2cTransfer::readFrom(0x50, 1)).data, std::vector<uint8_t>{0xFF}) << "read from 0x0103";
  EXPECT_EQ(fetch(0x0102, 1), std::vector<uint8_t>{0x55});
  // The word address in a write with its own STOP, then a read: the same byte.
  ASSERT_TRUE(run(I2cTransfer::writeTo(0x50, {0x01, 0x02})).ok());
  EXPECT_EQ(run(I2cTransfer::readFrom(0x50, 1)).data, std::vector<uint8_t>{0x55});
  // A current-address read goes on from there.
  EXPECT_EQ(run(I2cTransfer::readFrom(0x50, 1)).data, std::vector<uint8_t>{0xFF});
  EXPECT_EQ(rom->at(0x0102), 0x55);
  EXPECT_EQ(rom->writeCycles(), 1u);
}

TEST_F(Eeprom, PageWritesWrapInsideTheirPage) {
  struct Case {
    const char* what;
    uint16_t address;
    std::vector<uint8_t> data;
    std::vector<std::pair<uint16_t, uint8_t>> expect;  // address, byte after the write
  };
  std::vector<uint8_t> seventy;
  for (int i = 0; i < 70; ++i) seventy.push_back(uint8_t(i));
  const Case cases[] = {
      {"inside one page", 0x0010, {1, 2, 3}, {{0x0010, 1}, {0x0011, 2}, {0x0012, 3}, {0x0013, 0xFF}}},
      {"past the page end: back to its start", 0x007E, {0xA, 0xB, 0xC, 0xD},
       {{0x007E, 0xA}, {0x007F, 0xB}, {0x0040, 0xC}, {0x0041, 0xD}, {0x0080, 0xFF}}},
      // 70 bytes from 0x0100: the first six are overwritten by the last six.
      {"more than a page keeps the last 64", 0x0100, seventy,
       {{0x0100, 64}, {0x0105, 69}, {0x0106, 6}, {0x013F, 63}, {0x0140, 0xFF}}},
      {"the top address bit is don't-care on 32 KB", 0x8005, {0x77}, {{0x0005, 0x77}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store(c.address, c.data);
    for (auto [a, v] : c.expect) EXPECT_EQ(rom->at(a), v) << std::hex << a;
  }
  // Each write was one cycle, whatever its length.
  EXPECT_EQ(rom->writeCycles(), 4u);
}

// During a write only the low bits of the address counter move: a write that ends on a page's
// last byte leaves the pointer at that page's first, where a current-address read goes on.
TEST_F(Eeprom, AfterAWriteToThePagesLastByteAReadGoesOnAtThePagesFirst) {
  rom->load(0x0040, {0x40});
  rom->load(0x0080, {0x80});
  store(0x007F, {0x7F});
  EXPECT_EQ(run(I2cTransfer::readFrom(0x50, 1)).data, std::vector<uint8_t>{0x40});
  store(0x7FFF, {0x01});  // the array's last byte: the pointer stays in its page too
  rom->load(0x7FC0, {0xC0});
  EXPECT_EQ(run(I2cTransfer::readFrom(0x50, 2)).data, (std::vector<uint8_t>{0xC0, 0xFF}));
}

TEST_F(Eeprom, RefusesItsControlByteForTheWriteCycleAndWritesWhenItEnds) {
  ASSERT_TRUE(run(I2cTransfer::writeTo(0x50, {0x00, 0x20, 0x42})).ok());
  const Ticks stop = master.outcome().finished;
  // A read is refused as well as a write.
  EXPECT_FALSE(run(I2cTransfer::readFrom(0x50, 1)).addressAcks.at(0));
  // Acknowledge polling: address-only writes until one is acknowledged.
  unsigned polls = 0;
  Ticks acked = kNever;
  while (polls < 100) {
    ++polls;
    I2cOutcome o = run(I2cTransfer::probe(0x50));
    if (o.addressAcks.at(0)) {
      acked = o.started;
      break;
    }
    EXPECT_EQ(rom->at(0x0020), 0xFF) << "not written before the cycle ends";
  }
  ASSERT_NE(acked, kNever);
  EXPECT_GT(polls, 10u);
  EXPECT_GE(acked, stop + millis(5) - micros(200));
  EXPECT_LT(acked, stop + millis(5) + micros(400));
  EXPECT_EQ(rom->at(0x0020), 0x42);
  EXPECT_GT(rom->refused(), 10u);
}

TEST_F(Eeprom, SequentialReadsCrossPagesAndRollOverAtTheEnd) {
  rom->load(0x7FFE, {0x11, 0x22, 0x33, 0x44});  // the last two bytes, then 0x0000 and 0x0001
  rom->load(0x003F, {0x5A, 0xA5});
  EXPECT_EQ(fetch(0x7FFE, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(fetch(0x003F, 2), (std::vector<uint8_t>{0x5A, 0xA5}));
}

TEST_F(Eeprom, ARepeatedStartInsteadOfTheStopWritesNothing) {
  rom->load(0x0030, {0x77, 0x66});
  I2cTransfer t = I2cTransfer::writeRead(0x50, {0x00, 0x30, 0x99}, 1);
  ASSERT_TRUE(run(t).ok());
  EXPECT_EQ(master.outcome().data, std::vector<uint8_t>{0x66}) << "read from 0x0031";
  wait(millis(6));
  EXPECT_EQ(rom->at(0x0030), 0x77);
  EXPECT_EQ(rom->writeCycles(), 0u);
  EXPECT_TRUE(run(I2cTransfer::probe(0x50)).ok()) << "no write cycle began";
}

TEST_F(Eeprom, WriteProtectAcknowledgesButKeepsTheContents) {
  rom->setWriteProtect(true);
  ASSERT_TRUE(run(I2cTransfer::writeTo(0x50, {0x00, 0x40, 0x12, 0x34})).ok());
  EXPECT_TRUE(run(I2cTransfer::probe(0x50)).ok()) << "no write cycle";
  EXPECT_EQ(fetch(0x0040, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(Eeprom, OtherAddressesAreOtherDevices) {
  EXPECT_FALSE(run(I2cTransfer::probe(0x51)).ok());
  Eeprom24 second("second", bus, {}, 0x57);
  store(0x0000, {0x01});
  EXPECT_EQ(second.at(0), 0xFF);
  EXPECT_EQ(rom->at(0), 0x01);
}

TEST_F(Eeprom, AFileKeepsTheContentsAcrossParts) {
  const std::string path = ::testing::TempDir() + "eeprom_part_test.bin";
  std::filesystem::remove(path);
  Eeprom24::Params p;
  p.file = path;
  p.size = 4096;  // a 24C32
  p.pageSize = 32;
  rom.reset();
  rom = std::make_unique<Eeprom24>("eeprom", bus, p);
  ASSERT_TRUE(std::filesystem::exists(path)) << "created when missing";
  EXPECT_EQ(std::filesystem::file_size(path), 4096u);
  store(0x0FFF, {0xAB});
  store(0x0123, {0x01, 0x02});
  // A write cycle still running when the part goes reaches the file as well.
  ASSERT_TRUE(run(I2cTransfer::writeTo(0x50, {0x02, 0x00, 0x77})).ok());
  rom.reset();

  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(bytes[0x0FFF], 0xAB);
  EXPECT_EQ(bytes[0x0123], 0x01);
  EXPECT_EQ(bytes[0x0124], 0x02);
  EXPECT_EQ(bytes[0x0200], 0x77);
  EXPECT_EQ(bytes[0x0000], 0xFF);

  rom = std::make_unique<Eeprom24>("eeprom", bus, p);
  EXPECT_EQ(fetch(0x0123, 2), (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_EQ(fetch(0x0FFF, 2), (std::vector<uint8_t>{0xAB, 0xFF})) << "rolled over to 0x000";

  // An image of another size is refused rather than misread.
  rom.reset();
  p.size = 32768;
  EXPECT_THROW(Eeprom24("eeprom", bus, p), std::runtime_error);
  std::filesystem::remove(path);
}

// Makes `path` a file this process cannot write: immutable where the file system and our
// rights allow (as root, permissions alone do not stop a write), else read-only. False when
// neither holds.
bool makeUnwritable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags |= FS_IMMUTABLE_FL;
    (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  ::close(fd);
  ::chmod(path.c_str(), 0444);
  const int rw = ::open(path.c_str(), O_RDWR);
  if (rw >= 0) ::close(rw);
  return rw < 0;
}

void makeRemovable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
    flags &= ~FS_IMMUTABLE_FL;
    (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  ::close(fd);
  ::chmod(path.c_str(), 0644);
}

std::string refusal(I2cBus& bus, const Eeprom24::Params& p) {
  try {
    Eeprom24 e("eeprom", bus, p);
  } catch (const std::runtime_error& err) {
    return err.what();
  }
  return "";
}

// A file the part could not write is refused when the part is made, before anything runs, not at
// its first write cycle; one that another part holds is refused as in use until that part goes.
TEST_F(Eeprom, AFileItCannotWriteOrThatIsInUseIsRefusedAtTheStart) {
  const std::string dir = ::testing::TempDir() + "eeprom_refused_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Eeprom24::Params p;
  p.size = 4096;
  p.pageSize = 32;

  p.file = dir;
  EXPECT_EQ(refusal(bus, p), dir + ": cannot write: Is a directory");
  p.file = dir + "/missing/x.bin";
  EXPECT_EQ(refusal(bus, p), p.file + ": cannot write: No such file or directory");

  p.file = dir + "/shared.bin";
  {
    Eeprom24 holder("holder", bus, p, 0x51);
    EXPECT_EQ(refusal(bus, p), p.file + ": in use by another run (or another EEPROM of this board)");
  }
  EXPECT_EQ(refusal(bus, p), "") << "free again once its holder has gone";
  std::filesystem::remove_all(dir);
}

TEST_F(Eeprom, AnImmutableOrReadOnlyFileIsRefusedAtTheStart) {
  Eeprom24::Params p;
  p.size = 4096;
  p.pageSize = 32;
  p.file = ::testing::TempDir() + "eeprom_unwritable_test.bin";
  makeRemovable(p.file);
  std::filesystem::remove(p.file);
  std::ofstream(p.file, std::ios::binary) << std::string(4096, '\xFF');
  const bool unwritable = makeUnwritable(p.file);
  const std::string said = unwritable ? refusal(bus, p) : "";
  makeRemovable(p.file);
  std::filesystem::remove(p.file);
  if (!unwritable) GTEST_SKIP() << "root on a file system without the immutable flag: every file is writable";
  EXPECT_EQ(said.rfind(p.file + ": cannot write: ", 0), 0u) << said;
}

}  // namespace
}  // namespace lpcsim
