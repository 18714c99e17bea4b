// Random traffic into every shipped bus node, each on its own board with its parts running (the
// counter's signal, the voltmeter's network, the rangefinder's echo, the pulse sensor, ...), its
// reader taken off the bus: the test's master takes the reader's place. Transfers of every kind
// (reads to 300 bytes, writes, combined, other addresses, address-only probes, no STOP, a master
// that resets in the middle, glitches on SDA) at 10 to 400 kHz, some from a slow master that
// holds SCL low between its bits. Every undisturbed transfer is checked on the bus and in the
// node's buffers; afterwards the node's RAM outside its buffers and its stack is as it was, and
// the node still measures (or drives) what its board's parts say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "board/boards.h"
#include "images/bus_transfer.h"
#include "images/image_board.h"
#include "parts/humidityosc.h"
#include "parts/i2cmaster.h"
#include "parts/nodereader.h"
#include "parts/pwmmeter.h"
#include "proto/i2cbus.h"
#include "support/campaign.h"

namespace lpcsim::testing {
namespace {

constexpr uint32_t kRamBase = lpc810::kSramBase, kRamTop = lpc810::kSramTop;

// The image's board file without its node-reader parts, in a scratch folder under the same name.
std::string boardWithoutReader(const std::string& image) {
  std::ifstream in(boardFile(image));
  std::stringstream text;
  text << in.rdbuf();
  std::string out, block;
  auto flush = [&] {
    if (block.find("kind = \"node-reader\"") == std::string::npos) out += block;
    block.clear();
  };
  std::string line;
  while (std::getline(text, line)) {
    if (line.rfind("[[", 0) == 0) flush();
    block += line + "\n";
  }
  flush();
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("nodetraffic-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / (image + ".toml");
  std::ofstream(path) << out;
  return path.string();
}

class NodeBench;

struct NodeCase {
  const char* image;
  uint8_t address;     // 7-bit
  bool rom;            // the ROM driver's slave: the address byte in byte 0, 0xFF past the window
  unsigned rxWindow;   // data bytes a write delivers (acknowledged)
  unsigned txWindow;   // bytes of the read window
  // Any error its slave reports stops the node (its alarm): only transfers within its windows
  // are addressed to it, and no glitches.
  bool strict;
  unsigned share;      // the tests' sample runs 1/share of the transfers (a board slow to simulate)
  std::vector<std::string> settings;
  std::vector<std::string> workload;  // variables of the node's own work, changing as it runs
  // Afterwards: the node's value read normally agrees with its board's parts.
  std::function<void(NodeBench&)> answers;
};

std::string nodeName(const ::testing::TestParamInfo<NodeCase>& p) { return p.param.image; }
void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.image; }

class NodeBench {
 public:
  explicit NodeBench(const NodeCase& c)
      : node(c),
        b(imagePath(c.image), boardWithoutReader(c.image), c.settings),
        bus(b.part<I2cBus>("i2c")),
        master(b.board->add<I2cMaster>("master", bus)),
        slow(bus, rng) {
    bus.setRecording(false);  // long runs: the outcome is what counts
    // Every read window the node offered during a transfer: its value at each clock edge.
    txBuf = b.elf.address("i2csTxBuf");
    bus.scl().onChange([this](Ticks, bool) {
      if (!watching) return;
      auto w = ram(txBuf, node.txWindow);
      if (windows.empty() || windows.back() != w) windows.push_back(std::move(w));
    });
    // As patient as a host adapter: cyclenode flashes its LED for 50 ms inside its interrupt.
    master.setStuckTimeout(I2cMaster::kPatience);
    b.boot();
    b.runFor(millis(5));  // through main's set-up
  }

  // Runs `t` to its end (or resets the master `abortAfter` into it) and lets the node finish
  // its interrupt.
  I2cOutcome run(const I2cTransfer& t, Ticks abortAfter = kNever) {
    aborted = false;
    windows = {ram(txBuf, node.txWindow)};
    watching = true;
    master.run(t, b.board->now());
    if (abortAfter != kNever) {
      b.board->runUntil([&] { return !master.busy(); }, b.board->now() + abortAfter);
      if (master.busy()) {
        slow.stop(b.board->now());
        master.abort(b.board->now());
        aborted = true;
      }
    }
    const bool done = b.board->runUntil([&] { return !master.busy(); }, b.board->now() + seconds(2));
    EXPECT_TRUE(done) << "transfer did not end";
    slow.stop(b.board->now());
    b.runFor(micros(100));
    watching = false;
    windows.push_back(ram(txBuf, node.txWindow));
    return master.outcome();
  }
  I2cOutcome read(size_t n) { return run(I2cTransfer::readFrom(node.address, n)); }
  I2cOutcome write(std::vector<uint8_t> v) { return run(I2cTransfer::writeTo(node.address, std::move(v))); }

  // The I2C bus clear: SCL clocked until the device holding SDA low lets go (at most nine
  // times), then a STOP.
  bool busClear() {
    if (sclDriver < 0) sclDriver = bus.scl().attach("bus clear");
    for (int i = 0; i < 9 && !bus.sda().level(); ++i) {
      bus.scl().drive(sclDriver, Drive::low(), b.board->now());
      b.runFor(micros(5));
      bus.scl().drive(sclDriver, Drive::off(), b.board->now());
      b.runFor(micros(5));
    }
    return makeStop();
  }
  // A master gone in the middle: a STOP made on the lines frees the bus, or a bus clear where
  // the node was left sending a 0.
  bool freeBusLeftByMaster() { return bus.sda().level() ? makeStop() : busClear(); }

  std::vector<uint8_t> ram(uint32_t addr, uint32_t n) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(b.read(addr + i, 1));
    return v;
  }
  std::vector<uint8_t> bytes(const std::string& symbol, uint32_t n) { return ram(b.elf.address(symbol), n); }
  bool high(const std::string& net) { return b.board->net(net).level(); }

  const NodeCase& node;
  std::mt19937 rng{20261225};
  ImageBoard b;
  I2cBus& bus;
  I2cMaster& master;
  SlowClock slow;
  Net::DriverId sclDriver = -1;
  bool aborted = false;  // the last run() reset the master in the middle
  uint32_t txBuf = 0;
  std::vector<std::vector<uint8_t>> windows;  // the read window's values during the last run()
  bool watching = false;

 private:
  bool makeStop() {
    bus.holdSdaLow(b.board->now() + micros(1), b.board->now() + micros(3));
    b.runFor(micros(20));
    return bus.sda().level() && bus.scl().level();
  }
};

// ---- what each node answers afterwards ------------------------------------------------------

uint32_t value(const std::vector<uint8_t>& v) { return bigEndian(v); }

// The counters: a one-second gate set, two gates later the count of the board's signal.
void countsItsSignal(NodeBench& n, double hz) {
  EXPECT_TRUE(n.write({0}).ok());
  n.b.runFor(millis(2200));
  const auto r = n.read(4);
  ASSERT_TRUE(r.ok());
  EXPECT_NEAR(double(value(r.data)), hz, 1.0);
}

double levelValue(double vin) {
  // 100 kohm from the input and from the feedback pin: at the threshold the feedback pin is
  // high for (vth - (vin - vth)) / 3.3 of the time; the value is the low share of 3194.
  const double vth = 3.3 * 15 / 31;
  return 3194 * (1 - std::clamp((vth - (vin - vth)) / 3.3, 0.0, 1.0));
}

const NodeCase kNodes[] = {
    {"cyclenode", 0x24, false, 1, 4, false, 1, {"freq=1234Hz"}, {"sleeping"},
     [](NodeBench& n) { countsItsSignal(n, 1234); }},
    {"cyclenode2", 0x24, true, 1, 4, true, 1, {"freq=1234Hz"}, {"sleeping"},
     [](NodeBench& n) {
       EXPECT_FALSE(n.high("PIO0_2")) << "alarm";
       countsItsSignal(n, 1234);
       EXPECT_FALSE(n.high("PIO0_2")) << "alarm";
     }},
    // Slow to simulate (every edge of its comparator loop): a twelfth of the tests' sample.
    {"levelnode", 0x25, false, 0, 2, false, 12, {"volts=1.0V"}, {"_ZZ14SCT_IRQHandlerE7old_val"},
     [](NodeBench& n) {
       n.b.runFor(millis(5));  // a few windows
       const auto r = n.read(2);
       ASSERT_TRUE(r.ok());
       EXPECT_NEAR(double(value(r.data)), levelValue(1.0), 4.0);
     }},
    {"dampnode", 0x24, true, 1, 4, false, 1, {"humidity=70%"}, {"sleeping"},
     [](NodeBench& n) {
       EXPECT_TRUE(n.write({2}).ok());
       EXPECT_TRUE(n.high("PIO0_2") && n.high("PIO0_3") && !n.high("PIO0_4")) << "range 2 selected";
       n.b.runFor(millis(2200));
       const auto r = n.read(4);
       ASSERT_TRUE(r.ok());
       EXPECT_NEAR(double(value(r.data)), n.b.part<HumidityOsc>("oscillator").frequency(), 1.0);
     }},
    {"sonarnode", 0x29, false, 1, 2, false, 1, {"distance=850mm"}, {"sleeping", "timeout"},
     [](NodeBench& n) {
       EXPECT_TRUE(n.write({15}).ok());  // the ladder step it starts with
       n.b.runFor(millis(2200));
       const auto r = n.read(2);
       ASSERT_TRUE(r.ok());
       EXPECT_NEAR(double(int16_t(value(r.data))), 850, 5);
     }},
    {"throbnode", 0x26, false, 1, 1, false, 1, {"bpm=66"}, {"sleeping", "pfOneshot"},
     [](NodeBench& n) {
       EXPECT_TRUE(n.write({20}).ok());  // its ladder step, the buzzer on
       n.b.runFor(millis(3500));
       const auto r = n.read(1);
       ASSERT_TRUE(r.ok());
       EXPECT_EQ(r.data, std::vector<uint8_t>{66});
     }},
    {"dutynode", 0x26, true, 3, 3, false, 1, {}, {},
     [](NodeBench& n) {
       const std::vector<uint8_t> duties = {17, 42, 88};
       EXPECT_TRUE(n.write(duties).ok());
       EXPECT_EQ(n.read(3).data, duties);
       const Ticks from = n.b.board->now() + millis(5);
       n.b.runFor(millis(40));
       for (size_t ch = 0; ch < 3; ++ch) {
         const auto periods = n.b.part<PwmMeter>("out" + std::to_string(ch)).periodsSince(from);
         ASSERT_GE(periods.size(), 3u) << "channel " << ch;
         for (const auto& p : periods)
           EXPECT_NEAR(double(p.high) / double(p.length), duties[ch] / 100.0, 0.001) << "channel " << ch;
       }
     }},
};

// ---- the traffic ----------------------------------------------------------------------------

class NodeTraffic : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeTraffic, RandomTransfersLeaveTheNodeAnsweringRightAndItsRamOutsideItsBuffersUntouched) {
  const NodeCase& c = GetParam();
  NodeBench n(c);
  std::mt19937& rng = n.rng;
  for (const auto& p : n.b.board->parts()) ASSERT_FALSE(dynamic_cast<NodeReader*>(p.get())) << "a reader on the bus";
  ASSERT_TRUE(n.run(I2cTransfer::probe(c.address)).ok()) << "the node answers after its set-up";
  ASSERT_TRUE(n.b.faults.empty());

  // What may change: the slave's buffers (the receive buffer's part a write reaches, the read
  // window the node fills), its counts and the ROM driver's records, the node's own variables,
  // and the stack.
  std::vector<std::pair<uint32_t, uint32_t>> allowed;
  auto allow = [&](const std::string& name, uint32_t limit = ~0u) {
    if (auto sym = n.b.elf.symbol(name)) allowed.push_back({sym->value, sym->value + std::min(sym->size, limit)});
  };
  allow("i2csRxBuf", c.rom ? 1 + c.rxWindow : ~0u);
  allow("i2csTxBuf", c.txWindow);
  for (const char* name : {"i2csRxCount", "i2csTxCount", "i2cMem", "i2csRxRes", "i2csTxRes", "i2csRxErr", "i2csTxErr"})
    allow(name);
  for (const auto& name : c.workload) {
    ASSERT_TRUE(n.b.elf.symbol(name)) << name;
    allow(name);
  }
  const auto before = n.ram(kRamBase, kRamTop - kRamBase);

  // A node that never reads what is written to it may keep no receive buffer at all.
  const auto rxSym = n.b.elf.symbol("i2csRxBuf");
  const uint32_t rxBuf = rxSym ? rxSym->value : 0, txBuf = n.txBuf;
  size_t served = 0, bytes = 0, slowOnes = 0, clears = 0, glitches = 0, aborts = 0;
  bool heldProbe = false;
  // The tests' sample: 3000 transfers (a share of them on a board slow to simulate); the
  // campaign: 10,000 times its scale on every board.
  const unsigned scale = campaignScale();
  const int transfers = int(scale == 1 ? 3000 / c.share : 10000 * scale);
  const Ticks began = n.b.board->now();
  for (int i = 0; i < transfers; ++i) {
    SCOPED_TRACE(::testing::Message() << "transfer " << i);
    I2cTransfer t;
    const unsigned kind = rng() % 10;
    t.address = c.address;
    if (kind == 7) {
      do t.address = uint8_t(rng() % 128);
      while (t.address == c.address);
    }
    const bool toNode = t.address == c.address;
    // A node that stops at any error of its slave gets only what its windows take.
    auto length = [&](size_t max) { return c.strict && toNode ? rng() % (max + 1) : randomLength(rng); };
    switch (kind) {
      case 0: case 1: case 7: t.write = randomBytes(rng, length(c.rxWindow)); break;
      case 2: case 3: t.read = std::max<size_t>(1, length(c.txWindow)); break;
      case 4: case 5:
        t.write = randomBytes(rng, 1 + (c.strict ? 0 : rng() % 3));
        t.read = std::max<size_t>(1, length(c.txWindow));
        break;
      default:
        t.addressOnly = true;
        t.probeRead = rng() & 1;
        break;
    }
    // Now and then the master keeps the bus: the next transfer begins with a repeated START.
    // After an address-only read it cannot do that properly (no byte to NACK, the node may be
    // sending a 0): the next transfer is garbled, and only the node's surviving it is checked.
    t.stop = rng() % 12 != 0;
    const bool garbled = heldProbe;
    heldProbe = !t.stop && t.addressOnly && t.probeRead && toNode;
    n.master.setRate(randomRate(rng));
    const bool slow = rng() % 4 == 0;
    slowOnes += slow;
    n.slow.set(slow);
    // Now and then a glitch: something holds SDA low for a moment in the middle of it.
    const bool glitch = !c.strict && rng() % 64 == 0;
    if (glitch) {
      const Ticks at = n.b.board->now() + micros(rng() % 40), len = micros(1 + rng() % 20);
      n.bus.holdSdaLow(at, at + len);
    }
    // Now and then the master is reset in the middle and lets go of both lines.
    const bool abort = rng() % 48 == 0;
    const Ticks abortAfter = abort ? micros(1 + rng() % 400) : kNever;

    const auto window = n.ram(txBuf, 16);
    const auto out = n.run(t, abortAfter);
    const bool cut = n.aborted;
    if ((glitch || cut || garbled) && out.stuck) {
      ASSERT_TRUE(n.busClear()) << "the bus did not clear";
    } else {
      ASSERT_FALSE(out.stuck) << "the bus stayed busy";
    }
    if ((glitch && t.stop) || out.arbitrationLost || cut || (garbled && t.stop)) {
      // The node may still be stretching SCL (busy in its interrupt): a master waits for it.
      ASSERT_TRUE(n.b.board->runUntil([&] { return n.bus.scl().level(); }, n.b.board->now() + I2cMaster::kPatience))
          << "the node holds SCL low";
      ASSERT_TRUE(n.freeBusLeftByMaster()) << "the bus did not clear";
    }
    if (t.stop && !n.bus.sda().level()) {
      // An address-only read: the node ACKed it and drives the first bit of its byte, a 0, so
      // the master's STOP could not be made (an SMBus quick read's known hazard). The bus is
      // cleared as a master does on finding SDA low.
      ASSERT_TRUE((t.addressOnly && t.probeRead && toNode) || glitch || cut || garbled) << "SDA left low";
      ASSERT_TRUE(n.busClear()) << "the bus did not clear";
      ++clears;
    }
    ASSERT_TRUE(n.b.faults.empty()) << n.b.faults.front();
    glitches += glitch;
    aborts += cut;
    if (!out.addressAcks.empty() && out.addressAcks[0]) ++served;
    bytes += out.data.size() + out.writeAcks.size();
    if (glitch || cut || garbled || out.arbitrationLost) continue;

    // An undisturbed transfer: nobody else on the bus answers, the node answers its address.
    ASSERT_FALSE(out.addressAcks.empty());
    ASSERT_EQ(out.addressAcks[0], toNode);
    if (!toNode || t.addressOnly) continue;
    if (!t.write.empty()) {
      // The window's bytes acknowledged, the first past it refused (and the master stops there).
      const size_t taken = std::min(t.write.size(), size_t(c.rxWindow));
      std::vector<bool> acks(taken, true);
      if (t.write.size() > taken) acks.push_back(false);
      ASSERT_EQ(out.writeAcks, acks);
      // Stored: the register window keeps the refused byte too (up to its sixteenth); the ROM
      // driver's slave keeps the address byte in front and only the bytes it acknowledged.
      const size_t kept = !rxSym ? 0 : c.rom ? taken : std::min(acks.size(), size_t(16));
      const auto got = n.ram(rxBuf + (c.rom ? 1 : 0), uint32_t(kept));
      ASSERT_EQ(got, std::vector<uint8_t>(t.write.begin(), t.write.begin() + long(kept)));
      if (c.rom && t.read == 0) {
        ASSERT_EQ(n.b.byte("i2csRxBuf"), uint32_t(c.address) << 1);
      }
    }
    if (t.read > 0 && out.addressAcks.size() == (t.write.empty() ? 1u : 2u) && out.addressAcks.back()) {
      // Each byte of the window as the node held it at some moment of the transfer (it may renew
      // the window meanwhile), then what lies behind it: the register window's buffer and 0x00 past its end, 0xFF from the ROM driver.
      ASSERT_EQ(out.data.size(), t.read);
      for (size_t k = 0; k < t.read; ++k) {
        if (k < c.txWindow) {
          ASSERT_TRUE(std::any_of(n.windows.begin(), n.windows.end(), [&](auto& w) { return w[k] == out.data[k]; }))
              << "byte " << k << ": " << int(out.data[k]) << ", never in the window";
        } else {
          ASSERT_EQ(out.data[k], c.rom ? 0xFF : k < 16 ? window[k] : 0x00) << "byte " << k;
        }
      }
    }
  }
  n.run(I2cTransfer::probe(0x7F));  // a STOP after whatever came last
  EXPECT_GT(served, size_t(transfers) / 2) << "the traffic reached the node";
  EXPECT_TRUE(n.b.faults.empty());

  // Nothing outside the buffers, the node's variables and the stack changed.
  const uint32_t stackLow = n.b.cpu().lowestSp();
  const auto after = n.ram(kRamBase, kRamTop - kRamBase);
  const uint32_t bssEnd = n.b.elf.address("__bss_end");
  EXPECT_GT(stackLow, bssEnd + 64) << "the stack came near the variables";
  for (uint32_t a = kRamBase; a < stackLow; ++a) {
    const bool mayChange = std::any_of(allowed.begin(), allowed.end(), [&](auto& r) { return a >= r.first && a < r.second; });
    if (!mayChange) {
      EXPECT_EQ(after[a - kRamBase], before[a - kRamBase]) << "RAM changed at 0x" << std::hex << a;
    }
  }

  c.answers(n);
  EXPECT_TRUE(n.b.faults.empty());
  char simulated[32];
  std::snprintf(simulated, sizeof simulated, "%.1f", double(n.b.board->now() - began) / double(kTicksPerSecond));
  campaignFigure(std::string("bus ") + c.image + " on its board: " + std::to_string(transfers) +
                 " random transfers in " + simulated + " s (" + std::to_string(served) + " reaching the node, " +
                 std::to_string(slowOnes) + " from a slow master, " + std::to_string(glitches) + " glitched, " +
                 std::to_string(aborts) + " cut by a reset, " + std::to_string(clears) + " bus clears, " +
                 std::to_string(bytes) + " bytes), stack " + std::to_string(kRamTop - stackLow) + " bytes" +
                 (::testing::Test::HasFailure() ? ", FAILED" : ", faults 0, RAM outside its buffers unchanged, answering yes"));
}

INSTANTIATE_TEST_SUITE_P(Nodes, NodeTraffic, ::testing::ValuesIn(kNodes), nodeName);

}  // namespace
}  // namespace lpcsim::testing
