// The run's steps. State lives in Run::State; each step is a few short functions over it.
#include "cli/run.h"
#include "cli/webpage.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <filesystem>
#include <iterator>

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "board/boardfile.h"
#include "board/boards.h"
#include "board/i2cscript.h"
#include "board/scenario.h"
#include "board/session.h"
#include "chip/facts.h"
#include "chip/lpc810.h"
#include "parts/aqm0802a.h"
#include "parts/i2cmaster.h"
#include "parts/terminal.h"
#include "proto/i2cbus.h"
#include "tools/gdbserver.h"
#include "tools/outfile.h"
#include "tools/picture.h"
#include "tools/pinlog.h"
#include "tools/uartpty.h"
#include "tools/vcd.h"

namespace lpcsim {

int fail(const std::string& what) {
  std::fprintf(stderr, "lpcsim: %s\n", oneLine(what).c_str());
  return kExitUsage;
}

namespace {

std::string stamp(Ticks t) {
  std::string s = formatTime(t);
  if (s.size() < 12) s.insert(0, 12 - s.size(), ' ');
  return s;
}


std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) w.push_back(text.substr(i, j - i));
    i = j;
  }
  return w;
}

bool hexNumber(const std::string& s, unsigned max, unsigned& v) {
  char* end = nullptr;
  unsigned long x = std::strtoul(s.c_str(), &end, 16);
  if (s.empty() || s.size() > 8 || !std::isxdigit(static_cast<unsigned char>(s[0])) || *end || x > max) return false;
  v = static_cast<unsigned>(x);
  return true;
}

// "1500ms write 29 15 2A" or "2s read 29 2": a transfer a person makes on the bus.
bool parsePoke(const std::string& text, Ticks& when, I2cTransfer& t, std::string& err) {
  const std::vector<std::string> w = words(text);
  if (w.size() < 3) return err = "write it as 'TIME write ADDR BYTE...' or 'TIME read ADDR COUNT'", false;
  auto t0 = parseTime(w[0]);
  if (!t0) return err = whyNotTime(w[0]), false;
  when = *t0;
  unsigned addr;
  if (!hexNumber(w[2], 0x7F, addr)) return err = "'" + w[2] + "' is not a 7-bit address in hex", false;
  if (w[1] == "write") {
    std::vector<uint8_t> bytes;
    for (size_t k = 3; k < w.size(); ++k) {
      unsigned b;
      if (!hexNumber(w[k], 0xFF, b)) return err = "'" + w[k] + "' is not a byte in hex", false;
      bytes.push_back(static_cast<uint8_t>(b));
    }
    t = bytes.empty() ? I2cTransfer::probe(static_cast<uint8_t>(addr))
                      : I2cTransfer::writeTo(static_cast<uint8_t>(addr), bytes);
  } else if (w[1] == "read") {
    unsigned n = 0;
    const bool digits = w.size() == 4 && w[3].size() <= 3 &&
                        std::all_of(w[3].begin(), w[3].end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digits || (n = static_cast<unsigned>(std::stoul(w[3]))) == 0 || n > 255)
      return err = "read takes a count of 1 to 255", false;
    t = I2cTransfer::readFrom(static_cast<uint8_t>(addr), n);
  } else {
    return err = "'" + w[1] + "' is neither write nor read", false;
  }
  return true;
}

// Signals that end a run as a person or a pipeline ends it (Ctrl-C, kill, a reader that went
// away, the terminal closed): the run stops at its next slice and finishes as at its end, with
// its outputs whole, the terminal restored and the summary saying so. A second one ends the
// program at once (the terminal restored first).
volatile std::sig_atomic_t gSignal = 0;
termios gSavedTerminal{};
volatile std::sig_atomic_t gTerminalRaw = 0;

extern "C" void onSignal(int sig) {
  if (sig == SIGPIPE) {
    std::signal(SIGPIPE, SIG_IGN);  // what is still written there fails quietly
    if (!gSignal) gSignal = sig;
    return;
  }
  if (gSignal && gSignal != SIGPIPE) {
    if (gTerminalRaw) tcsetattr(0, TCSANOW, &gSavedTerminal);
    _exit(128 + sig);
  }
  gSignal = sig;
}

const char* signalName(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : sig == SIGPIPE ? "SIGPIPE" : "a signal";
}

class SignalsEndTheRun {
 public:
  SignalsEndTheRun() {
    struct sigaction a{};
    a.sa_handler = onSignal;
    sigemptyset(&a.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &a, &saved_[i]);
  }
  ~SignalsEndTheRun() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  struct sigaction saved_[std::size(kSignals)];
};

// The keyboard in raw mode for --interactive, restored on the way out.
class Keyboard {
 public:
  Keyboard() {
    if (isatty(0) && tcgetattr(0, &saved_) == 0) {
      termios raw = saved_;
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      gSavedTerminal = saved_;
      gTerminalRaw = 1;
      tty_ = tcsetattr(0, TCSANOW, &raw) == 0;
      if (!tty_) gTerminalRaw = 0;
    }
  }
  ~Keyboard() {
    if (tty_) tcsetattr(0, TCSANOW, &saved_);
    gTerminalRaw = 0;
  }
  // Bytes typed since the last call; false once the input has ended (end of file, or Ctrl-D
  // on a keyboard; from a pipe or file every byte is a key). At most `most` bytes a call: what
  // a pipe holds beyond them waits there (and holds its writer up) rather than in memory.
  bool poll(std::string& got, size_t most) {
    got.clear();
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLNVAL | POLLERR)) && !(p.revents & POLLIN))
      return false;  // no input at all (standard input closed): as at its end
    while (got.size() < most && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP))) {
      char buf[64];
      ssize_t n = ::read(0, buf, std::min(sizeof buf, most - got.size()));
      if (n <= 0) return false;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == 4 && tty_) return false;  // Ctrl-D
        got += buf[i];
      }
    }
    return true;
  }

 private:
  termios saved_{};
  bool tty_ = false;
};

double wallSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Whether `count` keys, one every `gap` from `from` (each also taking its frame on the line: a
// second is more than a frame takes at any baud rate a terminal has), are sent within the
// longest run, so that no time of theirs overflows.
bool keysFit(Ticks from, size_t count, Ticks gap) {
  const unsigned __int128 last = from + static_cast<unsigned __int128>(count) * (gap + seconds(1));
  return last <= kMaxTime;
}

// Once the input has ended, a run without --for goes on until the terminal has sent every key
// and the console has been quiet this long (or, answering on and on, for at most kLongestAnswer).
constexpr Ticks kQuiet = millis(300), kLongestAnswer = seconds(5);
constexpr Ticks kSlice = millis(10), kPtySlice = millis(2);
// How long the adapter holds PIO0_1 low after the reset: the boot ROM samples it within its
// first few hundred microseconds.
constexpr Ticks kIspEntryHold = millis(20);
// Until interrupted, the debuggers are done or the keyboard says so.
constexpr Ticks kOpenEnd = kNever / 2;

}  // namespace

struct Run::State {
  RunOptions o;
  std::string keys;
  Ticks duration = 0, until = 0, keysAt = 0, keyGap = 0;
  bool endKnown = true;
  std::string theEnd;
  std::unique_ptr<Session> session;
  size_t mainChip = 0;
  std::string boardName;
  Terminal* terminal = nullptr;
  std::vector<size_t> served;  // chips a debugger may attach to
  unsigned long port = 0;
  std::string pngError;        // the first picture that could not be written
  std::vector<Observation> lines;
  std::unique_ptr<PinLog> pins;
  std::unique_ptr<VcdWriter> vcd;
  std::unique_ptr<UartPty> pty;
  std::unique_ptr<GdbServer> gdb;
  bool gdbHeld = true;          // the debugger holds the board (it starts so)
  Net::DriverId ispPin = -1;    // --isp-on-sync: the adapter's RTS on PIO0_1
  Ticks ispHeldUntil = 0;
  std::unique_ptr<Keyboard> keyboard;
  bool inputEnded = false;
  bool typedAny = false;  // a key came from the keyboard
  uint64_t shown = 0;  // characters of the terminal shown (of its count of all received)
  char lastShown = '\n';
  double pace = 0, wallStart = 0;
  Ticks paceFrom = 0;
  bool paused = false;
  std::string endedBy;
  std::vector<std::function<void(const Observation&)>> subscribers;
  std::vector<std::function<void()>> sliceHooks;
  std::vector<std::function<void(const Observation&)>> lineHooks;

  bool pastTheEnd(Ticks when) const { return endKnown && when >= duration; }
  bool several() const { return session->chipCount() > 1; }
  std::string chipPrefix(size_t c, const char* tail = ": ") const {
    return several() ? "chip '" + session->chip(c).name() + "'" + tail : "";
  }
};

Run::Run(RunOptions options) : s_(std::make_unique<State>()) { s_->o = std::move(options); }
Run::~Run() = default;

Session& Run::session() { return *s_->session; }
void Run::subscribe(std::function<void(const Observation&)> f) { s_->subscribers.push_back(std::move(f)); }
void Run::everySlice(std::function<void()> f) { s_->sliceHooks.push_back(std::move(f)); }
void Run::onLine(std::function<void(const Observation&)> f) { s_->lineHooks.push_back(std::move(f)); }
void Run::end(const std::string& why) {
  if (s_->endedBy.empty()) s_->endedBy = why;
}
void Run::setPace(double factor) {
  State& s = *s_;
  s.pace = factor;
  s.wallStart = wallSeconds();
  s.paceFrom = s.session ? s.session->now() : 0;
}
void Run::pause(bool paused) {
  if (s_->paused == paused) return;
  s_->paused = paused;
  if (!paused) setPace(s_->pace);  // the wall clock's time while paused does not count
}

// ---- open ---------------------------------------------------------------------------------

int Run::open() {
  State& s = *s_;
  const RunOptions& o = s.o;
  std::string err;
  s.duration = *parseTime(o.duration);
  // The run's end, when it has one: an interactive run without --for lasts until the input ends.
  s.endKnown = o.durationGiven || !(o.interactive || o.uartPty || o.gdb || o.web);
  s.until = s.endKnown ? s.duration : kOpenEnd;
  s.theEnd = "the run ends at " + formatTime(s.duration) + " (--for)";
  s.keysAt = *parseTime(o.keysAt);
  s.keyGap = *parseTime(o.keyGap);
  if (!unescapeKeys(o.keys, s.keys, err)) return fail("--keys: " + err);
  if (!keysFit(s.keysAt, s.keys.size(), s.keyGap))
    return fail("--keys: " + std::to_string(s.keys.size()) + " keys " + formatTime(s.keyGap) + " apart from " +
                formatTime(s.keysAt) + " go past the longest run (" + formatTime(kMaxTime) + ")");
  if (o.images.empty() && o.board.empty()) return fail("run needs an image (see lpcsim --help)");
  std::string file;
  if (int status = pickBoard(file)) return status;
  if (int status = makeSession(file)) return status;
  if (int status = scheduleInput()) return status;
  return checkTerminalAndDebugger();
}

// The board: the one asked for, or the one named after the image.
int Run::pickBoard(std::string& file) {
  const RunOptions& o = s_->o;
  if (!o.board.empty()) {
    file = boardFile(o.board);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
      return fail(std::filesystem::path(o.board).extension() == ".toml" ? o.board + ": cannot open the board file"
                                                                       : "no board '" + o.board + "' (see lpcsim boards)");
    return kExitOk;
  }
  if (o.images.size() > 1) return fail("several images run on a board that names their chips: give it with --board");
  if (o.images[0].empty()) return fail("run: the image's path is empty");
  file = boardFileFor(o.images[0]);
  if (file.empty()) {
    std::fprintf(stderr, "lpcsim: no board for '%s' (no %s); running it on a bare chip\n",
                 oneLine(imageName(o.images[0])).c_str(), oneLine(boardFile(imageName(o.images[0]))).c_str());
    file = boardFile("bare");
  }
  return kExitOk;
}

int Run::makeSession(const std::string& file) {
  State& s = *s_;
  const RunOptions& o = s.o;
  BoardFile board = BoardFile::load(file);
  Session::Options opts;
  if (o.images.size() == 1) {
    opts = optionsFor(board, o.images[0]);
    s.mainChip = opts.images.size() - 1;
  } else {
    if (o.images.size() > board.chips().size())
      return fail("board '" + board.name() + "' has " + std::to_string(board.chips().size()) + " chip(s), and " +
                  std::to_string(o.images.size()) + " images are given");
    opts.images = o.images;
    if (!o.images.empty()) opts.firmwareDir = optionsFor(board, o.images[0]).firmwareDir;
  }
  opts.raw = o.raw;
  opts.settings = o.settings;
  opts.semihosting = !o.noSemihosting;
  opts.strictRegisters = o.strictRegisters;
  s.session = std::make_unique<Session>(std::move(board), opts);
  s.boardName = s.session->file().name();
  return kExitOk;
}

// --at and --i2c, and the board's own events, against the run's end.
int Run::scheduleInput() {
  State& s = *s_;
  for (const auto& [when, what] : s.o.at) {
    auto t = parseTime(when);
    if (!t) return fail("--at " + when + " " + what + ": " + whyNotTime(when));
    try {
      s.session->at(*t, what);
    } catch (const BoardError& e) {
      return fail("--at " + when + " " + what + ": " + e.what());
    }
    if (s.pastTheEnd(*t)) return fail("--at " + when + " " + what + ": " + s.theEnd + ", before it");
  }
  for (const std::string& text : s.o.pokes) {
    Ticks when = 0;
    I2cTransfer t;
    std::string err;
    if (!parsePoke(text, when, t, err)) return fail("--i2c '" + text + "': " + err);
    try {
      s.session->transfer(when, t);
    } catch (const BoardError& e) {
      return fail("--i2c '" + text + "': " + e.what());
    }
    if (s.pastTheEnd(when)) return fail("--i2c '" + text + "': " + s.theEnd + ", before it");
  }
  // The board's own events past the end would silently not happen.
  for (const BoardFile::EventEntry& e : s.session->file().events())
    if (s.pastTheEnd(e.at))
      std::fprintf(stderr, "lpcsim: %s: the event at %s does not happen: %s\n", e.place.str().c_str(),
                   formatTime(e.at).c_str(), s.theEnd.c_str());
  return kExitOk;
}

int Run::checkTerminalAndDebugger() {
  State& s = *s_;
  const RunOptions& o = s.o;
  for (const auto& p : s.session->board().parts())
    if (auto* t = dynamic_cast<Terminal*>(p.get()); t && !s.terminal) s.terminal = t;
  const bool typing = !s.keys.empty() || o.interactive;
  if (typing && !s.terminal) return fail("board '" + s.boardName + "' has no terminal to type on");
  if (typing && s.pastTheEnd(s.keysAt)) return fail("--keys-at " + o.keysAt + ": " + s.theEnd + ", before it");
  // A debugger runs the board at its own pace, so the serial port and the keyboard (which keep
  // to the wall clock) are not served with it.
  if (o.uartPtyWait && !o.uartPty) return fail("--uart-pty-wait: waits for the host to open the port --uart-pty gives; give --uart-pty too");
  if (o.ispOnSync && !o.uartPty) return fail("--isp-on-sync: watches the port --uart-pty gives; give --uart-pty too");
  if (!o.gdbChip.empty() && !o.gdb) return fail("--gdb-chip " + o.gdbChip + ": names the chip --gdb serves; give --gdb too");
  if (o.gdb && o.web)
    return fail("--web and --gdb: the debugger runs the board while it holds it, the page in its own time; give one of them");
  if (!o.gdb) return kExitOk;
  for (size_t c = 0; c < s.session->chipCount(); ++c)
    if (o.gdbChip.empty() || s.session->chip(c).name() == o.gdbChip) s.served.push_back(c);
  if (s.served.empty()) return fail("--gdb-chip: board '" + s.boardName + "' has no chip '" + o.gdbChip + "'");
  if (!o.gdbPort.empty()) {
    const std::string& p = o.gdbPort;
    const bool digits = p.size() <= 5 && std::all_of(p.begin(), p.end(), [](unsigned char c) { return std::isdigit(c); });
    s.port = digits ? std::stoul(p) : 0;
    if (s.port == 0 || s.port > 65535) return fail("--gdb: '" + p + "' is not a port (1 to 65535)");
    if (s.port + s.served.size() - 1 > 65535)
      return fail("--gdb " + p + ": the " + std::to_string(s.served.size()) + " chips take ports " + p + " to " +
                  std::to_string(s.port + s.served.size() - 1) + ", past 65535; give a lower port");
  }
  return kExitOk;
}

// ---- attach outputs -----------------------------------------------------------------------

int Run::attachOutputs() {
  State& s = *s_;
  const RunOptions& o = s.o;
  warnProtection();
  // Everything that may refuse the run comes before any output is made, so that a refused run
  // leaves every file as it was.
  if (int status = checkOutputPaths()) return status;
  if (!o.vcd.empty()) {
    // An open-ended run keeps the dump at its finest scale, and so ends where its stamps do.
    if (!s.endKnown) s.until = std::min(s.until, VcdWriter::kFinestReach);
    try {
      s.vcd = std::make_unique<VcdWriter>(o.vcd, s.until);  // in place only once finished
    } catch (const std::exception& e) {
      return fail("--vcd " + std::string(e.what()));
    }
  }
  if (int status = attachPty()) return status;
  if (o.realtime && s.pace == 0) setPace(1);
  if (int status = attachDebugger()) return status;
  if (int status = attachLcd()) return status;  // the first picture is written at once
  announce();
  // The console's text as it comes is the interactive run's page: no pin or bus lines cut into it.
  const bool quiet = o.quiet || o.interactive;
  s.pins = std::make_unique<PinLog>([&s](Ticks when, const std::string& text) { s.lines.push_back({when, text}); });
  Board& board = s.session->board();
  for (size_t c = 0; c < s.session->chipCount(); ++c) {
    Lpc810& ch = s.session->chip(c);
    for (unsigned p = 0; p < Lpc810::kPins; ++p) {
      std::string label = (s.several() ? ch.name() + "." : "") + "PIO0_" + std::to_string(p);
      Net& n = board.pinNet(ch, p);
      if (!quiet) s.pins->watch(n, label);
      if (s.vcd) s.vcd->watch(n, label);
    }
  }
  s.session->observe(
      [&s](Ticks when, const std::string& text) {
        s.lines.push_back({when, text});
        for (const auto& f : s.lineHooks) f(s.lines.back());
      },
      !quiet);
  if (s.terminal && o.interactive) s.terminal->setObserver(nullptr);  // characters are shown as they come
  if (s.terminal && !s.keys.empty()) s.terminal->send(s.keys, s.keysAt, s.keyGap);
  if (o.interactive) {
    s.keyboard = std::make_unique<Keyboard>();
    if (s.pace == 0) setPace(1);  // the console answers as it would
  }
  return kExitOk;
}

// The run's first lines: what runs where for how long, the serial port, the debuggers' ports.
void Run::announce() {
  State& s = *s_;
  std::printf("lpcsim: %s on board '%s' %s\n", describeImages().c_str(), s.boardName.c_str(),
              s.endKnown ? ("for " + formatTime(s.duration)).c_str()
              : s.o.interactive ? "until the input ends and is answered"
                                : "until stopped");
  if (s.pty)
    std::printf("lpcsim: the serial port of chip '%s' is %s\n", s.session->chip(s.mainChip).name().c_str(),
                s.pty->path().c_str());
  if (s.gdb) {
    const std::vector<uint16_t> ports = s.gdb->ports();
    for (size_t i = 0; i < s.served.size(); ++i)
      std::printf("lpcsim: gdb server for chip '%s' on 127.0.0.1:%u: gdb-multiarch %s -ex 'target remote :%u'\n",
                  s.session->chip(s.served[i]).name().c_str(), ports[i], s.session->imagePath(s.served[i]).c_str(),
                  ports[i]);
  }
  std::fflush(stdout);
}

// The images the run starts with, as the header names them: the one given, or each chip's.
std::string Run::describeImages() const {
  const State& s = *s_;
  if (!s.several()) return s.session->imagePath(0);
  std::string all;
  for (size_t c = 0; c < s.session->chipCount(); ++c)
    all += (c ? ", " : "") + s.session->imagePath(c) + " on chip '" + s.session->chip(c).name() + "'";
  return all;
}

// An output that would overwrite an input (an image, the board file, a part's file) or another
// output destroys what the run needs or gives: refused before anything is written.
int Run::checkOutputPaths() {
  State& s = *s_;
  std::vector<std::pair<std::string, std::string>> inputs;  // path, what it is
  for (size_t c = 0; c < s.session->chipCount(); ++c) inputs.push_back({s.session->imagePath(c), "an image of the run"});
  for (const std::string& f : s.session->files())
    inputs.push_back({f, f == s.session->file().path() ? "the board file" : "a file of the board's parts"});
  const std::pair<const char*, const std::string*> outputs[] = {{"--vcd", &s.o.vcd}, {"--lcd-png", &s.o.lcdPng}};
  for (size_t i = 0; i < std::size(outputs); ++i) {
    const auto& [option, path] = outputs[i];
    if (path->empty()) continue;
    for (const auto& [in, what] : inputs)
      if (sameFile(*path, in)) return fail(std::string(option) + " " + *path + ": is " + what + " (" + in + "); give the output another name");
    for (size_t j = 0; j < i; ++j)
      if (!outputs[j].second->empty() && sameFile(*path, *outputs[j].second))
        return fail(std::string(option) + " " + *path + ": is the file of " + outputs[j].first + " too; give each output its own file");
  }
  return kExitOk;
}

// Code read protection: an image that would lock a real chip is run, with a warning.
void Run::warnProtection() {
  Session& session = *s_->session;
  for (size_t c = 0; c < session.chipCount(); ++c) {
    const std::vector<uint8_t>& f = session.flash(c);
    const uint32_t crp = lpc810::crpWordOf(f.data(), static_cast<uint32_t>(f.size()));
    const char* what = lpc810::crpMeaning(crp);
    if (!what) continue;
    std::fprintf(stderr,
                 "lpcsim: WARNING: %s sets the code read protection word at 0x%03X to 0x%08X.\n"
                 "lpcsim: WARNING: flashed onto a real LPC810 this LOCKS THE CHIP: %s.\n",
                 session.imagePath(c).c_str(), lpc810::kCrpWord, crp, what);
  }
}

int Run::attachLcd() {
  State& s = *s_;
  if (s.o.lcdPng.empty()) return kExitOk;
  Aqm0802a* lcd = nullptr;
  for (const auto& p : s.session->board().parts())
    if (auto* l = dynamic_cast<Aqm0802a*>(p.get())) lcd = l;
  if (!lcd) return fail("board '" + s.boardName + "' has no LCD for --lcd-png");
  writePicturesOf(*lcd, s.o.lcdPng, [&s](const std::string& why) {
    if (s.pngError.empty()) s.pngError = why;
  });
  if (!s.pngError.empty()) return fail("--lcd-png " + s.pngError);
  return kExitOk;
}

int Run::attachPty() {
  State& s = *s_;
  if (!s.o.uartPty) return kExitOk;
  Terminal* adapter = s.terminal;
  Lpc810& ch = s.session->chip(s.mainChip);
  if (!adapter) {
    Board& board = s.session->board();
    adapter = &board.add<Terminal>("usb-serial", board.scheduler(), board.pinNet(ch, 4), board.pinNet(ch, 0));
  }
  try {
    s.pty = std::make_unique<UartPty>(*adapter);
  } catch (const std::exception& e) {
    return fail(std::string("--uart-pty: ") + e.what());
  }
  if (s.pace == 0) setPace(1);  // a program on the host talks to it in real time
  if (s.o.ispOnSync) s.pty->onSync([this](Ticks now) { return ispReset(now); });
  return kExitOk;
}

int Run::attachDebugger() {
  State& s = *s_;
  if (!s.o.gdb) return kExitOk;
  try {
    s.gdb = std::make_unique<GdbServer>(*s.session, s.served, static_cast<uint16_t>(s.port));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return kExitOk;
}

// ---- run ----------------------------------------------------------------------------------

int Run::run() {
  State& s = *s_;
  s.session->powerOn();
  Board& board = s.session->board();
  if (s.vcd) s.vcd->start(board.now());
  setPace(s.pace);
  if (s.pty && s.o.uartPtyWait) waitForHost();
  loop();
  if (s.gdb) {
    if (!s.gdb->ended() && board.now() >= s.until) s.gdb->timeUp();
    board.clearStop();
  }
  if (s.o.interactive && s.lastShown != '\n') std::putchar('\n');
  s.pins->flush(board.now(), true);
  if (s.terminal && !s.o.interactive && !s.terminal->currentLine().empty())
    s.lines.push_back({board.now(), s.terminal->name() + ": " + s.terminal->currentLine() + "  (no line end yet)"});
  printLines(true);
  return kExitOk;
}

void Run::loop() {
  State& s = *s_;
  Board& board = s.session->board();
  auto noImage = [&s] {
    for (size_t c = 0; c < s.session->chipCount(); ++c)
      if (s.session->chip(c).bootState() == Lpc810::BootState::NoValidImage) return true;
    return false;
  };
  // Once the input has ended, a run without --for ends when the console has answered.
  auto answered = [&s, &board] {
    if (!s.inputEnded || s.o.durationGiven) return false;
    // With no key to send at all, --keys-at is nothing to wait for.
    const bool keysToSend = s.typedAny || !s.keys.empty();
    const Ticks sent = keysToSend ? std::max(s.keysAt, s.terminal->sendDone()) : 0;
    const Ticks now = board.now();
    if (now < sent + kQuiet) return false;
    const auto& rx = s.terminal->received();
    const Ticks lastRx = rx.empty() ? 0 : rx.back().when;
    return now - std::max(lastRx, sent) >= kQuiet || now >= sent + kLongestAnswer;
  };
  // Under a debugger a halt or a fault stops the board's slice, not the run: the debugger is
  // told and decides (an exit through semihosting ends the session, and so the run).
  while (board.now() < s.until && (s.gdb || !board.stopRequested()) && s.endedBy.empty()) {
    if (gSignal) break;
    if (s.gdb) board.clearStop();
    if (s.gdb && !serveDebugger()) {
      if (s.gdb->ended()) break;
      continue;  // held: board time stands still
    }
    takeKeys();
    if (answered()) break;
    const bool due = keepPace();
    for (const auto& hook : s.sliceHooks) hook();
    if (!due || s.paused || !s.endedBy.empty()) continue;
    const Ticks slice = s.gdb ? GdbServer::kSlice : s.pty ? kPtySlice : kSlice;
    s.session->runUntil(std::min(s.until, board.now() + slice));
    if (s.pty) s.pty->pump(board.now());
    ispLines();
    showConsole();
    if (noImage() && !s.pty && !s.gdb) break;
    s.pins->flush(board.now());
    printLines(false);
  }
}

// The debuggers: their packets answered (a step runs the board from in there) and the stops
// told. False while one holds the board, or once they are done: board time stands still, and
// the wall clock's time meanwhile does not count for --realtime.
bool Run::serveDebugger() {
  State& s = *s_;
  Board& board = s.session->board();
  s.gdb->poll(s.gdbHeld ? 10 : 0, s.until);
  if (s.gdb->ended()) return false;
  const bool held = s.gdb->holdsBoard();
  if (held != s.gdbHeld) {
    s.gdbHeld = held;
    if (!held) setPace(s.pace);  // the pace counts from here
  }
  if (!held) return true;
  // Halted, the board's outputs are still shown and the host's bytes still taken.
  if (s.pty) s.pty->pump(board.now());
  showConsole();
  s.pins->flush(board.now());
  printLines(false);
  for (const auto& hook : s.sliceHooks) hook();
  return false;
}

// --uart-pty-wait: nothing runs until a program on the host has opened the serial port, so it
// misses nothing the chip sends.
void Run::waitForHost() {
  State& s = *s_;
  std::printf("lpcsim: waiting for a program to open %s\n", s.pty->path().c_str());
  std::fflush(stdout);
  while (!s.pty->hostOpen() && !gSignal) usleep(10000);
  setPace(s.pace);
}

// --isp-on-sync: the ISP's synchronisation ('?') from the host while the chip runs its image
// resets the chip into its ISP, as an adapter whose DTR drives RESET and RTS holds PIO0_1 low
// does it for lpc21isp -control. The host is held back meanwhile, and PIO0_1 let go, once the
// boot ROM has looked at it and waits in its ISP. Returns until when the host is held (0: the
// chip is in its ISP already, the '?' is for it).
Ticks Run::ispReset(Ticks now) {
  State& s = *s_;
  Board& board = s.session->board();
  Lpc810& ch = s.session->chip(s.mainChip);
  if (ch.bootState() != Lpc810::BootState::Started) return 0;
  Net& entry = board.pinNet(ch, 1);
  if (s.ispPin < 0) s.ispPin = entry.attach("usb-serial RTS");
  entry.drive(s.ispPin, Drive::low(), now);
  s.session->resetChip(s.mainChip);
  s.ispHeldUntil = now + kIspEntryHold;
  s.lines.push_back({now, "usb-serial: the host synchronises: RESET pulsed with PIO0_1 held low (ISP)"});
  return s.ispHeldUntil;
}

void Run::ispLines() {
  State& s = *s_;
  if (!s.ispHeldUntil || s.session->now() < s.ispHeldUntil) return;
  Board& board = s.session->board();
  board.pinNet(s.session->chip(s.mainChip), 1).drive(s.ispPin, Drive::off(), board.now());
  s.ispHeldUntil = 0;
}

// Keys are taken from the input as the line carries them: at most a tenth of a second ahead of
// it (a pipe that never stops would otherwise fill the memory).
void Run::takeKeys() {
  State& s = *s_;
  if (!s.keyboard) return;
  const Ticks now = s.session->now();
  if (s.terminal->sendDone() > std::max(now, s.keysAt) + millis(100)) return;
  std::string typed;
  const bool more = s.keyboard->poll(typed, 64);
  const Ticks from = std::max({now, s.keysAt, s.terminal->sendDone()});
  if (!typed.empty() && !keysFit(from, typed.size(), s.keyGap)) {
    std::fprintf(stderr, "lpcsim: keys typed now would be sent past the longest run (%s); they are dropped\n",
                 formatTime(kMaxTime).c_str());
    typed.clear();
  }
  s.typedAny |= !typed.empty();
  // Keys typed before the image is up wait for --keys-at, as --keys do.
  if (!typed.empty()) s.terminal->send(typed, std::max(now, s.keysAt), s.keyGap);
  if (!more) {
    s.keyboard.reset();
    s.inputEnded = true;
  }
}

// With --interactive the console's characters appear as they come.
void Run::showConsole() {
  State& s = *s_;
  if (!s.o.interactive) return;
  const auto& rx = s.terminal->received();
  // The terminal keeps its latest characters: any it forgot before they were shown are lost.
  s.shown = std::max(s.shown, s.terminal->forgottenCount());
  for (; s.shown < s.terminal->receivedCount(); ++s.shown) {
    s.lastShown = Terminal::shown(rx[s.shown - s.terminal->forgottenCount()]);
    std::putchar(s.lastShown);
  }
  std::fflush(stdout);
}

// Board time kept in step with the wall clock at the run's pace, or standing still while paused.
// Waits at most a tenth of a second, so that the slice hooks stay responsive; false when board
// time may not advance yet.
bool Run::keepPace() {
  State& s = *s_;
  if (s.paused) {
    usleep(10000);
    return false;
  }
  if (s.pace <= 0) return true;
  const double boardSeconds = double(s.session->now() - s.paceFrom) / double(kTicksPerSecond);
  const double ahead = boardSeconds / s.pace - (wallSeconds() - s.wallStart);
  if (ahead <= 0) return true;
  usleep(static_cast<useconds_t>(std::min(ahead, 0.1) * 1e6));
  return ahead <= 0.1;
}

// Lines in time order: those the pin log may still precede (a busy stretch's summary comes at
// its end, stamped with its start) wait for it.
void Run::printLines(bool all) {
  State& s = *s_;
  std::stable_sort(s.lines.begin(), s.lines.end(),
                   [](const Observation& a, const Observation& b) { return a.when < b.when; });
  const Ticks settled = all ? kNever : s.pins->settledBefore();
  size_t n = 0;
  for (; n < s.lines.size() && s.lines[n].when < settled; ++n) {
    std::printf("%s  %s\n", stamp(s.lines[n].when).c_str(), s.lines[n].text.c_str());
    for (const auto& f : s.subscribers) f(s.lines[n]);
  }
  s.lines.erase(s.lines.begin(), s.lines.begin() + static_cast<std::ptrdiff_t>(n));
  if (n) std::fflush(stdout);
}

// ---- report the end -----------------------------------------------------------------------

int Run::reportEnd() {
  State& s = *s_;
  int status = finishOutputs();
  if (I2cScript* you = s.session->you(); you && !you->idle())
    std::fprintf(stderr, "lpcsim: the run ended before the transfers given with --i2c were done\n");
  if (s.terminal && !s.o.interactive && !s.keys.empty() && s.terminal->sendDone() > s.session->now())
    std::fprintf(stderr, "lpcsim: the run ended before the keys given with --keys were sent (the last at %s)\n",
                 formatTime(s.terminal->sendDone()).c_str());
  if (int exited = 0; reportExit(exited)) return status == kExitOk ? exited : status;
  if (int boot = reportBoot()) return boot;
  if (int fault = reportFaults()) return fault;
  return status;
}

// An image that ended itself through semihosting: its status is the run's.
bool Run::reportExit(int& status) {
  State& s = *s_;
  const std::optional<int> exited = s.session->exitStatus();
  if (!exited) return false;
  status = *exited;
  std::printf("lpcsim: the image exited with status %d (semihosting) at %s\n", status,
              formatTime(s.session->now()).c_str());
  return true;
}

// Output files finished; one that could not be written is told and makes the status 74.
int Run::finishOutputs() {
  State& s = *s_;
  int status = kExitOk;
  auto outputFailed = [&status](const std::string& why) {
    std::fprintf(stderr, "lpcsim: %s\n", oneLine(why).c_str());
    status = kExitOutput;
  };
  if (s.vcd) {
    try {
      s.vcd->finish(s.session->now());
    } catch (const std::exception& e) {
      outputFailed("--vcd " + std::string(e.what()));
    }
  }
  if (!s.pngError.empty()) outputFailed("--lcd-png " + s.pngError);
  return status;
}

// An image that did not start: the run's end came too early, or the boot ROM kept it.
int Run::reportBoot() {
  State& s = *s_;
  if (s.pty || s.gdb) return kExitOk;
  for (size_t c = 0; c < s.session->chipCount(); ++c) {
    Lpc810& ch = s.session->chip(c);
    if (ch.bootState() == Lpc810::BootState::Started) continue;
    if (ch.imageStarted()) {
      // It ran, and a reset since sent it back into the ROM: nothing failed to start.
      if (ch.heldInReset())
        std::fprintf(stderr, "lpcsim: %sthe run ended with the chip held in reset (its RESET pin low)\n",
                     s.chipPrefix(c).c_str());
      continue;
    }
    if (ch.heldInReset()) {
      std::fprintf(stderr, "lpcsim: %s%s did not start: the chip's RESET pin was held low\n", s.chipPrefix(c).c_str(),
                   s.session->imagePath(c).c_str());
      return kExitNoStart;
    }
    if (ch.bootState() == Lpc810::BootState::InRom && gSignal) return kExitOk;  // cut short by the user
    if (ch.bootState() == Lpc810::BootState::InRom && !s.session->board().stopRequested()) {
      std::fprintf(stderr, "lpcsim: %sthe run ended at %s, while the boot ROM was still starting %s; give a longer --for\n",
                   s.chipPrefix(c).c_str(), formatTime(s.session->now()).c_str(), s.session->imagePath(c).c_str());
      return kExitNoStart;
    }
    const bool badSum = !vectorChecksumValid(s.session->flash(c));
    std::fprintf(stderr, "lpcsim: %s%s did not start: %s; the boot ROM waits in its ISP loop\n", s.chipPrefix(c).c_str(),
                 s.session->imagePath(c).c_str(),
                 badSum ? "its vector checksum (word 7) is not valid, so words 0..7 of flash do not sum to 0"
                        : "the boot ROM did not hand over");
    return kExitNoStart;
  }
  return kExitOk;
}

int Run::reportFaults() {
  State& s = *s_;
  if (!s.session->faulted()) return kExitOk;
  bool lockup = false;
  for (size_t c = 0; c < s.session->chipCount(); ++c)
    for (const Cpu::FaultReport& f : s.session->chip(c).cpu().faults()) {
      std::fprintf(stderr, "lpcsim: %s%s at %s: %s\n  pc 0x%08x  lr 0x%08x  xpsr 0x%08x\n", s.chipPrefix(c).c_str(),
                   f.lockup ? "LOCKUP" : "HardFault", formatTime(f.when).c_str(), f.reason.c_str(), f.pc, f.lr, f.xpsr);
      lockup |= f.lockup;
    }
  return lockup ? kExitLockup : kExitFault;
}

// ---- summarise ----------------------------------------------------------------------------

// One line a chip, the chip of the image the board was picked for last.
void Run::summarise() {
  State& s = *s_;
  if (gSignal)
    std::fprintf(stderr, "lpcsim: the run was interrupted by %s at %s; its outputs are complete up to then\n",
                 signalName(gSignal),
                 formatTime(s.session->now()).c_str());
  if (!s.endedBy.empty()) std::printf("lpcsim: the run ended at %s: %s\n", formatTime(s.session->now()).c_str(), s.endedBy.c_str());
  std::vector<size_t> order;
  for (size_t c = 0; c < s.session->chipCount(); ++c)
    if (c != s.mainChip) order.push_back(c);
  order.push_back(s.mainChip);
  const Ticks now = s.session->now();
  for (size_t c : order) {
    Cpu& cpu = s.session->chip(c).cpu();
    const double sleepPct = now ? 100.0 * double(cpu.sleptTicks()) / double(now) : 0.0;
    std::printf("lpcsim: %sran %s: %llu instructions, %llu core cycles, core asleep or stalled %.1f%% of the time, "
                "deepest stack %u bytes\n",
                s.chipPrefix(c, " ").c_str(), formatTime(now).c_str(),
                static_cast<unsigned long long>(cpu.instructions()), static_cast<unsigned long long>(cpu.cycles()),
                sleepPct, lpc810::stackDepth(cpu.lowestSp()));
  }
}

int runCommand(RunOptions options) {
  SignalsEndTheRun signals;
  const bool web = options.web;
  const std::string webHost = options.webHost, webPort = options.webPort;
  Run run(std::move(options));
  if (int status = run.open()) return status;
  if (int status = run.attachOutputs()) return status;
  WebPage page;
  if (web)
    if (int status = page.attach(run, webHost, webPort)) return status;
  if (int status = run.run()) return status;
  page.ended("the run ended at " + formatTime(run.session().now()));
  const int status = run.reportEnd();
  if (status == kExitOk || status == kExitOutput || run.session().exitStatus()) run.summarise();
  // Ended by a signal: the status a shell expects of a program it killed (130 for Ctrl-C).
  if (gSignal && (status == kExitOk || status == kExitOutput)) return 128 + gSignal;
  return status;
}

int interruptedBy() { return gSignal; }

}  // namespace lpcsim
