// One run of a board, as `lpcsim run` makes it, in named steps: open the board and its Session,
// attach the outputs, run, report how the run ended, summarise. Whatever drives a run (the
// command line, a scenario, the web page) goes through these steps and watches the one stream
// of lines they print; none of them has a run loop of its own.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/time.h"

namespace lpcsim {

class Session;

// Exit statuses of lpcsim, as its --help tells them.
constexpr int kExitOk = 0;
constexpr int kExitExpectation = 1;  // an expectation or a scenario's check failed
constexpr int kExitNoStart = 2;
constexpr int kExitFault = 3;
constexpr int kExitLockup = 4;
constexpr int kExitTimeout = 5;  // what --until or a scenario's wait looked for did not come in time
constexpr int kExitUsage = 64;
constexpr int kExitSoftware = 70;
constexpr int kExitOutput = 74;

// The options of `lpcsim run` as data.
struct RunOptions {
  std::vector<std::string> images;
  std::string board, vcd, lcdPng, keys, duration = "1s", keysAt = "500ms", keyGap = "0s";
  bool durationGiven = false;  // --for was given (else the run's end may come from elsewhere)
  bool raw = false, quiet = false, interactive = false;
  bool noSemihosting = false;  // BKPT 0xAB an ordinary BKPT
  bool strictRegisters = false;  // an access to no register is a HardFault
  std::vector<std::string> settings, pokes;
  std::vector<std::pair<std::string, std::string>> at;
  bool uartPty = false;
  bool uartPtyWait = false;  // the run starts once a program has opened the pty
  bool ispOnSync = false;    // the host's '?' resets a running chip into its ISP
  bool realtime = false;     // board time in step with the wall clock
  bool gdb = false;  // --gdb given (its port in gdbPort, empty for a free one)
  std::string gdbPort, gdbChip;
  bool web = false;  // --web given (its port in webPort, empty for a free one)
  std::string webPort, webHost = "127.0.0.1";
};

// One line of the run's account, as it is printed: its time and its text ("led: lit",
// "PIO0_2: high", "i2c: S 24+W A 02 A P", "set distance=500mm").
struct Observation {
  Ticks when;
  std::string text;
};

class Run {
 public:
  explicit Run(RunOptions options);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The steps, in this order. Each returns an exit status; a status other than kExitOk ends
  // the run there (its error is printed, one line on standard error).
  int open();           // the board file, the Session, --set, --at, --i2c; checks against the end
  int attachOutputs();  // pin log, VCD, LCD pictures, serial port, keys, debugger
  int run();            // power on, run to the end or until ended
  int reportEnd();      // outputs finished; what did not happen; boot state and faults
  void summarise();     // one line a chip

  // For what drives the run. The Session exists once open() has succeeded.
  Session& session();
  // Every line, in time order, as it is printed (also with --quiet's fewer lines).
  void subscribe(std::function<void(const Observation&)> f);
  // The parts', the bus's and the changes' lines as they are made, during a slice, each at its
  // own time (the pin log's lines come only through subscribe()). For what acts on a line at
  // its very time, as a scenario's step after a wait; on a board of several chips, lines of
  // different chips may come up to a quantum of board time out of order.
  void onLine(std::function<void(const Observation&)> f);
  // Called between slices of board time (at most 10 ms of it), in the run's thread.
  void everySlice(std::function<void()> f);
  // Ends the run at the next slice; `why` is told in the summary.
  void end(const std::string& why);
  // The pace of board time against the wall clock: 0 as fast as it goes, 1 real time, 10 ten
  // times faster. Runs with a keyboard or a serial port keep to 1 unless told otherwise.
  void setPace(double factor);
  // While paused, board time stands still (the slice hooks are still called).
  void pause(bool paused);

 private:
  struct State;
  int pickBoard(std::string& file);
  int makeSession(const std::string& file);
  int scheduleInput();
  int checkTerminalAndDebugger();
  void warnProtection();
  int checkOutputPaths();
  void announce();
  std::string describeImages() const;
  int attachLcd();
  int attachPty();
  int attachDebugger();
  void loop();
  bool serveDebugger();
  void waitForHost();
  void ispLines();
  Ticks ispReset(Ticks now);
  void takeKeys();
  void showConsole();
  bool keepPace();
  void printLines(bool all);
  int finishOutputs();
  int reportBoot();
  int reportFaults();
  bool reportExit(int& status);
  std::unique_ptr<State> s_;
};

// `lpcsim run`: the steps, one after the other. SIGINT, SIGTERM, SIGHUP and SIGPIPE end the run
// as its end would (outputs finished, the summary saying so), with 128 + the signal's number.
int runCommand(RunOptions options);
// The signal that ended the run, or 0.
int interruptedBy();

// The one-line error of lpcsim, on standard error; returns kExitUsage.
int fail(const std::string& what);

}  // namespace lpcsim
