// A session on one board: the board built from its file, each chip programmed with its image
// as a programmer does it (the vector checksum written into word 7 unless raw), then powered on
// and run. Changes come at their times (settings, actions such as pressing a button or
// unplugging a device), transfers of one's own go on the bus as a part of their own, and
// everything a person would notice reaches one observer. The command line, the image tests and
// the benchmarks all run boards through it.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/boardfile.h"
#include "board/elf.h"
#include "chip/lpc810.h"
#include "chip/semihost.h"

namespace lpcsim {

class I2cBus;
class I2cScript;
struct I2cTransfer;

class Session {
 public:
  struct Options {
    // Image files for the chips, in the board's chip order; an empty or missing entry keeps
    // the board file's image.
    std::vector<std::string> images;
    // Where an image named in a board file is found (`image = "cyclenode"` is
    // <firmwareDir>/cyclenode/cyclenode.elf); empty: the firmware directory of this build.
    std::string firmwareDir;
    bool raw = false;                   // flash exactly as the ELF has it, no vector checksum
    std::vector<std::string> settings;  // NAME=VALUE before the run (--set)
    // BKPT 0xAB served as ARM semihosting (chip/semihost.h); off, it is an ordinary BKPT (a
    // HardFault without a debugger).
    bool semihosting = true;
    // An access to a peripheral's offset with no register is a bus error (the core takes a
    // HardFault), not only told (--strict-registers).
    bool strictRegisters = false;
  };

  // Builds and programs everything; throws BoardError (a bad setting, an image that cannot be
  // read) with the reason.
  explicit Session(BoardFile file, const Options& options);
  explicit Session(BoardFile file) : Session(std::move(file), Options{}) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const BoardFile& file() const { return file_; }
  Board& board() { return *board_; }
  size_t chipCount() const { return images_.size(); }
  Lpc810& chip(size_t i = 0) { return board_->chip(i); }
  Lpc810& chip(const std::string& name);
  const ElfImage& elf(size_t i = 0) const { return images_.at(i).elf; }
  const std::string& imagePath(size_t i = 0) const { return images_.at(i).path; }
  // The files the board reads or keeps besides the images: its board file and every file a
  // part was given (an EEPROM's contents), as given.
  std::vector<std::string> files() const;
  // What was programmed into chip `i`'s flash.
  const std::vector<uint8_t>& flash(size_t i = 0) const { return images_.at(i).flash; }

  // The part called `name`, of type P; throws std::runtime_error if there is none.
  template <class P>
  P& part(const std::string& name) {
    for (const auto& p : board_->parts())
      if (p->name() == name)
        if (auto* typed = dynamic_cast<P*>(p.get())) return *typed;
    throw std::runtime_error("no part " + name + " of that type on board " + file_.name());
  }
  // The bus called `name` (the first bus when empty); nullptr when there is none.
  I2cBus* bus(const std::string& name = "");

  // Power-on reset of every chip; the board file's events and those given with at() are armed.
  void powerOn();
  bool poweredOn() const { return powered_; }

  // "distance=500mm", "press=switch", "unplug=node", "sonar.distance=2m" at board time `when`
  // (before powerOn too). Throws BoardError when the board has no such setting or action, the
  // value is out of range, or the parameter cannot change while the board runs.
  void at(Ticks when, const std::string& assignment);
  // The same, now.
  void set(const std::string& assignment) { at(board_->now(), assignment); }

  // A transfer of one's own at `when` on a bus (the first when `bus` is empty), made by a part
  // called "you"; throws BoardError when there is no such bus.
  I2cScript& transfer(Ticks when, const I2cTransfer& t, const std::string& bus = "");
  // The part that makes them, once there is one.
  I2cScript* you() const { return you_; }

  void runUntil(Ticks t) { board_->runUntil(t); }
  void runFor(Ticks d) { board_->runFor(d); }
  Ticks now() const { return board_->now(); }

  // Everything a person watching would notice, with its time: each part's news ("led: lit"),
  // each bus transaction as one line ("i2c: S 24+R A 00 A 07 N P", with `busTraffic`), and the
  // changes made ("set distance=500mm"). For the parts on the board now and those added by
  // transfer() later.
  // A bus tells its transactions as I2cTransactions groups them.
  using Sink = std::function<void(Ticks when, const std::string& text)>;
  void observe(Sink sink, bool busTraffic = true);

  // Resets chip `i` as a low pulse on its RESET pin does: the core starts again in the boot
  // ROM, the peripherals are at their reset values, the flash and the parts keep what they
  // hold. Told as "reset CHIP". The action `reset=CHIP` does the same at its time.
  void resetChip(size_t i);

  // A program that ended through semihosting (SYS_EXIT): its status, and the run stops. Told
  // as "semihost: exit STATUS"; its text as "semihost: LINE".
  std::optional<int> exitStatus() const { return exitStatus_; }
  // Once a chip's program has exited, `f` is told (a debugger reports it to gdb).
  void onExit(std::function<void(size_t chip, int status)> f) { exitHook_ = std::move(f); }

  // A core took a HardFault or locked up: the run stops; `f` is told too.
  void onFault(std::function<void(size_t chip, const Cpu::FaultReport&)> f) { faultHook_ = std::move(f); }
  bool faulted() const { return faulted_; }

 private:
  struct Image {
    std::string path;
    ElfImage elf;
    std::vector<uint8_t> flash;
  };
  struct Placed;
  class Builder;
  void build();
  void program(const Options& o);
  void arm(Ticks when, const Assignment& a);
  void checkTogether(const Assignment& a) const;
  void apply(const Assignment& a, Ticks when);
  void unplugChip(size_t chip, bool unplug, Ticks when);
  void serveSemihosting(size_t chip);
  void tellChange(Ticks when, const std::string& text);

  BoardFile file_;
  std::unique_ptr<Board> board_;
  std::vector<Image> images_;
  std::vector<Placed> placed_;  // one per part entry of the file
  std::vector<std::pair<Ticks, Assignment>> pending_;  // armed at powerOn
  std::vector<std::unique_ptr<Event>> events_;
  std::vector<std::vector<Net*>> unplugged_;  // per chip: its nets while unplugged
  I2cScript* you_ = nullptr;
  Sink sink_;
  bool busTraffic_ = true;
  bool powered_ = false;
  bool faulted_ = false;
  std::function<void(size_t, const Cpu::FaultReport&)> faultHook_;
  std::vector<std::unique_ptr<Semihosting>> semihosts_;  // one per chip, when served
  std::optional<int> exitStatus_;
  std::function<void(size_t, int)> exitHook_;
  int64_t hostEpoch_ = 0;
};

}  // namespace lpcsim
