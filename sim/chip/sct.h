// State-configurable timer (LPC81x): one unified 32-bit counter or two 16-bit counters (L and
// H), 5 match/capture registers, 6 events, 2 states, 4 inputs (CTIN_0..3), 4 outputs
// (CTOUT_0..3).
//
// Counting: each counter advances once per PRE + 1 clocks of its source: the bus clock
// (CLKMODE 0), or the input edge CKSEL names (CLKMODE 1: the bus clock with the prescaler
// advanced only by the edge; CLKMODE 2: the input clocks the block). Up counting returns to 0
// on the clock after a limit (a LIMIT event, or match 0 with AUTOLIMIT) or after the maximum;
// BIDIR counts back down from there to 0. Reaching 0 again (after a limit or wrap going up, at
// the bottom going down) reloads every match register from its MATCHREL unless NORELOAD, so a
// new period or duty written while running takes effect at the next period, whole.
//
// Events: an event may fire in the states its EVn_STATE mask allows, on the counter HEVENT
// selects, never while that counter is halted. Its match condition holds in the clock in which
// the counter, running, advances (or would advance) from the match value: the last of the
// PRE + 1 prescaled clocks of that value, once per value (a stopped counter makes none; one
// that starts or is released at a value compares it at that value's last prescaler clock).
// Limits, the wrap at the maximum and the turn at the bottom are decided in that clock too.
// Its I/O condition is a rise or fall of an input (synchronised over two bus clocks when INSYNC
// says so) or of an SCT output (one clock later), or a level. COMBMODE combines the two. All
// events that fire at one instant act together: flags, state (the highest-numbered event that
// fires on a counter sets that counter's state, loading or adding its STATEV as STATELD says;
// one with both zero leaves it), limits, halt/stop/start, captures into the registers REGMODE
// marks, output set/clear (reversed by OUTPUTDIRCTRL while counting down, RES resolving a set
// and a clear at once: its "set" and "clear" reversed with them), and the interrupt (EVFLAG &
// EVEN, CONFLAG & CONEN).
//
// HALT and STOP: while HALT is 1 STOP is 0 (a write or an event that sets HALT clears STOP); a
// single write that clears HALT and sets STOP leaves the counter stopped, waiting for a start
// event. COUNT, STATE, MATCH and OUTPUT are written only while their counter is halted; a write
// to a running one is dropped and flagged in CONFLAG (BUSERRL, BUSERRH).
//
// Nothing steps per clock: a counter is an anchor (clock count, value, prescaler phase,
// direction) from which its value at any time is computed; one event is armed for the next
// instant where anything can change (the last prescaler clock of a match value, of 0 or of the
// maximum; an input edge reaching the sampler). Level conditions are looked at whenever the timer looks at
// all: at those instants and after every register write, not at every clock.
#pragma once
#include <array>
#include <functional>
#include <vector>

#include "chip/peripheral.h"

namespace lpcsim {

class Syscon;

class Sct : public Peripheral {
 public:
  static constexpr unsigned kMatches = 5, kEvents = 6, kStates = 2, kInputs = 4, kOutputs = 4;

  Sct(ChipContext& chip, const BlockRow& row);
  void connect() override;

  // Register writes see the counters brought up to the time of the access, and the timer
  // looks again at its conditions afterwards.
  bool write(uint32_t offset, unsigned size, uint32_t value) override;

  // Levels of the SCT outputs (the OUTPUT register).
  uint32_t outputs() const { return output_->value(); }

  // For a fast path that runs a loop through the timer in closed form (chip/acmploop.h): the
  // rises and falls of one input fire events that set and clear one output and may start and
  // stop one counter, and do nothing else.
  struct Loop {
    uint32_t riseEvents = 0, fallEvents = 0;  // the events the input's rises and falls fire
    bool riseLevel = true;       // the output's level after a rise of the input
    bool inputLevel = false;     // the input as the sampler saw it last
    int counter = -1;            // the counter the events start and stop, or -1
    bool runsWhenHigh = false;   // ... running while the output is high
    uint32_t value = 0, phase = 0, prescale = 1;  // its value and prescaler count now
    uint32_t bound = 0;          // it compares or turns at no value from `value` to below this
    uint64_t delay = 0;          // bus clocks from a change on the input's pin to the events
    Ticks horizon = kNever;      // the timer's next instant of its own (the other counter's)
    bool soon = false;           // (no loop now) the counter stands at a value it acts at
  };
  // Whether input `input` and output `output` make such a loop now (on the bus clock, nothing
  // queued, the output at the level the input's last edge gave it).
  bool loop(unsigned input, unsigned output, Loop& l);
  // Told after every step the timer takes while the board runs fast paths: the one input whose
  // edge the step acted on (-1: several or none) and the outputs it changed.
  using StepWatch = std::function<void(Ticks when, int input, uint32_t changed)>;
  void onStep(StepWatch f) { stepWatch_ = std::move(f); }
  const Event& stepEvent() const { return *step_; }
  // Nothing steps until landLoop().
  void holdSteps();
  // The loop ran in closed form up to `t` (the output's last change): its counter counted
  // `clocks` bus clocks more and is left running as the output at `level` says; the events
  // fired.
  void landLoop(Ticks t, const Loop& l, uint64_t clocks, bool level);

 private:
  struct Counter {
    uint64_t anchor = 0;   // clock count at which `value` was established
    uint32_t phase = 0;    // prescaler count at the anchor
    uint32_t value = 0;    // value at the anchor
    uint32_t next = 1;     // value after the first tick from the anchor
    int dir = 1;           // direction of the ticks after that
    bool reload = false;   // the first tick reloads the match registers
    bool running = false;  // counting at the anchor (not halted, not stopped, clocked)
    bool edge = false;     // the anchor counts clock edges of an input, not bus cycles
    bool compared = false;  // the value's last prescaler clock has been looked at (matches, limits)
    Ticks arrival = kNever;  // the next last clock of a value at which anything can follow
  };
  // What an event's set-up registers say, decoded when they are written (CONFIG, REGMODE,
  // MATCHREL, EVn_CTRL, EVn_STATE change only by register writes); the conditions themselves
  // are looked at live.
  struct EventSetup {
    uint8_t counter = 0;       // 0: L (or the unified counter), 1: H
    uint8_t states = 0;        // EVn_STATE
    uint8_t match = 0xFF;      // match register compared (in match mode), or 0xFF
    uint8_t signal = 0xFF;     // 0..3 inputs, 4..7 outputs, or 0xFF
    uint8_t iocond = 0;
    uint8_t comb = 0;
  };
  struct PendingEdge {
    Ticks when;
    uint8_t signal;  // 0..3 inputs, 4..7 outputs
    bool level;
  };

  void onReset() override;
  static bool writesSetup(uint32_t offset);
  void decodeSetup();
  bool unified() const { return config_->bit(0); }
  unsigned clockMode() const { return (config_->value() >> 1) & 3u; }
  bool edgeClocked() const { return clockMode() == 1 || clockMode() == 2; }
  Register& ctrl(unsigned c) { return c ? *ctrlH_ : *ctrlL_; }
  const Register& ctrl(unsigned c) const { return c ? *ctrlH_ : *ctrlL_; }
  uint32_t prescale(unsigned c) const { return ((ctrl(c).value() >> 5) & 0xFFu) + 1; }
  uint32_t maxValue() const { return unified() ? 0xFFFFFFFFu : 0xFFFFu; }
  bool shouldRun(unsigned c);
  uint64_t clockCount(Ticks t, bool edge) const;
  uint32_t valueAfter(const Counter& k, uint64_t ticks) const;
  uint32_t countNow(unsigned c);
  bool matchMode(unsigned c, unsigned r) const;
  uint32_t matchValue(unsigned c, unsigned r) const { return matchValues_[c][r]; }
  void cacheMatches();
  void reloadMatches(unsigned c);

  // Brings counter `c` to clock count `clk`; returns whether it ticked.
  bool sync(unsigned c, uint64_t clk);
  void syncAll(Ticks t);
  // The counters (brought up to now) in the last prescaler clock of their value and not yet
  // looked at there: their matches compare now. Marks them looked at.
  unsigned dueNow();
  // Settles what the counter does at its next tick after an evaluation.
  void settle(unsigned c, bool limit, bool arrived);
  // Re-reads whether the counters run, and evaluates the events with the counters that are due.
  void refresh(Ticks t, uint32_t rises = 0, uint32_t falls = 0);
  void evaluate(Ticks t, unsigned dueMask, uint32_t rises, uint32_t falls);
  void applyOutputs(Ticks t, uint32_t fired);
  void rearm();
  Ticks arrivalTime(unsigned c);
  void step(Ticks t);
  void inputChanged(unsigned n, Ticks when, bool level);
  void queueEdge(const PendingEdge& e);
  void driveOutputs(Ticks t);
  void updateIrq(Ticks t);
  // COUNT, STATE, MATCH and OUTPUT take writes only while their counter is halted; otherwise
  // the write is dropped and CONFLAG's BUSERRL/BUSERRH says so.
  bool halted(unsigned half);
  void refuse(Register& r, const Register::Write& w, unsigned half);
  void writeCount(unsigned half, uint32_t v);
  void writeCtrl(unsigned c, const Register::Write& w);

  Register* config_;
  Register* ctrlL_;
  Register* ctrlH_;
  Register* limit_[2];
  Register* halt_[2];
  Register* stop_[2];
  Register* start_[2];
  Register* count_[2];
  Register* state_[2];
  Register* regmode_[2];
  Register* output_;
  Register* outDir_;
  Register* res_;
  Register* even_;
  Register* evflag_;
  Register* conen_;
  Register* conflag_;
  Register* match_[kMatches][2];
  Register* matchrel_[kMatches][2];
  Register* evState_[kEvents];
  Register* evCtrl_[kEvents];
  Register* outSet_[kOutputs];
  Register* outClr_[kOutputs];
  Event* step_;

  std::array<EventSetup, kEvents> setup_{};
  uint32_t captureEvents_ = 0;   // events that capture into some register
  uint32_t stateEvents_ = 0;     // events that load or add to the state
  uint32_t watchedOutputs_ = 0;  // outputs whose edges some event waits for
  std::array<uint32_t, 2> matchRegs_{};  // match-mode registers of each counter
  uint32_t inState_[2][kStates] = {};    // events of each counter allowed in each state
  // The events a match alone fires, by counter and match register; the events whose I/O
  // condition counts, looked at one by one.
  uint32_t matchEvents_[2][kMatches] = {};
  // matchValue() of each counter and register, kept as the MATCH registers change (writes,
  // reloads, captures, resets).
  uint32_t matchValues_[2][kMatches] = {};
  uint32_t ioEvents_ = 0;
  uint32_t controlEvents_ = 0;           // events in some LIMIT, HALT, STOP or START
  std::array<uint32_t, kEvents> evOutputs_{};  // outputs each event sets or clears
  std::array<Counter, 2> ctr_{};
  uint64_t edgeTicks_ = 0;       // qualified clock edges seen (CLKMODE 1 and 2)
  uint32_t inSync_ = 0;          // input levels as the sampler last saw them
  uint32_t drivenOutputs_ = ~0u;
  std::vector<PendingEdge> pending_;  // in time order; a few at most, kept without reallocating
  bool gated_ = false;
  bool irq_ = false;
  uint32_t stepChanged_ = 0;  // outputs the step in progress changed
  StepWatch stepWatch_;
  Syscon* syscon_ = nullptr;
};

}  // namespace lpcsim
