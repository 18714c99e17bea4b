// The blocking I2C master (i2cm) over the boot ROM's polled master entries, on the simulated
// controller, against a scriptable target: what goes on the bus, what a read leaves in the
// buffer, the error handler's arguments, an image without a handler, and the SCL timing the
// ROM's bit-rate set-up gives at 30 and at 24 MHz.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "proto/i2cbus.h"
#include "images/image_board.h"
#include "parts/i2ctarget.h"

namespace lpcsim::testing {
namespace {

// The probe on a bare chip, PIO0_0 = SDA and PIO0_1 = SCL, with a device at 0x50.
class MasterBench {
 public:
  explicit MasterBench(const std::string& image)
      : b(testImagePath(image), "bare"),
        bus(b.board->add<I2cBus>(*b.board, "i2c")),
        target(b.board->add<I2cTarget>("eeprom", bus, 0x50)) {
    bus.attach(b.chip(), 0, 1);
    target.setReadData({0x12, 0x34, 0x56});
    bus.scl().onChange([this](Ticks when, bool level) {
      if (level) rises.push_back(when);
      else falls.push_back(when);
    });
    b.boot();
    done = b.board->runUntil([&] { return b.word("done") != 0; }, b.board->now() + millis(50));
  }

  // The transactions, one summary each.
  std::vector<std::string> transactions() { return i2cTransactionSummaries(bus.records()); }

  ImageBoard b;
  I2cBus& bus;
  I2cTarget& target;
  std::vector<Ticks> rises, falls;
  bool done = false;
};

const std::vector<std::string> kAllFive = {
    "S 50+W A P",                          // count 1: the address alone
    "S 50+W A 11 A 22 A 33 A P",           // a write of three bytes
    "S 50+R A 12 A 34 A 56 N P",           // a read of three
    "S 77+W N P",                          // nobody there
    "S 77+R N P",
};

TEST(I2cMaster, TransfersPutExactlyTheirBytesOnTheBusAndAReadKeepsTheAddressByte) {
  MasterBench m("i2cmprobe");
  ASSERT_TRUE(m.done);
  EXPECT_EQ(m.transactions(), kAllFive);
  EXPECT_EQ(m.target.allWritten(), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(m.b.byte("rxBuf", i), (std::vector<uint32_t>{0xA0, 0x12, 0x34, 0x56}[i]));
  EXPECT_TRUE(m.b.faults.empty());
}

TEST(I2cMaster, TheHandlerGetsTheAddressByteAndTheRomCodeAndTheCallReturns) {
  MasterBench m("i2cmprobe");
  ASSERT_TRUE(m.done) << "both failed transfers returned";
  EXPECT_EQ(m.b.word("errCalls"), 2u);
  EXPECT_EQ(m.b.word("firstAddr"), 0xEEu) << "byte 0 of the buffer: 0x77 << 1";
  EXPECT_EQ(m.b.word("firstCode"), 0x60001u) << "ERR_I2C_NAK";
  EXPECT_EQ(m.b.word("errAddr"), 0xEEu) << "the read's byte 0, even as well";
  EXPECT_EQ(m.b.word("errCode"), 0x60001u);
}

TEST(I2cMaster, WithoutAHandlerANackedAddressStopsTheImageInsideTheCall) {
  MasterBench m("i2cmstop");
  EXPECT_FALSE(m.done);
  m.b.runFor(millis(20));
  EXPECT_EQ(m.b.word("step"), 4u);
  EXPECT_EQ(m.b.word("done"), 0u);
  const auto t = m.transactions();
  ASSERT_EQ(t.size(), 4u) << "nothing after the failed transfer";
  EXPECT_EQ(t.back(), "S 77+W N P");
  // The core spins in the module, not in the ROM and not in a fault handler.
  const uint32_t pc = m.b.cpu().reg(15) & ~1u;
  std::string where;
  for (const auto& [name, sym] : m.b.elf.symbols())
    if (sym.function && pc >= (sym.value & ~1u) && pc < (sym.value & ~1u) + sym.size) where = name;
  EXPECT_NE(where.find("i2cm"), std::string::npos) << "pc 0x" << std::hex << pc << " in " << where;
  EXPECT_TRUE(m.b.faults.empty());
}

TEST(I2cMaster, ARefusedBitRateReachesTheHandlerWithAddressZeroAndSetUpGoesOn) {
  // SystemCoreClock too low for 100 kHz.
  MasterBench m("i2cmslow");
  EXPECT_EQ(m.b.word("firstAddr"), 0u);
  EXPECT_EQ(m.b.word("firstCode"), 0x60007u) << "ERR_I2C_GENERAL_FAILURE";
  EXPECT_TRUE(m.done) << "the transfers still run";
  EXPECT_EQ(m.b.word("step"), 5u);
}

TEST(I2cMaster, ADeviceHoldingSclPastTheTimeOutEndsTheTransferWithTheTimeOutCode) {
  // The image stays as it is; the device stretches SCL at its first byte boundary for longer
  // than the controller's time-out (65536 function clocks, about 44 ms at 30 MHz).
  ImageBoard b(testImagePath("i2cmprobe"), "bare");
  auto& bus = b.board->add<I2cBus>(*b.board, "i2c");
  auto& target = b.board->add<I2cTarget>("slow", bus, 0x50);
  bus.attach(b.chip(), 0, 1);
  target.setStretch(millis(80));
  b.boot();
  b.runFor(millis(70));
  EXPECT_EQ(b.word("step"), 2u) << "the failed call returned";
  EXPECT_EQ(b.word("errCalls"), 1u);
  EXPECT_EQ(b.word("firstAddr"), 0xA0u);
  EXPECT_EQ(b.word("firstCode"), 0x60009u) << "ERR_I2C_TIMEOUT";
  EXPECT_TRUE(b.faults.empty());
}

struct RateCase {
  const char* image;
  uint32_t clockHz;
};

class I2cMasterRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(I2cMasterRate, SclRunsAt100kHzOrJustUnderWithStandardModeLowAndHighTimes) {
  MasterBench m(GetParam().image);
  ASSERT_TRUE(m.done);
  EXPECT_EQ(m.b.word("SystemCoreClock"), GetParam().clockHz);
  // Within a byte the controller clocks freely: the most common rise-to-rise time is its SCL
  // period (pauses between bytes, while the ROM code answers, only make some periods longer).
  std::map<Ticks, int> periods;
  for (size_t i = 1; i < m.rises.size(); ++i) ++periods[m.rises[i] - m.rises[i - 1]];
  ASSERT_FALSE(periods.empty());
  const Ticks period =
      std::max_element(periods.begin(), periods.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  const double hz = double(kTicksPerSecond) / double(period);
  EXPECT_LE(hz, 100'000.0);
  EXPECT_GE(hz, 95'000.0);
  // The high and low times of those periods.
  Ticks high = 0, low = 0;
  for (size_t i = 0; i + 1 < m.rises.size(); ++i) {
    if (m.rises[i + 1] - m.rises[i] != period) continue;
    auto fall = std::upper_bound(m.falls.begin(), m.falls.end(), m.rises[i]);
    ASSERT_NE(fall, m.falls.end());
    high = *fall - m.rises[i];
    low = m.rises[i + 1] - *fall;
    break;
  }
  EXPECT_GE(high, micros(4)) << "SCL high at least 4.0 us";
  EXPECT_GE(low, micros(47) / 10) << "SCL low at least 4.7 us";
}

INSTANTIATE_TEST_SUITE_P(Clocks, I2cMasterRate,
                         ::testing::Values(RateCase{"i2cmprobe", 30'000'000}, RateCase{"i2cmprobe215", 24'000'000}),
                         [](const auto& p) { return std::string(p.param.image); });

}  // namespace
}  // namespace lpcsim::testing
