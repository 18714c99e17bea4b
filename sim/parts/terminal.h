// A serial terminal on two nets: it listens on its RX net (the chip's TXD) and types on its TX
// net (the chip's RXD), at its own settings (9600 baud, 8 data bits, no parity, 1 stop bit
// unless told otherwise).
//
// Receiving works as the UART of a PC does: a 16x sample clock of the terminal's own rate,
// free running; a falling edge of the idle line is seen at the next sample tick, and from
// there every bit is read at its middle as the majority of sample ticks 7, 8 and 9 of its 16.
// A start bit that reads high was a glitch. A stop bit that reads low is a framing error; a
// frame that is all low, stop bit included, is a break, after which the receiver waits for the
// line to go high. After any other framing error the receiver takes the low stop bit for the
// start bit of the next character and goes on from there, as a 16550 does. A sender whose rate
// is off by more than that sampling tolerates shows up as garbage and framing errors, as on the
// bench.
//
// Every character is kept with its time (one with an error reads as NUL in the text, as a
// serial port in its default mode hands it to a program); the text is told to the observer a line at a time
// (at each line feed, without the CR LF, or every kLineKept characters of a line that never
// ends). A console that talks for days keeps its memory: the terminal keeps its latest
// characters (at least kKept / 2 of them), forgetting the oldest half at a time, and still
// counts them all and their errors. The terminal also measures the bit time of what it
// receives from the edges inside the frames: the shortest run of equal bits gives the bit
// count of every span from a start edge to a later edge of its frame, and the spans' total
// over their bit count is the bit time.
//
// Sending: bytes queue up behind what is being sent and go out one frame after another at the
// terminal's settings (a key interval spaces them further); raw frames of any rate and layout,
// with a low stop bit or a wrong parity bit, and breaks queue up the same way. Noise is not
// queued: it forces the line to a level for a moment over whatever is being sent then, as
// interference on a long cable does.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/part.h"
#include "base/net.h"
#include "base/scheduler.h"
#include "proto/uart.h"

namespace lpcsim {

class Terminal : public Part {
 public:
  using Parity = UartParity;
  using Format = UartFormat;
  // A character as received.
  struct Char {
    Ticks start;   // the falling edge of its start bit (as the receiver saw it)
    Ticks when;    // when it was complete (the middle of its stop bit)
    uint16_t value;
    bool framingError;
    bool parityError;
    bool breakCondition;
  };
  // One frame sent exactly as described, right or wrong.
  struct RawFrame {
    uint16_t value = 0;
    Format format;           // its own rate and layout (a wrong rate for the receiver)
    bool stopLow = false;    // the stop bits sent low: a framing error at any receiver
    bool badParity = false;  // the parity bit inverted
  };

  Terminal(std::string name, Scheduler& sched, Net& rx, Net& tx);  // 9600 8N1
  Terminal(std::string name, Scheduler& sched, Net& rx, Net& tx, Format format);

  const Format& format() const { return format_; }
  // New settings for both directions (a frame being received is finished with the old ones).
  void setFormat(const Format& f) { format_ = f; }

  // --- receiving ---
  static constexpr size_t kKept = 32768;
  static constexpr size_t kLineKept = 4096;
  // The characters kept, oldest first: every one, until there have been kKept.
  const std::vector<Char>& received() const { return chars_; }
  // How many characters there have been, kept or not, and how many of the first were
  // forgotten (received()[0] is character number forgottenCount()).
  uint64_t receivedCount() const { return forgotten_ + chars_.size(); }
  uint64_t forgottenCount() const { return forgotten_; }
  // The characters kept, in order, as a program reading the terminal's port gets them: each
  // one's low 8 bits, or NUL for a character with a framing or parity error (the value read
  // stays in received()).
  std::string text() const;
  static char shown(const Char& c);
  // Characters of the line not yet ended by a line feed.
  const std::string& currentLine() const { return line_; }
  // Errors among every character received, kept or not.
  unsigned framingErrors() const { return framingErrors_; }
  unsigned parityErrors() const { return parityErrors_; }
  void clearReceived();

  // Bit time measured on the RX line, in ticks (0 until a frame with an edge inside it has
  // been received), the baud rate it makes, and the shortest run of equal bits seen.
  double bitTicks() const;
  double measuredBaud() const;
  Ticks shortestRun() const { return minRun_; }

  // --- sending ---
  // Queues `bytes` to be sent from `when` on (or after what is queued), one frame after
  // another at the terminal's settings; with `keyInterval`, frame starts are that far apart
  // (never closer than one frame). This is the entry point for keys typed by a person.
  void send(std::string_view bytes, Ticks when, Ticks keyInterval = 0);
  void sendFrame(const RawFrame& frame, Ticks when);
  // Holds the TX line low for `length`.
  void sendBreak(Ticks length, Ticks when);
  // Noise: the TX line forced to `level` for `length` from `when` (not before the board's
  // present), over the frames planned then (a frame queued later starts after it).
  void noise(Ticks when, Ticks length, bool level = false);
  bool sending() const { return !plan_.empty(); }
  // When everything queued will have been sent (the end of the last stop bit).
  Ticks sendDone() const { return lineFree_; }

 private:
  enum class Rx { Idle, Start, Frame, WaitMark };
  struct Edge {
    Ticks when;
    bool level;
  };
  struct Step {
    Ticks when;
    bool level;
  };

  // Receiver.
  void rxEdge(Ticks when, bool level);
  void begin(Ticks fall);
  void beginAt(uint64_t detTick);
  void checkStart(Ticks when);
  void finishFrame(Ticks when);
  Ticks tick(uint64_t k) const;
  uint64_t nextTick(Ticks t) const;
  bool levelAt(Ticks t) const;
  bool sampleBit(uint64_t detTick, unsigned bit) const;
  void resume(Ticks from);
  void measure(Ticks start, Ticks end);
  void deliver(const Char& c);

  // Transmitter.
  void appendFrame(const RawFrame& f, Ticks start);
  void plan(Ticks when, bool level);
  void txStep(Ticks when);

  Scheduler& sched_;
  Net& rxNet_;
  Net& txNet_;
  Net::DriverId txId_;
  Format format_;

  // Receiver state: the frame in progress uses the settings it started with.
  Rx rx_ = Rx::Idle;
  Format rxFormat_;
  uint64_t detTick_ = 0;
  Ticks fall_ = 0;
  bool fromEdge_ = false;  // the frame began at a falling edge (not at a resynchronisation)
  std::deque<Edge> edges_;
  bool initialLevel_;
  Event rxEvent_;
  std::vector<Char> chars_;
  uint64_t forgotten_ = 0;
  unsigned framingErrors_ = 0;
  unsigned parityErrors_ = 0;
  std::string line_;

  // Bit-time measurement.
  Ticks minRun_ = 0;
  std::vector<Ticks> spans_;

  // Transmitter: the line changes planned, in time order.
  std::deque<Step> plan_;
  bool txLevel_ = true;  // the level last driven
  Ticks lineFree_ = 0;
  Event txEvent_;
};

}  // namespace lpcsim
