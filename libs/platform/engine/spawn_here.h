// A task whose first step runs on the calling thread, at once: for a caller that would otherwise
// wake a worker only to run a step that is short and may end the task (an isolate's op that has
// its answer at hand). For that step the calling thread stands in for one of the engine's workers
// (`Engine::current` answers the engine, and tasks the step wakes may resume on it); later steps
// run where the task's waits resume them, on the engine's workers. The step must neither block
// nor wait for the calling thread.
#pragma once

#include <memory>
#include <utility>

#include "libs/platform/engine/engine.h"

namespace orvex_engine {

namespace detail {
// Lists the task on `engine` and runs its first step here; frees it (abandoned) when the engine
// has stopped.
void start_task_here(Engine& engine, std::coroutine_handle<RootPromise> root);
// Whether this thread is one of `engine`'s workers (not a thread standing in for one during a
// step run here).
bool on_worker_of(const Engine& engine) noexcept;
}  // namespace detail

// As `spawn`, with the first step run on the calling thread before this returns.
template <class T>
JoinHandle<T> spawn_here(Engine& engine, Task<T> task) {
  auto state = std::make_shared<detail::JoinState<T>>();
  detail::start_task_here(engine, detail::rooted(state, std::move(task)));
  return JoinHandle<T>(std::move(state));
}

namespace detail {

// As `spawn_cancellable`, with the first step run on the calling thread before this returns; a
// cancel that comes during that step frees the task once the step is over.
template <class T>
std::shared_ptr<TaskLife> spawn_cancellable_here(Engine& engine, Task<T> task) {
  auto [root, life] = rooted_cancellable(std::move(task));
  start_task_here(engine, root);
  return life;
}

}  // namespace detail

}  // namespace orvex_engine
