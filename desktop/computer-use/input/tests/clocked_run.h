// Runs a task of real input on an engine while its waits pass on a manual clock: whenever the task
// sleeps on the clock, the clock moves one millisecond, so every pause ends exactly when it is due
// and the recording poster's stamps show the pauses as written.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"

namespace orvex_computer_use::input::testing_support {

template <class T>
orvex_engine::Task<T> noting_end(orvex_engine::Task<T> task, std::atomic<bool>* done) {
  T value = co_await std::move(task);
  done->store(true);
  co_return value;
}

inline orvex_engine::Task<bool> noting_end_void(orvex_engine::Task<void> task, std::atomic<bool>* done) {
  co_await std::move(task);
  done->store(true);
  co_return true;
}

// Moves the clock while the task sleeps on it, until the task ends (20 s of real time at most).
// Once `still` is set the clock stays where it is: a test that wants what follows an event to
// happen at the event's moment sets it from the event, however late the engine gets to run on.
inline bool drive(orvex_clock::ManualClock& clock, const std::atomic<bool>& done,
                  const std::atomic<bool>* still = nullptr) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done.load()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    if (clock.alarms() > 0 && (still == nullptr || !still->load())) {
      clock.advance(std::chrono::milliseconds(1));
    } else {
      std::this_thread::yield();
    }
  }
  return true;
}

template <class T>
T run_clocked(orvex_engine::Engine& engine, orvex_clock::ManualClock& clock, orvex_engine::Task<T> task,
              const std::atomic<bool>* still = nullptr) {
  std::atomic<bool> done{false};
  auto handle = orvex_engine::spawn(engine, noting_end(std::move(task), &done));
  EXPECT_TRUE(drive(clock, done, still)) << "the task did not end";
  if (!done.load()) clock.advance(std::chrono::hours(1));
  return handle.get();
}

inline void run_clocked(orvex_engine::Engine& engine, orvex_clock::ManualClock& clock, orvex_engine::Task<void> task) {
  std::atomic<bool> done{false};
  auto handle = orvex_engine::spawn(engine, noting_end_void(std::move(task), &done));
  EXPECT_TRUE(drive(clock, done)) << "the task did not end";
  if (!done.load()) clock.advance(std::chrono::hours(1));
  handle.get();
}

}  // namespace orvex_computer_use::input::testing_support
