// The switch matrix and IOCON deciding what drives each pin: fixed functions at reset, a
// movable output, GPIO; pulls, open drain, the input inverter; the RESET pin.
#include "chip_fixture.h"

namespace lpcsim::test {
namespace {

// PINENABLE0 bits are active low: a set bit takes the fixed function off its pin, a clear bit
// gives the pin to it.
constexpr unsigned SWCLK_OFF = 1u << 2, SWDIO_OFF = 1u << 3, RESET_OFF = 1u << 6;

// These tests change the switch matrix, IOCON or GPIO registers and then look at the net.
// driveOf(0) is the chip's own contribution to a net, whatever the test has attached, while
// level() and voltage() are the outcome of all drivers together. A load from the test therefore
// tells a pull from a real output stage.
class Pins : public ChipTest {
 protected:
  // IOCON ignores writes while its clock is gated, so the clock has to be on before a test sets a
  // mode.
  Pins() { clockOn(gate::IOCON); }
  // A weak load against the pin (1 MOhm): it never wins against the chip's pull or output, so
  // the net shows what the chip does.
  void weakLoad(unsigned pin, bool high) { attach(pin, high ? Drive::pullUp(3.3, 1e6) : Drive::pullDown(1e6)); }
  // A stiffer load (10 kOhm): it beats the chip's pull, not its output stage.
  void load(unsigned pin, bool high) { attach(pin, high ? Drive::pullUp(3.3, 10e3) : Drive::pullDown(10e3)); }
};

TEST_F(Pins, AtResetSwdAndResetOwnTheirPinsAndEveryPinIsPulledUp) {
  EXPECT_EQ(chip.pinOwner(2), "SWDIO");
  EXPECT_EQ(chip.pinOwner(3), "SWCLK");
  EXPECT_EQ(chip.pinOwner(5), "RESET");
  for (unsigned pin : {0u, 1u, 4u}) EXPECT_EQ(chip.pinOwner(pin), "GPIO");
  for (unsigned pin = 0; pin < Lpc810::kPins; ++pin) {
    EXPECT_EQ(net(pin).driveOf(0), Drive::pullUp()) << "PIO0_" << pin;
    EXPECT_TRUE(net(pin).level());
  }
}

TEST_F(Pins, GpioCannotDriveAPinItsFixedFunctionOwns) {
  weakLoad(2, true);
  weakLoad(1, true);
  wr(reg::DIR0, 0x3F);
  wr(reg::CLR0, 0x3F);
  EXPECT_TRUE(net(2).level()) << "SWDIO with no debugger is an input with its pull-up";
  EXPECT_FALSE(net(1).level()) << "a GPIO pin drives";
  // DIR0 and CLR0 were written while SWDIO owned the pin. GPIO kept them, so the pin goes low as
  // soon as it is released, with no further GPIO write.
  setBits(reg::PINENABLE0, SWDIO_OFF);
  EXPECT_EQ(chip.pinOwner(2), "GPIO");
  EXPECT_FALSE(net(2).level());
  EXPECT_EQ(net(2).driveOf(0), Drive::low());
}

TEST_F(Pins, AMovableOutputTakesThePinFromGpio) {
  setBits(reg::PINENABLE0, SWDIO_OFF);
  wr(reg::DIR0, 1u << 2);
  wr(reg::SET0, 1u << 2);
  ASSERT_EQ(net(2).driveOf(0), Drive::high());
  // Each byte of PINASSIGN holds a pin number and 0xFF means unassigned. The top byte 0x02 puts
  // this function on PIO0_2 and leaves the other three unassigned.
  wr(reg::PINASSIGN(3), 0x02FFFFFF);  // SPI0_SCK on PIO0_2
  EXPECT_EQ(chip.pinOwner(2), "SPI0_SCK");
  EXPECT_EQ(net(2).driveOf(0), Drive::pullUp()) << "the SPI is not enabled: it does not drive";
  clockOn(gate::SPI0);
  wr(reg::SPI_CFG, 0x5);  // enabled master, clock idle low
  EXPECT_EQ(net(2).driveOf(0), Drive::low());
  wr(reg::PINASSIGN(3), 0xFFFFFFFF);
  EXPECT_EQ(chip.pinOwner(2), "GPIO");
  EXPECT_EQ(net(2).driveOf(0), Drive::high()) << "back to the GPIO latch";
}

// An input function listens without taking ownership. The GPIO output latch is 0 after reset, so
// setting the direction alone drives the pin low.
TEST_F(Pins, AnInputFunctionLeavesThePinToGpio) {
  wr(reg::PINASSIGN(0), 0xFFFF04FF);  // U0_RXD on PIO0_4
  EXPECT_EQ(chip.pinOwner(4), "GPIO");
  wr(reg::DIR0, 1u << 4);
  EXPECT_EQ(net(4).driveOf(0), Drive::low());
}

TEST_F(Pins, IoconModeSetsThePull) {
  struct Case {
    uint32_t mode;
    Drive drive;
    const char* name;
  } cases[] = {
      {0, Drive::off(), "inactive"},
      {1, Drive::pullDown(), "pull-down"},
      {2, Drive::pullUp(), "pull-up"},
  };
  // A 100 kOhm bias to mid-supply shows the pull as a voltage.
  attach(1, Drive::source(1.65, 100e3));
  for (const Case& c : cases) {
    // The pull mode sits in bits 3 and 4: mode 1 gives 0x88 and mode 2 gives 0x90, the reset
    // value.
    wr(reg::IOCON_PIO[1], 0x80 | (c.mode << 3));
    EXPECT_EQ(net(1).driveOf(0), c.drive) << c.name;
  }
  wr(reg::IOCON_PIO[1], 0x80 | (2u << 3));
  // The bias and the pull form a divider. 2.75 V is 1.65 + 1.65 * 100 / 150, which corresponds to
  // a 50 kOhm pull; the pull-down mirrors it at 1.65 * 50 / 150 = 0.55 V.
  EXPECT_NEAR(net(1).voltage(), 2.75, 0.01);
  wr(reg::IOCON_PIO[1], 0x80 | (1u << 3));
  EXPECT_NEAR(net(1).voltage(), 0.55, 0.01);
}

TEST_F(Pins, RepeaterModeKeepsTheLastLevel) {
  wr(reg::IOCON_PIO[0], 0x80 | (3u << 3));
  Net::DriverId src = attach(0, Drive::low());
  // Letting go leaves the chip's pull as the sole driver, so the level that remains is the one the
  // repeater remembered.
  net(0).drive(src, Drive::off(), now());
  EXPECT_FALSE(net(0).level());
  EXPECT_EQ(net(0).driveOf(0), Drive::pullDown());
  net(0).drive(src, Drive::high(), now());
  net(0).drive(src, Drive::off(), now());
  EXPECT_TRUE(net(0).level());
  EXPECT_EQ(net(0).driveOf(0), Drive::pullUp());
}

TEST_F(Pins, OpenDrainReleasesTheHighLevel) {
  load(0, false);
  wr(reg::DIR0, 1);
  wr(reg::SET0, 1);
  EXPECT_TRUE(net(0).level()) << "push-pull high beats the load";
  wr(reg::IOCON_PIO[0], 0x90 | (1u << 10));
  // A 50 kOhm pull-up against the 10 kOhm load gives about 3.3 * 10 / 60 = 0.55 V, which reads as
  // low.
  EXPECT_EQ(net(0).driveOf(0), Drive::pullUp()) << "open drain high: only the pull-up";
  EXPECT_FALSE(net(0).level()) << "and the load wins";
  // Open drain affects the high level alone; a low is still driven actively.
  wr(reg::CLR0, 1);
  EXPECT_EQ(net(0).driveOf(0), Drive::low());
}

TEST_F(Pins, InvertedInputReadsTheOppositeLevel) {
  Net::DriverId src = attach(4, Drive::low());
  EXPECT_EQ(rd(reg::PIN0) & (1u << 4), 0u);
  wr(reg::IOCON_PIO[4], 0x90 | (1u << 6));
  EXPECT_EQ(rd(reg::PIN0) & (1u << 4), 1u << 4);
  net(4).drive(src, Drive::high(), now());
  EXPECT_EQ(rd(reg::B(4), 1), 0u);
  EXPECT_TRUE(net(4).level()) << "the net itself is not inverted";
}

TEST_F(Pins, IoconIsGatedAtReset) {
  clearBits(reg::SYSAHBCLKCTRL, 1u << gate::IOCON);
  wr(reg::IOCON_PIO[3], 0x80);
  clockOn(gate::IOCON);
  // The write of 0x80 was lost while the clock was off, so the register still has its reset value,
  // pull-up included.
  EXPECT_EQ(rd(reg::IOCON_PIO[3]), 0x90u);
  EXPECT_EQ(net(3).driveOf(0), Drive::pullUp());
}

TEST_F(Pins, IoconRegistersSitAtThePinsOwnOffsets) {
  // Pull-down on PIO0_n through its own register changes exactly that pin.
  for (unsigned pin = 0; pin < Lpc810::kPins; ++pin) {
    wr(reg::IOCON_PIO[pin], 0x88);
    for (unsigned other = 0; other < Lpc810::kPins; ++other)
      EXPECT_EQ(net(other).driveOf(0), other == pin ? Drive::pullDown() : Drive::pullUp())
          << "IOCON of PIO0_" << pin << " seen on PIO0_" << other;
    // Puts the pull-up back, because the next round expects it on the pins other than its own.
    wr(reg::IOCON_PIO[pin], 0x90);
  }
}

TEST_F(Pins, MovingAPinToAnotherNetReleasesTheOldOne) {
  wr(reg::DIR0, 1);
  wr(reg::SET0, 1);
  Net other("other");
  chip.connect(0, other);
  EXPECT_EQ(net(0).driveOf(0), Drive::off());
  EXPECT_TRUE(other.level());
  // Makes the pin an input first, so that the test's low does not fight the chip's high on the new
  // net.
  wr(reg::DIR0, 0);
  Net::DriverId o = other.attach("test");
  other.drive(o, Drive::low(), now());
  EXPECT_EQ(rd(reg::B(0), 1), 0u) << "the pin reads the net it is on now";
}

TEST_F(Pins, ResetPinLowResetsTheChip) {
  wr(reg::DIR0, 0x3);
  // Writing ones clears the reset causes recorded so far, so the later read of 0x2 can come from
  // this pin reset alone.
  wr(reg::SYSRSTSTAT, 0x1F);
  Net::DriverId button = attach(5, Drive::low());
  runFor(micros(1));
  EXPECT_EQ(rd(reg::DIR0), 0u) << "reset";
  EXPECT_EQ(chip.bootState(), Lpc810::BootState::InRom);
  net(5).drive(button, Drive::off(), now());
  runFor(micros(1));
  EXPECT_EQ(rd(reg::SYSRSTSTAT), 0x2u) << "EXTRST";
  // The reset cleared DIR0, so the marker is written again; this time it has to survive the low
  // level.
  wr(reg::DIR0, 0x3);
  setBits(reg::PINENABLE0, RESET_OFF);
  net(5).drive(button, Drive::low(), now());
  runFor(micros(1));
  EXPECT_EQ(rd(reg::DIR0), 0x3u) << "with RESET released PIO0_5 is an ordinary pin";
}

TEST_F(Pins, SwclkAndSwdioReleasedOnlyAsAsked) {
  setBits(reg::PINENABLE0, SWDIO_OFF);
  EXPECT_EQ(chip.pinOwner(2), "GPIO");
  EXPECT_EQ(chip.pinOwner(3), "SWCLK") << "the blink demos keep SWCLK";
  setBits(reg::PINENABLE0, SWCLK_OFF);
  EXPECT_EQ(chip.pinOwner(3), "GPIO");
  // The other direction: clearing bit 0 hands PIO0_0 from GPIO to the comparator input.
  clearBits(reg::PINENABLE0, 1u << 0);
  EXPECT_EQ(chip.pinOwner(0), "ACMP_I1");
}

}  // namespace
}  // namespace lpcsim::test
