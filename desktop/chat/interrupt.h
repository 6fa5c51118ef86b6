// The turn interrupt: the one shared object through which a stop of the person reaches every
// running turn, and the count of turns that run.
//
// A turn notes the epoch when it starts (`now`) and holds a `Running` guard for its life; a stop
// moves the epoch on and wakes everything waiting in `stopped`. A turn that starts after a stop
// reads the new epoch and is not touched by it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "libs/platform/engine/notify.h"
#include "libs/platform/engine/task.h"

namespace orvex_chat::chat::interrupt {

class Interrupt;

// Holds one count of the interrupt's running turns and gives it back when destroyed (or
// released), also when the turn ends by a failure.
class Running {
 public:
  Running(Running&& other) noexcept = default;
  Running& operator=(Running&& other) noexcept;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() { release(); }

  // Gives the count back now; later calls do nothing.
  void release() noexcept;

 private:
  friend class Interrupt;
  struct State;
  explicit Running(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class Interrupt {
 public:
  Interrupt();  // a new notifier, epoch 0, no turn running
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;

  // The current stop generation.
  std::uint64_t now() const noexcept;
  // Moves the epoch on by one, wakes every waiter and answers the new epoch.
  std::uint64_t stop() const noexcept;
  // Whether a stop came since `seen` was read.
  bool is_stopped(std::uint64_t seen) const noexcept;
  // Whether any turn holds a guard.
  bool is_running() const noexcept;
  // Completes once a stop came since `seen` was read. Keeps what it waits on alive, so the
  // interrupt may go while it waits; it may be cancelled at its wait.
  orvex_engine::Task<void> stopped(std::uint64_t seen) const;

  // A guard counting one more running turn.
  Running running() const noexcept;
  // A guard only when no turn runs: claims the count from zero in one compare-and-exchange, so of
  // several claims at once at most one gets a guard.
  std::optional<Running> claim() const noexcept;

 private:
  static orvex_engine::Task<void> wait_for_stop(std::shared_ptr<Running::State> state, std::uint64_t seen);

  std::shared_ptr<Running::State> state_;
};

}  // namespace orvex_chat::chat::interrupt
