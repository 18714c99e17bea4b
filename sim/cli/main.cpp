// lpcsim: runs LPC810 firmware images on simulated boards and shows what happens at the pins
// and on the parts, as a person on the bench would see it. Options and their help only: a run
// is the steps of cli/run.h.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "base/time.h"
#include "board/boardfile.h"
#include "board/boards.h"
#include "board/registry.h"
#include "cli/expect.h"
#include "cli/run.h"
#include "cli/scenario.h"
#include "cli/testrun.h"

using namespace lpcsim;

namespace {

const char* kAbout =
    "Runs LPC810 firmware images, unmodified, on simulated chips wired to the parts of their\n"
    "board, and prints what happens: each change of a pin with its time (fast toggling summed up\n"
    "in one line per busy stretch) and what the parts show.";

const char* kFooter =
    "Boards are TOML files: boards/<image>.toml for each image of this project (picked by the\n"
    "image's name; without one the image runs on a bare chip, and lpcsim says so), or a file of\n"
    "your own with --board FILE.toml, naming its chips and their images, parts, nets, buses and\n"
    "settings. 'lpcsim boards' lists the boards and their settings, 'lpcsim boards --kinds' the\n"
    "part kinds a board file may use.\n"
    "\n"
    "Times are simulated time from power-on, with a unit: 500ms, 3s, 181s, 2min, 40us. The\n"
    "simulated chip starts in its boot ROM, which checks the vector checksum and starts the image.\n"
    "\n"
    "Semihosting: an image may print and end the run through ARM semihosting (BKPT 0xAB:\n"
    "SYS_WRITEC, SYS_WRITE0, SYS_WRITE, SYS_CLOCK, SYS_TIME, SYS_EXIT, SYS_EXIT_EXTENDED), with or\n"
    "without a debugger; its exit status is lpcsim's (see --no-semihosting).\n"
    "\n"
    "Expectations: --expect 'lcd: 505mm' (a line of the part lcd containing 505mm; without\n"
    "'PART: ' any line), --expect-re for a regular expression, each optionally followed by\n"
    "--within 3s..4s; --fail-on TEXT; --until TEXT ends the run at that line, --for being the\n"
    "time-out. A scenario file (--scenario FILE.toml) gives a board, its settings and steps that\n"
    "act and check; 'lpcsim test' runs many, each in its own process.\n"
    "\n"
    "exit status: 0 the run ended after TIME (with expectations: every one held; with a\n"
    "scenario: every step passed); 1 an expectation or a scenario's check failed (which, when\n"
    "and the part's last lines are printed); 2 an image did not start (no valid vector\n"
    "checksum); 3 a core took a HardFault (a fault report is printed); 4 a core locked up;\n"
    "5 timed out: the --until line or a scenario's wait did not come in time;\n"
    "64 bad usage or input: an option, value, setting or time out of range, a bad board file,\n"
    "an image that cannot be read or does not fit the chip, an output file that cannot be made;\n"
    "70 an error inside lpcsim; 74 an output could not be written while running (its path and\n"
    "the reason are printed); 128+N the run was ended by signal N (130 Ctrl-C, 141 SIGPIPE, 143\n"
    "SIGTERM), its outputs finished up to then; an image that exits through semihosting: the\n"
    "status it gives. Every error is one line on standard error.\n";

// A validator for options that take a time.
CLI::Validator timeValidator() {
  // CLI11 takes an empty string from a validator as acceptance and any other text as the error.
  // runBoard() dereferences parseTime() on --for, --keys-at and --key-gap without a test, relying
  // on this check and on defaults that parse.
  return CLI::Validator(
      [](std::string& v) -> std::string {
        return whyNotTime(v);
      },
      "");
}

void listKinds() {
  for (const PartKind& k : PartRegistry::get().kinds()) {
    std::printf("%-16s %s\n", k.name.c_str(), k.what.c_str());
    // The lines under a kind print an empty string in its 16-column name field, which indents them
    // below the description.
    if (k.onBus) std::printf("%-16s   bus = BUS        the I2C bus it sits on\n", "");
    for (const TerminalSpec& t : k.terminals)
      std::printf("%-16s   %-16s %s%s\n", "", (t.name + " = PIN").c_str(), t.what.c_str(),
                  t.optional ? " (may be left out)" : "");
    for (const Param& p : k.params)
      std::printf("%-16s   %-16s %s (%s, default %s%s)\n", "", (p.name + " = ...").c_str(), p.what.c_str(),
                  p.range().c_str(), p.show(p.dflt).c_str(), p.isLive ? ", may change while running" : "");
    for (const auto& [a, what] : k.actions)
      std::printf("%-16s   %-16s %s\n", "", (a + "=NAME").c_str(), what.c_str());
  }
}

int listBoards(bool kinds) {
  if (kinds) {
    listKinds();
    return kExitOk;
  }
  int status = kExitOk;
  // A board file that fails to load is reported and the listing goes on with the next one; the
  // exit status still tells that something was wrong.
  for (const std::string& path : boardFiles()) {
    try {
      BoardFile b = BoardFile::load(path);
      std::printf("%-14s %s\n", b.name().c_str(), b.description().c_str());
      for (const BoardFile::Setting& s : b.settings())
        std::printf("%-14s   --set %s=%s  %s (%s%s)\n", "", s.name.c_str(), s.param.show(s.param.dflt).c_str(),
                    s.what.c_str(), s.param.range().c_str(), s.live ? "; also with --at" : "");
    } catch (const BoardError& e) {
      std::fprintf(stderr, "lpcsim: %s\n", oneLine(e.what()).c_str());
      status = kExitUsage;
    }
  }
  return status;
}

// The expectations of a run, in the order given; a --within belongs to the one before it.
struct ExpectOptions {
  std::vector<std::string> expect, expectRe, failOn, until, within;
  std::string scenario;
};

void addExpectOptions(CLI::App& run, ExpectOptions& e) {
  run.add_option("--expect", e.expect,
                 "a line of the run must contain TEXT; 'PART: TEXT' looks only at that part's lines, in what they "
                 "say after the name (--expect 'lcd: 505mm'); repeatable; the run ends once every one has held")
      ->type_name("TEXT");
  run.add_option("--expect-re", e.expectRe, "the same with a regular expression (ECMAScript), searched in the line")
      ->type_name("REGEX");
  run.add_option("--within", e.within,
                 "FROM..TO: the time window of the --expect, --expect-re, --fail-on or --until just before it "
                 "(3s..4s, ..4s, 3s..)")
      ->type_name("FROM..TO");
  run.add_option("--fail-on", e.failOn,
                 "the run fails at a line containing TEXT (a HardFault or a lock-up always fails it); repeatable")
      ->type_name("TEXT");
  run.add_option("--until", e.until,
                 "end the run at the first line containing TEXT ('PART: TEXT' as with --expect); --for is then the "
                 "time-out, exit status 5 when it runs out first")
      ->type_name("TEXT");
  run.add_option("--scenario", e.scenario,
                 "run the scenario file FILE.toml: its board, images, settings and steps (see 'lpcsim test'); "
                 "the run is quiet and ends when the last step is done")
      ->type_name("FILE.toml");
}

// The expectations in the order the options came. Throws BoardError for a bad one.
std::vector<Expectation> expectationsOf(CLI::App& run, const ExpectOptions& e) {
  std::vector<Expectation> out;
  std::map<std::string, size_t> used;
  for (CLI::Option* opt : run.parse_order()) {
    const std::string name = opt->get_name();
    auto take = [&](const std::vector<std::string>& from) { return from.at(used[name]++); };
    if (name == "--expect") out.emplace_back(Expectation::Kind::Expect, LineMatch::text(take(e.expect)));
    else if (name == "--expect-re") out.emplace_back(Expectation::Kind::Expect, LineMatch::regex(take(e.expectRe)));
    else if (name == "--fail-on") out.emplace_back(Expectation::Kind::FailOn, LineMatch::text(take(e.failOn)));
    else if (name == "--until") out.emplace_back(Expectation::Kind::Until, LineMatch::text(take(e.until)));
    else if (name == "--within") {
      const std::string text = take(e.within);
      if (out.empty()) throw BoardError("--within " + text + ": give it after the --expect, --fail-on or --until it limits");
      if (out.back().window().from != 0 || out.back().window().to != kNever)
        throw BoardError("--within " + text + ": " + out.back().show() + " has a window already");
      std::string why;
      auto w = Window::parse(text, why);
      if (!w) throw BoardError("--within " + text + ": " + why);
      out.back() = Expectation(out.back().kind(), out.back().match(), *w);
    }
  }
  return out;
}

std::string selfPath(const char* argv0) {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return argv0;
}

void addRunOptions(CLI::App& run, RunOptions& o) {
  run.add_option("images", o.images,
                 "the images to run (.elf): one, on the board named after it, or with --board one per chip "
                 "of the board, in the order the board file lists its chips")
      ->type_name("IMAGE.elf");
  run.add_option("--for", o.duration, "simulated time to run (default 1s)")->check(timeValidator())->type_name("TIME");
  run.add_option("--board", o.board,
                 "the board to run on: a name from 'lpcsim boards' or a board file FILE.toml (default: the "
                 "board named after the image)")
      ->type_name("NAME|FILE.toml");
  run.add_flag("--raw", o.raw,
               "program the flash exactly as the ELF has it; by default the vector checksum (word 7) is "
               "written as a programmer does, without which the boot ROM does not start the image");
  run.add_option("--vcd", o.vcd,
                 "write every pin (PIO0_0..PIO0_5, prefixed with the chip's name on boards with several chips) "
                 "to FILE as a value change dump")
      ->type_name("FILE");
  run.add_flag("--strict-registers", o.strictRegisters,
               "an access to a peripheral's address where no register is (told once per address otherwise, "
               "\"lpc810: pc 0x000001a4: read 0x40050010: no register there\") is a bus error: the core takes a "
               "HardFault and the run ends with the fault");
  run.add_flag("--quiet", o.quiet, "print no pin changes and no bus traffic, only what the parts show and the summary");
  run.add_option("--lcd-png", o.lcdPng,
                 "write the LCD's picture (every dot of its 8x2 glyphs) to FILE, a PNG, each time its screen "
                 "changes (boards with an AQM0802A)")
      ->type_name("FILE");
  run.add_option("--set", o.settings,
                 "NAME=VALUE: a setting of the board, what its parts measure or see (--set distance=850mm; "
                 "'lpcsim boards' lists them), or any part's parameter as PART.PARAMETER=VALUE; repeatable")
      ->type_name("NAME=VALUE");
  run.add_option("--at", o.at,
                 "TIME NAME=VALUE: the same while the board runs, at TIME (--at 5s distance=500mm), or an action "
                 "on a part or chip (--at 3s press=switch, --at 2s unplug=node, --at 4s plug=node, --at 3s reset=lpc810: the chip restarts from its boot ROM as after a pulse on RESET); repeatable")
      ->type_name("TIME NAME=VALUE");
  run.add_option("--i2c", o.pokes,
                 "'TIME write ADDR BYTE...' or 'TIME read ADDR COUNT': a transfer of your own on the board's I2C "
                 "bus at TIME (hex address and bytes, 7-bit address), e.g. --i2c '1500ms write 29 15' "
                 "--i2c '2s read 29 2' (repeatable; the answer is printed)")
      ->type_name("'TIME OP ADDR ...'");
  run.add_option("--keys", o.keys,
                 "keys the board's terminal sends, one after another at its own pace (9600 8N1); escapes: "
                 "\\r \\n \\t \\\\ \\xHH")
      ->type_name("TEXT");
  run.add_option("--keys-at", o.keysAt, "when the first key is sent (default 500ms, once the image is up)")
      ->check(timeValidator())->type_name("TIME");
  run.add_option("--key-gap", o.keyGap, "time from one key to the next (default: back to back)")
      ->check(timeValidator())->type_name("TIME");
  run.add_option("--gdb", o.gdbPort,
                 "serve GDB's remote protocol on 127.0.0.1:PORT (a free port when none is given; the port is "
                 "printed), one port a chip (PORT, PORT+1, ...), and run the board only while no debugger holds "
                 "it: it starts halted at the reset until gdb-multiarch IMAGE.elf -ex 'target remote :PORT' "
                 "continues it; the run ends when the debuggers detach (or after --for); goes with --realtime, "
                 "--interactive and --uart-pty")
      ->expected(0, 1)->type_name("[PORT]");
  run.add_flag("--uart-pty", o.uartPty,
               "give the chip's serial port to the host as a pseudo-terminal (its path is printed): the board's "
               "terminal, or a USB-serial adapter on PIO0_0 (RXD) and PIO0_4 (TXD), the pins of the boot ROM's "
               "ISP; runs in step with the wall clock, so tools/flash IMAGE.hex /dev/pts/N programs the chip");
  run.add_flag("--uart-pty-wait", o.uartPtyWait,
               "with --uart-pty: start the run only once a program on the host has opened the port, so it misses "
               "nothing the chip sends from its reset on");
  run.add_flag("--isp-on-sync", o.ispOnSync,
               "with --uart-pty: when the host starts the boot ROM's synchronisation ('?') while the chip runs its "
               "image, reset the chip into its ISP, as a USB-serial adapter whose DTR drives RESET and RTS holds "
               "PIO0_1 low does for lpc21isp -control (a pseudo-terminal has no such lines): tools/flash then "
               "reflashes a running chip in one command");
  run.add_flag("--realtime", o.realtime,
               "keep board time in step with the wall clock (as --interactive, --uart-pty and --web do anyway); "
               "with --gdb, time stands still while the debugger holds the chip");
  run.add_option("--web", o.webPort,
                 "serve the board as a page on http://127.0.0.1:PORT/ (a free port when none is given; the address "
                 "is printed): the chips' pins, the parts as they show, the switches, settings and remote to use, "
                 "run, pause and the pace, a logic analyzer of every pin; the board runs in real time until the page "
                 "says otherwise, and until stopped (Ctrl-C) unless --for is given")
      ->expected(0, 1)->type_name("[PORT]");
  run.add_option("--web-host", o.webHost,
                 "with --web: the address to listen on instead of 127.0.0.1 (0.0.0.0: every address of this host; "
                 "anyone who reaches it can drive the board)")
      ->type_name("ADDRESS");
  run.add_option("--gdb-chip", o.gdbChip, "with --gdb: serve only the chip of that name (boards with several chips)")
      ->type_name("NAME");
  run.add_flag("--no-semihosting", o.noSemihosting,
               "BKPT 0xAB is an ordinary breakpoint instruction (a HardFault without a debugger); by default it "
               "is ARM semihosting: the image's text is printed as 'semihost: ...' lines and its SYS_EXIT ends "
               "the run with its status");
  run.add_flag("--interactive", o.interactive,
               "run in step with the wall clock and send what is typed on the keyboard (or comes through a pipe) "
               "to the terminal; the console text appears as it comes; what is typed before --keys-at waits "
               "for it; at Ctrl-D (or the end of the input) the run goes on until the last key is answered and "
               "the console is quiet, or, with --for, until then");
}

// What was printed reached its reader (the help and usage errors go through C++ streams, the
// rest through stdio), or lpcsim says it did not and the status says so.
int checkedOutput(int status) {
  std::cout.flush();
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout;
  if (failed && interruptedBy() != SIGPIPE) {
    std::fprintf(stderr, "lpcsim: cannot write the standard output: %s\n", std::strerror(errno ? errno : EIO));
    if (status == kExitOk) status = kExitOutput;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(kAbout, "lpcsim");
  app.footer(kFooter);
  // Every error one line: what is wrong, with the option named.
  app.failure_message([](const CLI::App*, const CLI::Error& e) { return "lpcsim: " + oneLine(e.what()) + "\n"; });
  // --help shows every command with every option.
  app.set_help_flag();
  app.set_help_all_flag("-h,--help", "print this help: every command and its options");

  RunOptions ro;
  CLI::App* run = app.add_subcommand("run", "run images on a board and print what happens");
  run->set_help_all_flag();
  run->set_help_flag("-h,--help", "print the options of run");
  addRunOptions(*run, ro);
  ExpectOptions eo;
  addExpectOptions(*run, eo);
  TestOptions to;
  CLI::App* test = app.add_subcommand(
      "test",
      "run scenario files, each in its own process, several at once: one line a scenario and a closing "
      "'N passed, N failed'; exit status 0 when all passed, 1 when one failed");
  test->set_help_all_flag();
  test->set_help_flag("-h,--help", "print the options of test");
  test->add_option("scenarios", to.paths, "scenario files (.toml), or directories of them")
      ->required()->type_name("SCENARIO.toml|DIR");
  test->add_option("--jobs,-j", to.jobs, "scenarios run at once (default: one a processor)")->type_name("N");
  test->add_option("--junit", to.junit, "write a JUnit XML report to FILE, as CI systems read it")->type_name("FILE");
  test->add_option("--shard", to.shard,
                   "K/N: run only the K-th of N equal shares of the scenarios (1/2, 2/2), for a CI matrix or an "
                   "array job; without it, GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX (from 0) when set")
      ->type_name("K/N");
  bool kinds = false;
  CLI::App* boards = app.add_subcommand("boards", "list the boards and the settings each takes");
  boards->set_help_all_flag();
  boards->set_help_flag("-h,--help", "print the options of boards");
  boards->add_flag("--kinds", kinds, "list the part kinds a board file may use, with their terminals and parameters");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return checkedOutput(status == 0 ? kExitOk : kExitUsage);
  }
  ro.gdb = run->count("--gdb") > 0;
  ro.web = run->count("--web") > 0;
  int status = kExitUsage;
  try {
    if (*boards) status = listBoards(kinds);
    else if (*test) {
      to.self = selfPath(argv[0]);
      status = testCommand(to);
    } else if (*run) {
      ro.durationGiven = run->count("--for") > 0;
      std::vector<Expectation> expectations = expectationsOf(*run, eo);
      if (!eo.scenario.empty()) {
        if (!expectations.empty() || !ro.images.empty() || !ro.board.empty() || ro.durationGiven)
          status = fail("--scenario " + eo.scenario + ": the scenario names its board, images, checks and how long "
                        "it runs; give no image, --board, --for, --expect, --fail-on or --until with it");
        else
          status = runScenario(eo.scenario, ro);
      } else if (!expectations.empty()) {
        status = runWithExpectations(ro, std::move(expectations));
      } else {
        status = runCommand(ro);
      }
    }
    else std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stderr);
  } catch (const BoardError& e) {
    status = fail(e.what());
  } catch (const std::runtime_error& e) {  // a part's file that could not be written while running
    std::fprintf(stderr, "lpcsim: %s\n", oneLine(e.what()).c_str());
    status = kExitOutput;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lpcsim: internal error: %s\n", oneLine(e.what()).c_str());
    status = kExitSoftware;
  }
  return checkedOutput(status);
}
