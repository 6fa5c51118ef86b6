// The stream of one task step as the model writes it. A step is meant to hold one `<run>` block
// (and at most a report after it); the model may go on past it. The step stream watches the text
// as it arrives, tells the agent as soon as the first run block has closed, and decides when the
// rest of the step is not worth waiting for, so that the agent can cut the model call short:
//
// - at once, when after the first "</run>" there is a "</report>", a "<result" or another "<run";
// - 1 s after the first run block closed, when nothing of a report has begun after it by then;
// - 10 s after the first run block closed, in any case.
//
// One stream serves an agent for all its steps; `reset` starts the next one. Flags and text belong
// to the current step: timers and waits of an older step (generation) never touch it.
//
// The model's stream callback pushes, the agent waits and reads, the timers run as tasks of their
// own; all of them meet under the one mutex. Notices are signalled after the mutex is released,
// and waiters register for a notice before they look at the state, so no signal is lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/notify.h"
#include "libs/platform/engine/task.h"

namespace orvex_chat_lanes::lanes::step_stream {

// How far a step's text has got (ASCII letter case ignored):
// 0: no "</run>" yet;
// 1: the first run block has closed, and nothing of the levels 2 and 3 follows it;
// 2: after the first "</run>" a "<report" has begun;
// 3: after the first "</run>" there is a "</report>", a "<result" or another "<run".
std::uint8_t enough(std::string_view text);

// The level of a text that only grows, worked out as it grows: each call looks only at what was
// added since the last one (and the few bytes before it that a tag may have begun in), so a text
// streamed in small chunks costs its length, not its length times the number of chunks.
class Level {
 public:
  // The level of `text`, which holds the text of the last call at its start.
  std::uint8_t of(std::string_view text);

 private:
  std::size_t seen_ = 0;                               // bytes looked at so far
  std::size_t rest_ = std::string_view::npos;          // where the text after the first "</run>" begins
  std::uint8_t level_ = 0;
};

struct State {
  std::optional<std::uint64_t> first_output{};  // ms from the step's start to its first text
  std::string text{};                           // everything pushed since the step's start
  Level level{};                                // the level of `text`, kept up as it grows
  std::optional<orvex_clock::SteadyTime> started{};
  std::uint64_t generation = 0;  // the step's number; every reset counts it up
  bool run_closed = false;       // the step's first run block has closed
  bool stopped = false;          // the step's stream is to be stopped
};

// What a timer checks of the step's text before it stops the step.
using Test = std::function<bool(std::string_view text)>;

class StepStream : public std::enable_shared_from_this<StepStream> {
  struct Private {};

 public:
  // A stream timed by `clock`, whose timers run as tasks of `engine` (which must outlive them).
  static std::shared_ptr<StepStream> make(std::shared_ptr<const orvex_clock::Clock> clock,
                                          orvex_engine::Engine& engine);
  StepStream(Private, std::shared_ptr<const orvex_clock::Clock> clock, orvex_engine::Engine& engine);
  StepStream(const StepStream&) = delete;
  StepStream& operator=(const StepStream&) = delete;

  // Starts a new step: empty text, no flags, started now. Answers the step's generation.
  std::uint64_t reset();

  // Takes a streamed chunk of the current step. The first run block closing wakes the run-closed
  // waiters and sets the 1 s and 10 s timers; level 3 stops the step at once. A chunk pushed
  // after the step was stopped is still kept; nothing is signalled twice.
  void push(std::string_view chunk);

  // A copy of the current step's text.
  std::string text() const;
  // How long the current step waited for its first text, once it has some.
  std::optional<std::uint64_t> first_output() const;

  // Stops the step when it is still `generation`, not yet stopped, and `test` holds for its text.
  void stop_if(std::uint64_t generation, const Test& test);
  // A detached task that waits `ms` milliseconds on the clock and then calls `stop_if`. It holds
  // the stream while it waits.
  void after(std::uint64_t ms, std::uint64_t generation, Test test);

  // Completes once step `generation`'s first run block has closed; never for another step's.
  orvex_engine::Task<void> run_closed(std::uint64_t generation);
  // Completes once step `generation` is stopped; never for another step's.
  orvex_engine::Task<void> stopped(std::uint64_t generation);

 private:
  // Stops `generation` when the condition holds; true when it was stopped here.
  bool stop_locked(std::uint64_t generation, const Test& test);
  // The waiting task holds the stream while it waits.
  static orvex_engine::Task<void> wait_for(std::shared_ptr<StepStream> self, orvex_engine::Notify StepStream::*notice,
                                           bool State::*flag, std::uint64_t generation);
  static orvex_engine::Task<void> sleep_then_stop(std::shared_ptr<StepStream> self, orvex_clock::SteadyTime at,
                                                  std::uint64_t generation, Test test);

  const std::shared_ptr<const orvex_clock::Clock> clock_;
  orvex_engine::Engine& engine_;
  orvex_engine::Notify run_closed_notice_;
  orvex_engine::Notify stopped_notice_;
  mutable std::mutex mu_;
  State state_;
};

}  // namespace orvex_chat_lanes::lanes::step_stream
