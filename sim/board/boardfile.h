// A board file (boards/<image>.toml, or one a user wrote), read and checked against the part
// registry before anything is built: every name, pin, parameter and value, with the file and
// line of whatever is wrong.
//
//   description = "the frequency counter: ..."
//
//   [[chips]]                     # one entry per LPC810; the first is called "lpc810" unless named
//   name = "node"
//   image = "cyclenode"           # <firmware dir>/cyclenode/cyclenode.elf; "x.elf": a file,
//                                 # relative to the board file; the command line may give it
//   [[nets]]                      # pins joined into one net (pins of several chips, for example)
//   name = "gate"
//   pins = ["node.PIO0_4", "gen.PIO0_2"]
//
//   [[buses]]                     # an I2C bus: its two lines with their pull-ups
//   name = "i2c"
//   sda = ["node.PIO0_0", "reader.PIO0_0"]      # a pin, or a list of pins
//   scl = ["node.PIO0_1", "reader.PIO0_1"]
//   pullup = "4.7kohm"
//
//   [[parts]]                     # a part of a kind in the registry (lpcsim boards --kinds)
//   kind = "signal-source"
//   name = "signal"
//   out = "node.PIO0_4"           # terminals: a pin ("PIO0_4" with one chip), a net, "i2c.SDA"
//   hz = "1kHz"                   # parameters: a number in the parameter's unit, or with a unit
//   # bus = "i2c"                 # parts that sit on a bus
//
//   [[settings]]                  # what `--set freq=2kHz` (and --at, [[events]]) may change
//   name = "freq"
//   sets = "signal.hz"            # a part's parameter, or a list of them
//   what = "the signal's frequency into PIO0_4"
//   # min = "0Hz", max = "1MHz"   # a narrower range than the parameter's; default = "..."
//
//   [[events]]                    # at a time, settings changed or actions taken
//   at = "5s"
//   freq = "2kHz"                 # a setting, or PART.PARAM = VALUE
//   unplug = "node"               # an action (press, unplug, plug, reset, ...) on a part or a chip
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "board/registry.h"

namespace lpcsim {

// Where something was written: "boards/x.toml:12".
struct Place {
  std::string file;
  int line = 0;
  std::string str() const { return line > 0 ? file + ":" + std::to_string(line) : file; }
};

// One pin of one chip.
struct PinRef {
  size_t chip = 0;
  unsigned pin = 0;
  bool operator==(const PinRef&) const = default;
  bool operator<(const PinRef& o) const { return chip != o.chip ? chip < o.chip : pin < o.pin; }
};

// What a part's terminal is wired to: a chip's pin or a net by name.
struct NetRef {
  bool isPin = false;
  PinRef pin;
  std::string net;   // a [[nets]] entry or a bus line ("i2c.SDA")
  std::string text;  // as written
};

// A change a person makes: a setting or parameter to a value, or an action on a part or chip.
struct Assignment {
  enum class Kind : uint8_t { Param, Action };
  Kind kind = Kind::Param;
  std::string text;                                // "distance=500mm"
  std::vector<std::pair<size_t, size_t>> targets;  // Param: (part, parameter) indices
  Value value;
  bool chip = false;                               // Action: on a chip (unplug/plug/reset) or a part
  size_t index = 0;                                // Action: the chip or part
  std::string action;
};

class BoardFile {
 public:
  struct Chip {
    std::string name, image;
    Place at;
  };
  struct NetEntry {
    std::string name;
    std::vector<PinRef> pins;
    Place at;
  };
  struct Bus {
    std::string name;
    std::vector<PinRef> sda, scl;
    double pullupOhms = 4700;
    Place at;
  };
  struct PartEntry {
    const PartKind* kind = nullptr;
    std::string name, bus;
    std::map<std::string, NetRef> wires;  // terminal -> net
    std::vector<Value> values;            // one per kind->params
    Place at;
  };
  struct Setting {
    std::string name, what;
    std::vector<std::pair<size_t, size_t>> targets;
    Param param;  // the first target's, with the board's range and the board's value as default
    bool live = false;
    Place at;
  };
  struct EventEntry {
    Ticks at = 0;
    Assignment change;
    Place place;
  };

  // Throws BoardError ("FILE:LINE: what is wrong").
  static BoardFile load(const std::string& path);
  static BoardFile parse(std::string_view text, const std::string& path);

  const std::string& path() const { return path_; }
  // The file's name without directory and extension ("cyclenode").
  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  const std::vector<Chip>& chips() const { return chips_; }
  const std::vector<NetEntry>& nets() const { return nets_; }
  const std::vector<Bus>& buses() const { return buses_; }
  const std::vector<PartEntry>& parts() const { return parts_; }
  const std::vector<Setting>& settings() const { return settings_; }
  const std::vector<EventEntry>& events() const { return events_; }

  // "NAME=VALUE" read against this board: a setting, PART.PARAM, or ACTION=PART / ACTION=CHIP.
  // `running`: the change comes while the board runs, so a parameter must be live. Throws
  // BoardError with the reason (prefixed by `where` when given).
  Assignment assignment(const std::string& text, bool running, const std::string& where = "") const;
  Assignment assignment(const std::string& name, const std::string& value, bool running,
                        const std::string& where = "") const;
  // A parameter change made before the board is built (--set): the parts' values change.
  void apply(const Assignment& a);

  const Setting* findSetting(const std::string& name) const;
  // Index of the chip or part called `name`, or -1.
  long chipIndex(const std::string& name) const;
  long partIndex(const std::string& name) const;
  // "PIO0_3" on a board with one chip, "node.PIO0_3" with several.
  std::string pinName(const PinRef& p) const;

 private:
  friend class BoardFileReader;
  std::string path_, name_, description_;
  std::vector<Chip> chips_;
  std::vector<NetEntry> nets_;
  std::vector<Bus> buses_;
  std::vector<PartEntry> parts_;
  std::vector<Setting> settings_;
  std::vector<EventEntry> events_;
};

}  // namespace lpcsim
