#include "board/boards.h"

#include <functional>
#include <map>

#include "proto/i2cbus.h"
#include "chip/lpc810.h"
#include "parts/aqm0802a.h"
#include "parts/buzzer.h"
#include "parts/deltasigma.h"
#include "parts/humidityosc.h"
#include "parts/led.h"
#include "parts/nodepoller.h"
#include "parts/pulsesensor.h"
#include "parts/shiftdisplay.h"
#include "parts/signalsource.h"
#include "parts/terminal.h"
#include "parts/ultrasonic.h"

namespace lpcsim {

namespace {
// A board: its description, the settings it takes, and how it adds its parts to a board whose
// chip exists already. A board that takes no settings can be built from a plain function.
struct Entry {
  Entry(std::string d, std::function<void(Board&)> b)
      : description(std::move(d)), build([b](Board& board, const BoardSettings&) { b(board); }) {}
  Entry(std::string d, std::vector<BoardSetting> s, std::function<void(Board&, const BoardSettings&)> b)
      : description(std::move(d)), settings(std::move(s)), build(std::move(b)) {}
  std::string description;
  std::vector<BoardSetting> settings;
  std::function<void(Board&, const BoardSettings&)> build;
};

void ledOnPio02(Board& b) { b.add<Led>("led", b.net("PIO0_2")); }

// The frequency nodes' reader: every second, half a second after each gate has ended, it
// reads the 4-byte count at bus address 0x24.
void countReader(Board& b, I2cBus& bus, const char* unit) {
  b.add<NodePoller>(
      "reader", bus, 0x24, 4, seconds(1),
      [unit](const std::vector<uint8_t>& v) {
        uint32_t n = 0;
        for (uint8_t x : v) n = n << 8 | x;
        return std::to_string(n) + unit;
      },
      millis(1500));
}

// A frequency counter node: a square wave of `freq` into PIO0_4 (CTIN_0), LEDs on PIO0_2 and
// PIO0_3, and the reader on the bus (SDA PIO0_0, SCL PIO0_1).
void counterNode(Board& b, const BoardSettings& s, const char* led2, const char* led3) {
  auto f = s.find("freq");
  double hz = f == s.end() ? 1000.0 : settingValue("freq", f->second, "Hz");
  if (hz < 0) throw BoardSettingError("freq: negative frequency");
  b.add<SignalSource>("signal", b.net("PIO0_4"), b.scheduler(), hz);
  b.add<Led>(led2, b.net("PIO0_2"));
  b.add<Led>(led3, b.net("PIO0_3"));
  I2cBus& bus = b.add<I2cBus>(b, "i2c");
  bus.attach(b.chip(), 0, 1);
  countReader(b, bus, " edges");
}

const std::vector<BoardSetting> kCounterSettings = {
    {"freq", "the signal's frequency into PIO0_4, e.g. 1kHz (default 1kHz)"}};

// The humidity node: the oscillator board on PIO0_1 with its range lines on PIO0_2..PIO0_4,
// and the reader on the bus (SDA PIO0_0, SCL PIO0_5).
void dampNode(Board& b, const BoardSettings& s) {
  HumidityOsc::Params p;
  auto value = [&](const char* name, const char* unit, double dflt) {
    auto it = s.find(name);
    return it == s.end() ? dflt : settingValue(name, it->second, unit);
  };
  p.humidity = value("humidity", "%", p.humidity);
  if (p.humidity < 0 || p.humidity > 100) throw BoardSettingError("humidity: outside 0..100%");
  p.c55 = value("c55", "pF", p.c55 * 1e12) * 1e-12;
  p.cStray = value("cstray", "pF", p.cStray * 1e12) * 1e-12;
  const char* rs[3] = {"r0", "r1", "r2"};
  for (size_t i = 0; i < 3; ++i) {
    p.ranges[i] = value(rs[i], "ohm", p.ranges[i]);
    if (p.ranges[i] <= 0) throw BoardSettingError(std::string(rs[i]) + ": not a resistance");
  }
  if (p.c55 <= 0 || p.cStray < 0) throw BoardSettingError("c55, cstray: not a capacitance");
  b.add<HumidityOsc>("oscillator", b.net("PIO0_1"),
                     std::array<Net*, 3>{&b.net("PIO0_2"), &b.net("PIO0_3"), &b.net("PIO0_4")}, b.scheduler(), p);
  I2cBus& bus = b.add<I2cBus>(b, "i2c");
  bus.attach(b.chip(), 0, 5);
  countReader(b, bus, " Hz");
}

// The beat counter's bench: a pulse sensor of --set bpm (and amplitude) into PIO0_0 (ACMP_I1)
// and the buzzer on PIO0_3. throbnode adds the bus (SDA PIO0_4, SCL PIO0_1) with a reader of
// the one-byte rate every second; throbmeter the terminal on TXD (PIO0_4). The chip's RXD shares
// PIO0_0 with the sensor, so the terminal's own TX line goes nowhere.
void beatBench(Board& b, const BoardSettings& s) {
  PulseSensor::Params p;
  auto bpm = s.find("bpm");
  if (bpm != s.end()) p.bpm = settingValue("bpm", bpm->second, "bpm");
  auto amp = s.find("amplitude");
  if (amp != s.end()) p.amplitude = settingValue("amplitude", amp->second, "V");
  if (p.bpm < 0) throw BoardSettingError("bpm: negative rate");
  if (p.amplitude < 0 || p.baseline + p.amplitude > 3.3) throw BoardSettingError("amplitude: outside 0..1.65V");
  b.add<PulseSensor>("pulse", b.net("PIO0_0"), b.scheduler(), p);
  b.add<Buzzer>("buzzer", b.net("PIO0_3"));
}

const std::vector<BoardSetting> kBeatSettings = {
    {"bpm", "the pulse rate at the sensor, e.g. 60bpm (default 72)"},
    {"amplitude", "the pulse's height above its 1.65V baseline, e.g. 0.6V (default 1V)"}};

// The rangefinder: the transducer pair driven from PIO0_2/PIO0_3, its receiver into PIO0_0, and
// the reader on the bus (SDA PIO0_4, SCL PIO0_1) reading the signed distance every second.
void sonarNode(Board& b, const BoardSettings& s) {
  Ultrasonic::Params p;
  if (auto it = s.find("distance"); it != s.end()) {
    try {
      p.distanceMm = settingValue("distance", it->second, "mm");
    } catch (const BoardSettingError&) {
      p.distanceMm = settingValue("distance", it->second, "m") * 1000;
    }
    if (p.distanceMm < 0) throw BoardSettingError("distance: negative");
  }
  if (auto it = s.find("speed"); it != s.end()) {
    p.soundSpeed = settingValue("speed", it->second, "m/s");
    if (p.soundSpeed <= 0) throw BoardSettingError("speed: not a speed");
  }
  b.add<Ultrasonic>("sonar", b.net("PIO0_2"), b.net("PIO0_3"), b.net("PIO0_0"), b.scheduler(), p);
  I2cBus& bus = b.add<I2cBus>(b, "i2c");
  bus.attach(b.chip(), 4, 1);
  b.add<NodePoller>("reader", bus, 0x29, 2, seconds(1), [](const std::vector<uint8_t>& v) {
    const int d = int16_t(uint16_t(v.at(0) << 8 | v.at(1)));
    return d == -1 ? std::string("-1 (no echo)") : d == -2 ? std::string("-2 (no signal)") : std::to_string(d) + " mm";
  });
}

// The comparator ADC: the RC network (input resistor from the measured voltage, feedback
// resistor from PIO0_2, capacitor on PIO0_0), and the reader on the bus (SDA PIO0_4, SCL
// PIO0_1) reading the 16-bit value every second.
void levelNode(Board& b, const BoardSettings& s) {
  DeltaSigma::Params p;
  if (auto it = s.find("volts"); it != s.end()) {
    p.inputVolts = settingValue("volts", it->second, "V");
    if (p.inputVolts < 0 || p.inputVolts > 3.3) throw BoardSettingError("volts: outside 0..3.3V");
  }
  b.add<DeltaSigma>("network", b.net("PIO0_0"), b.net("PIO0_2"), b.scheduler(), p);
  I2cBus& bus = b.add<I2cBus>(b, "i2c");
  bus.attach(b.chip(), 4, 1);
  b.add<NodePoller>("reader", bus, 0x25, 2, seconds(1), [](const std::vector<uint8_t>& v) {
    return std::to_string(unsigned(v.at(0) << 8 | v.at(1)));
  });
}

const std::map<std::string, Entry>& registry() {
  static const std::map<std::string, Entry> boards = {
      {"bare", {"an LPC810 alone, nothing on its pins", [](Board&) {}}},
      {"blinkdelay", {"an LED from PIO0_2 to ground", ledOnPio02}},
      {"blinkrepeat", {"an LED from PIO0_2 to ground", ledOnPio02}},
      {"blinktick", {"an LED from PIO0_2 to ground", ledOnPio02}},
      {"blinkwake", {"an LED from PIO0_2 to ground", ledOnPio02}},
      {"cookclock",
       {"the kitchen timer: shift register on SPI0 (SCK PIO0_2, MOSI PIO0_4, latch on SSEL PIO0_3) "
        "driving a three-digit LED display",
        [](Board& b) { b.add<ShiftDisplay>("display", b.net("PIO0_2"), b.net("PIO0_4"), b.net("PIO0_3")); }}},
      {"cyclenode",
       {"the frequency counter: a square wave into PIO0_4, LEDs on PIO0_2 (gate changed) and PIO0_3 "
        "(gate end), a reader on the bus (SDA PIO0_0, SCL PIO0_1) reading the count every second",
        kCounterSettings, [](Board& b, const BoardSettings& s) { counterNode(b, s, "change", "gate"); }}},
      {"cyclenode2",
       {"the frequency counter on the ROM driver: a square wave into PIO0_4, LEDs on PIO0_2 (alarm) "
        "and PIO0_3 (heartbeat), a reader on the bus (SDA PIO0_0, SCL PIO0_1) reading the count every second",
        kCounterSettings, [](Board& b, const BoardSettings& s) { counterNode(b, s, "alarm", "heartbeat"); }}},
      {"dampnode",
       {"the humidity node: an HS1101-type sensor on a 555 into PIO0_1, its range resistors switched by "
        "PIO0_2..PIO0_4 pulling low, a reader on the bus (SDA PIO0_0, SCL PIO0_5) reading the frequency every second",
        {{"humidity", "relative humidity at the sensor, e.g. 70% (default 55%)"},
         {"c55", "the sensor's capacitance at 55%, e.g. 180pF (default 180pF)"},
         {"cstray", "stray capacitance on the timing node, e.g. 5pF (default 0pF)"},
         {"r0", "timing resistor of range 0, e.g. 2.2Mohm (default 2.2Mohm)"},
         {"r1", "timing resistor of range 1 (default 470kohm)"},
         {"r2", "timing resistor of range 2 (default 100kohm)"}},
        dampNode}},
      {"levelnode",
       {"the comparator ADC: an RC network (100 kohm from the measured voltage, 100 kohm from the feedback "
        "output PIO0_2, 10 nF to ground) on PIO0_0, a reader on the bus (SDA PIO0_4, SCL PIO0_1) reading the value every second",
        {{"volts", "the measured voltage, e.g. 1.2V (default 1.65V)"}},
        levelNode}},
      {"paneldemo",
       {"an AQM0802A 8x2 character LCD (I2C 0x3E) on the I2C bus with its pull-ups: SDA PIO0_2, SCL PIO0_3",
        {{"png", "a file the LCD's picture is written to each time its screen changes (default: none)"}},
        [](Board& b, const BoardSettings& s) {
          auto& bus = b.add<I2cBus>(b, "i2c");
          bus.attach(b.chip(), 2, 3);
          auto& lcd = b.add<Aqm0802a>("lcd", bus);
          if (auto png = s.find("png"); png != s.end()) lcd.setPicturePath(png->second);
        }}},
      {"sonarnode",
       {"the rangefinder: a 40 kHz transducer pair driven push-pull from PIO0_2 and PIO0_3, its receiver into "
        "PIO0_0, a reader on the bus (SDA PIO0_4, SCL PIO0_1) reading the distance every second",
        {{"distance", "distance to the target, e.g. 850mm or 1.2m (default 1000mm; no echo beyond 5000mm)"},
         {"speed", "speed of sound, e.g. 340m/s (default 343m/s)"}},
        sonarNode}},
      {"serialdemo",
       {"a 9600 8N1 terminal on USART0: the chip's TXD (PIO0_4) to its RX, its TX to the chip's RXD (PIO0_0)",
        [](Board& b) { b.add<Terminal>("terminal", b.scheduler(), b.net("PIO0_4"), b.net("PIO0_0")); }}},
      {"throbmeter",
       {"the beat counter on the console: a pulse sensor into PIO0_0 (ACMP_I1), a buzzer on PIO0_3, "
        "a 9600 8N1 terminal on TXD (PIO0_4)",
        kBeatSettings,
        [](Board& b, const BoardSettings& s) {
          beatBench(b, s);
          b.add<Terminal>("terminal", b.scheduler(), b.net("PIO0_4"), b.addNet("terminal.TX"));
        }}},
      {"throbnode",
       {"the beat counter node: a pulse sensor into PIO0_0 (ACMP_I1), a buzzer on PIO0_3, a reader on "
        "the bus (SDA PIO0_4, SCL PIO0_1) reading the rate at 0x26 every second",
        kBeatSettings,
        [](Board& b, const BoardSettings& s) {
          beatBench(b, s);
          I2cBus& bus = b.add<I2cBus>(b, "i2c");
          bus.attach(b.chip(), 4, 1);
          b.add<NodePoller>("reader", bus, 0x26, 1, seconds(1), [](const std::vector<uint8_t>& v) {
            return std::to_string(v.empty() ? 0 : v[0]) + " bpm";
          });
        }}},
  };
  return boards;
}
}  // namespace

std::vector<BoardInfo> boardList() {
  std::vector<BoardInfo> out;
  for (const auto& [name, e] : registry()) out.push_back({name, e.description, e.settings});
  return out;
}

std::string defaultBoardFor(const std::string& imagePath) {
  std::string base = imagePath.substr(imagePath.find_last_of('/') + 1);
  auto dot = base.find('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  return registry().count(base) ? base : "bare";
}

std::unique_ptr<Board> makeBoard(const std::string& name, const BoardSettings& settings) {
  auto it = registry().find(name);
  if (it == registry().end()) return nullptr;
  for (const auto& [key, value] : settings) {
    bool known = false;
    for (const BoardSetting& s : it->second.settings) known |= s.name == key;
    if (!known) {
      std::string takes;
      for (const BoardSetting& s : it->second.settings) takes += (takes.empty() ? "" : ", ") + s.name;
      throw BoardSettingError("board '" + name + "' has no setting '" + key + "'" +
                              (takes.empty() ? " (it takes none)" : " (it takes " + takes + ")"));
    }
  }
  auto board = std::make_unique<Board>(name);
  board->addChip("lpc810");
  it->second.build(*board, settings);
  return board;
}

double settingValue(const std::string& name, const std::string& text, const std::string& unit) {
  size_t used = 0;
  double v = 0;
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    throw BoardSettingError(name + ": '" + text + "' is not a number");
  }
  std::string suffix = text.substr(used);
  if (suffix.empty() || suffix == unit) return v;
  // SI prefixes in front of the unit: 1kHz, 850mm, 40us, 2.2kohm ...
  static const std::map<std::string, double> prefixes = {{"G", 1e9}, {"M", 1e6}, {"k", 1e3}, {"m", 1e-3},
                                                         {"u", 1e-6}, {"n", 1e-9}, {"c", 1e-2}};
  if (suffix.size() > unit.size() && suffix.compare(suffix.size() - unit.size(), unit.size(), unit) == 0) {
    auto p = prefixes.find(suffix.substr(0, suffix.size() - unit.size()));
    if (p != prefixes.end()) return v * p->second;
  }
  throw BoardSettingError(name + ": '" + text + "' is not in " + unit);
}

}  // namespace lpcsim
