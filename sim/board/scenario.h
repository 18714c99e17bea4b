// A scenario file: a board with its images and settings, and an ordered list of steps that act
// on it and check what it does, as a person at the bench would. Read with the board files'
// conventions: every name, time and value checked before anything runs, each error one line
// with the file, the line and the name.
//
//   description = "the distance panel shows its node's reading"
//   board = "sonarpanel"          # a board name or FILE.toml (relative to this file); without
//                                 # it, the board named after the image
//   image = "build/my.elf"        # optional: the image (or a list, one per chip), relative to
//                                 # this file; without it, the board's own images
//   set = ["distance=852mm"]      # settings before the run, as --set
//
//   [[steps]]                     # each step at a time: at = "3s" (from power-on), or after =
//   at = "1.3s"                   # "500ms" from the end of the step before (the default: 0s)
//   screen = ["Distance", "852mm"]  # the LCD's rows contain these, at that time
//
// Steps (one of these keys each):
//   wait = "TEXT" | wait-re = "REGEX"  a line from the step's time on; timeout = "5s" (default)
//   expect = "TEXT" | expect-re = "REGEX"  a line since the step before, by the step's time
//                                  (within = "1s": or that much later)
//   terminal = "TEXT", reading = "TEXT"  the same for the board's terminal, its node reader
//   screen = ["ROW1", "ROW2"]      the LCD's screen (part = "lcd" when the board has several)
//   pin = "PIO0_2" with level = "high" | "low" (for = "1s": all that time), frequency = "1kHz"
//                                  or duty = "25%" over for = "1s" (default), tolerance = "2%"
//                                  (of the frequency; points of duty; 1% and 1 point by default)
//   answer = "03 52" | "nack"      the answer to the i2c step before (within = "1s")
//   set = "NAME=VALUE" (or a list), press = "PART", release = "PART", unplug = "NAME",
//   plug = "NAME", reset = "CHIP" (its RESET pin pulsed: the boot ROM starts the image again),
//   keys = "TEXT" (escapes \r \n \t \\ \xHH), i2c = "write 29 15" | "read 29 2"
//   screenshot = "FILE.png"        the LCD's picture at that time (written where lpcsim runs)
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "board/boardfile.h"
#include "board/expectation.h"
#include "parts/i2cmaster.h"

namespace lpcsim {

struct ScenarioStep {
  enum class Kind : uint8_t {
    Wait, Expect, Screen, Level, Frequency, Duty, Answer,  // checks
    Set, Keys, I2c, Screenshot,                            // actions
  };
  Kind kind = Kind::Wait;
  Place place;
  std::string key;              // the key that names it ("wait", "terminal", "press", ...)
  // When: an absolute time, or a delay after the step before.
  bool absolute = false;
  Ticks at = 0;
  // Wait and Expect: the line; Expect's extra time, Wait's time-out.
  std::optional<LineMatch> line;
  Ticks within = 0;
  // Screen: the LCD part and the rows' texts.
  std::string part;
  std::vector<std::string> rows;
  // Level, Frequency, Duty: the pin, what it must show, over how long, how close.
  PinRef pin;
  std::string pinName;
  bool level = false;
  double value = 0, tolerance = 0;  // Hz or percent; tolerance as a fraction (Duty: points)
  Ticks span = 0;
  // Answer: the bytes read, or a NACK expected.
  std::vector<uint8_t> bytes;
  bool nack = false;
  // Set: the changes ("distance=500mm", "press=switch"); Keys: the text; I2c: the transfer as
  // written ("read 29 2"); Screenshot: the file.
  std::vector<std::string> changes;
  std::string text;
  I2cTransfer transfer;
  // As the user wrote it: "wait 'lcd: 505mm'", "pin PIO0_2 level high".
  std::string show;
};

// "write 29 15 2A" or "read 29 2": a transfer a person makes on the bus (hex, 7-bit address);
// false with the reason in `err` when it is none.
bool parseTransfer(const std::string& text, I2cTransfer& t, std::string& err);

// Keys as written, with the escapes \r \n \t \\ \xHH; false with the reason in `err`.
bool unescapeKeys(const std::string& in, std::string& out, std::string& err);

class ScenarioFile {
 public:
  // Throws BoardError ("FILE:LINE: what is wrong"); the board is read too, and every setting,
  // part and pin a step names is checked against it.
  static ScenarioFile load(const std::string& path);
  static ScenarioFile parse(std::string_view text, const std::string& path);

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }  // the file's name without its extension
  const std::string& description() const { return description_; }
  // The board file's path, and the images given (paths, relative to where lpcsim runs).
  const std::string& boardPath() const { return boardPath_; }
  const BoardFile& board() const { return board_; }
  const std::vector<std::string>& images() const { return images_; }
  const std::vector<std::string>& settings() const { return settings_; }
  const std::vector<ScenarioStep>& steps() const { return steps_; }
  // A time by which every step has surely ended, however late each came.
  Ticks longest() const { return longest_; }

 private:
  friend class ScenarioReader;
  std::string path_, name_, description_, boardPath_;
  BoardFile board_;
  std::vector<std::string> images_, settings_;
  std::vector<ScenarioStep> steps_;
  Ticks longest_ = 0;
};

}  // namespace lpcsim
