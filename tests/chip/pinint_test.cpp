// Pin interrupts: edge and level channels on the pins PINTSEL picks, their registers, and the
// interrupt lines 24..31.
#include "chip_fixture.h"
#include "chip/pinint.h"

namespace lpcsim::test {
namespace {

// Holds the set-up shared by the pin interrupt tests: fixed functions are switched off, and the
// test's own driver holds each pin high, so a test starts with set(pin, false) to make a falling
// edge. The drivers belong to the nets, so their ids in src stay usable after chip.reset().
class PinInt : public ChipTest {
 protected:
  PinInt() {
    wr(reg::PINENABLE0, 0x1FF);
    for (unsigned p = 0; p < Lpc810::kPins; ++p) src[p] = attach(p, Drive::high());
  }
  void set(unsigned pin, bool high) { net(pin).drive(src[pin], high ? Drive::high() : Drive::low(), now()); }
  void select(unsigned ch, unsigned pin) { wr(reg::PINTSEL0 + 4 * ch, pin); }
  bool line(unsigned ch) { return chip.irqLine(24 + ch); }
  std::array<Net::DriverId, Lpc810::kPins> src{};
};

TEST_F(PinInt, EdgeChannelsRequestOnTheEnabledEdges) {
  struct Case {
    const char* name;
    bool rising, falling;
  } cases[] = {{"rising", true, false}, {"falling", false, true}, {"both", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SIENR and SIENF can set enables but not clear them, so without this reset the rising enable
    // of the first case would still be on in the second. The reset also undoes PINENABLE0, hence
    // the repeated write.
    chip.reset();
    wr(reg::PINENABLE0, 0x1FF);
    set(3, true);
    select(5, 3);
    wr(reg::ISEL, 0);
    wr(reg::SIENR, c.rising ? 1u << 5 : 0);
    wr(reg::SIENF, c.falling ? 1u << 5 : 0);
    EXPECT_FALSE(line(5));
    set(3, false);
    EXPECT_EQ(line(5), c.falling) << "after the falling edge";
    // The edge is latched in FALL even in the case that leaves its interrupt disabled; the enable
    // decides about the line.
    EXPECT_EQ(rd(reg::FALL), 1u << 5);
    wr(reg::IST, 1u << 5);  // clears both edge latches
    EXPECT_FALSE(line(5));
    EXPECT_EQ(rd(reg::FALL), 0u);
    set(3, true);
    EXPECT_EQ(line(5), c.rising) << "after the rising edge";
    EXPECT_EQ(rd(reg::RISE), 1u << 5);
    EXPECT_EQ(rd(reg::IST), c.rising ? 1u << 5 : 0u);
    wr(reg::RISE, 1u << 5);
    EXPECT_FALSE(line(5));
  }
}

// An edge while its enable is off: the model latches it (RISE and FALL are described by the
// pin alone), so enabling later requests at once; under the other reading the enable gates the
// latch and nothing is kept. Either way an image that clears the latches before enabling, as
// the images do, gets only the edges that come after.
TEST_F(PinInt, AnEdgeSeenWhileDisabledIsLatchedUnlessTheEnablesGateTheLatches) {
  for (bool gated : {false, true}) {
    SCOPED_TRACE(gated ? "enables gate the latches" : "latched whatever the enables");
    chip.reset();
    auto* pint = dynamic_cast<lpcsim::PinInt*>(chip.peripheral("PININT"));
    ASSERT_NE(pint, nullptr);
    pint->setLatchOnlyWhileEnabled(gated);
    wr(reg::PINENABLE0, 0x1FF);
    set(3, true);
    select(2, 3);
    set(3, false);  // falls while no enable is on
    EXPECT_EQ(rd(reg::FALL), gated ? 0u : 1u << 2);
    wr(reg::SIENF, 1u << 2);
    EXPECT_EQ(line(2), !gated) << "the old edge requests at once only when it was latched";
    wr(reg::FALL, 1u << 2);  // the images clear before they rely on the latch
    EXPECT_FALSE(line(2));
    set(3, true);
    set(3, false);
    EXPECT_TRUE(line(2)) << "a new edge requests under both readings";
    pint->setLatchOnlyWhileEnabled(false);
  }
}

TEST_F(PinInt, LevelChannelsFollowThePinAtTheActiveLevel) {
  select(2, 0);
  wr(reg::ISEL, 1u << 2);
  wr(reg::SIENR, 1u << 2);  // enabled, active low (IENF 0)
  EXPECT_FALSE(line(2));
  set(0, false);
  EXPECT_TRUE(line(2));
  set(0, true);
  EXPECT_FALSE(line(2)) << "a level request goes when the level goes";
  wr(reg::IST, 1u << 2);  // flips the active level to high
  EXPECT_EQ(rd(reg::IENF), 1u << 2);
  // The pin is already high, so the request comes with the flip, without a new edge.
  EXPECT_TRUE(line(2));
  wr(reg::CIENR, 1u << 2);
  EXPECT_FALSE(line(2));
  EXPECT_EQ(rd(reg::IENR), 0u);
}

TEST_F(PinInt, OnlyTheSelectedPinCounts) {
  select(7, 5);
  wr(reg::SIENF, 1u << 7);
  set(4, false);
  EXPECT_FALSE(line(7));
  set(5, false);
  EXPECT_TRUE(line(7));
  EXPECT_EQ(irqRises(31).size(), 1u) << "channel 7 is device interrupt 31";
}

TEST_F(PinInt, SeveralChannelsOnOnePinEachRequest) {
  select(0, 1);
  select(1, 1);
  wr(reg::SIENR, 0x1);
  wr(reg::SIENF, 0x2);
  set(1, false);
  EXPECT_FALSE(line(0));
  EXPECT_TRUE(line(1));
  set(1, true);
  EXPECT_TRUE(line(0));
  // Nothing has cleared channel 1's falling edge, so its request is still pending beside channel
  // 0's new one.
  EXPECT_EQ(rd(reg::IST), 0x3u);
}

TEST_F(PinInt, TheInverterComesBeforeTheEdgeDetector) {
  clockOn(gate::IOCON);
  wr(reg::IOCON_PIO[2], 0x90 | (1u << 6));
  select(0, 2);
  wr(reg::IENR, 1);
  wr(reg::IENF, 0);
  // Drops whatever was latched during set-up, so a request can come from the edge below alone.
  wr(reg::IST, 1);
  set(2, false);  // the pin falls, the inverted input rises
  EXPECT_TRUE(line(0));
}

TEST_F(PinInt, EnableRegistersSetAndClearBits) {
  wr(reg::SIENR, 0x81);
  wr(reg::SIENF, 0x42);
  wr(reg::CIENR, 0x01);
  wr(reg::CIENF, 0x02);
  EXPECT_EQ(rd(reg::IENR), 0x80u);
  EXPECT_EQ(rd(reg::IENF), 0x40u);
  EXPECT_EQ(rd(reg::SIENR), 0u) << "write-only";
  wr(reg::PMCTRL, 0xFF000003);
  EXPECT_EQ(rd(reg::PMCTRL), 0xFF000003u) << "the pattern-match registers keep what is written";
}

// A part on PIO0_1's net that, hearing it fall, pulls PIO0_4 low before the chip has heard of
// PIO0_1 (it listens first): the chip sees both edges in the one look PIO0_4's edge calls for,
// in pin order, and the late word from PIO0_1's net changes nothing more. Edges on nets no part
// touches are each seen alone, in the order they come.
TEST_F(PinInt, EdgesAPartMakesBeforeTheChipHearsOfTheFirstAreSeenTogetherInPinOrder) {
  Net first("first");
  const Net::DriverId drive = first.attach("button");
  first.drive(drive, Drive::high(), now());
  first.onChange([&](Ticks, bool level) {
    if (!level) set(4, false);
  });
  chip.connect(1, first);
  select(0, 1);
  select(1, 4);
  select(2, 3);
  wr(reg::ISEL, 0);
  wr(reg::SIENF, 0x7);
  irqEdges.clear();
  first.drive(drive, Drive::low(), now());
  set(3, false);
  std::vector<unsigned> order;
  for (const IrqEdge& e : irqEdges)
    if (e.level) order.push_back(e.n);
  EXPECT_EQ(order, (std::vector<unsigned>{24, 25, 26}));
  EXPECT_EQ(rd(reg::FALL), 0x7u);
}

}  // namespace
}  // namespace lpcsim::test
