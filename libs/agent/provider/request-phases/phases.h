// The phases of one model request, recorded by whoever runs deep inside the request (a provider
// adapter notes "auth", "send", "headers") into the record its caller installed for the running
// task, with no parameter passed through the layers in between. Without an installed record a
// mark is dropped.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/engine/locals.h"
#include "libs/platform/engine/task.h"

namespace orvex_request_phases {

using Instant = std::chrono::steady_clock::time_point;

// Extra facts of a phase, in the order given. Keys are string literals.
using Attributes = std::vector<std::pair<std::string_view, std::string>>;

// One finished phase. `name` is a string literal.
struct Phase {
  std::string_view name;
  Instant started;
  Instant finished;
  Attributes attributes;

  bool operator==(const Phase&) const = default;
};

class Phases;
void mark(std::string_view name, Instant started, Attributes attributes);

// A shared handle to one list of phases in marking order; copies share the list, which lives as
// long as any handle. Several tasks may mark into one list; the lock is held only to append or
// to copy.
class Phases {
 public:
  Phases() : state_(std::make_shared<State>()) {}

  // A copy of the phases recorded so far; the list keeps them.
  std::vector<Phase> taken() const;

 private:
  friend void mark(std::string_view name, Instant started, Attributes attributes);

  struct State {
    std::mutex mu;
    std::vector<Phase> list;
  };
  void append(Phase phase) const;

  std::shared_ptr<State> state_;
};

// The task-local slot holding the running task's phases.
const orvex_engine::TaskLocal<Phases>& current();

// Records one phase that began at `started` and ends now, into the running task's phases; with
// none installed (outside any `scope`, or in a task spawned from inside one) it records nothing.
void mark(std::string_view name, Instant started, Attributes attributes = {});

// Runs `inner` to completion with the running task's phases set to `phases`; an inner scope
// overrides it for its own duration, and the earlier value comes back when `inner` ends.
template <class T>
orvex_engine::Task<T> scope(Phases phases, orvex_engine::Task<T> inner) {
  return orvex_engine::with_local(current(), std::make_shared<const Phases>(std::move(phases)), std::move(inner));
}

}  // namespace orvex_request_phases
