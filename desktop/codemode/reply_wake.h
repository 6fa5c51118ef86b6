// Reply wakes: how an arriving reply cuts a script's sleep short. A script that sleeps a second
// or more while it acts for a task waits on that task's wake signal beside its timer; the inbox,
// through the desktop, wakes the task's signal when a reply for the task arrives.
//
// One process-wide registry maps a key (the task id) to a shared wake signal. A signal keeps one
// pending wake while nobody waits on it, so a reply that arrives between two sleeps ends the next
// one at once.
//
// The registry does not grow with the life of the process: each run that takes a key's signal is
// noted on that key, and when the run ends (`release_run`, called as the run is settled) its
// notes go; a key no run holds any longer is forgotten with its pending wake. Wakes for keys that
// no run has taken yet are kept too, so that a reply that comes before the first sleep is not
// lost, but only the newest `kUnclaimedLimit` of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/engine/task.h"

namespace orvex_codemode_host::codemode::reply_wake {

class WakeSignal {
 public:
  // Wakes the longest-waiting waiter, or leaves one pending wake when nobody waits (a second wake
  // while one is pending changes nothing). Never blocks; any thread.
  void notify();

  // From an engine task: waits until the signal is woken or `clock` reaches `deadline` (none:
  // no deadline). True when woken, also by a wake that was pending.
  orvex_engine::Task<bool> wait_until(const orvex_clock::Clock& clock, std::optional<orvex_clock::SteadyTime> deadline);

  // Whether a wake is pending.
  bool pending() const;

 private:
  mutable std::mutex mu_;
  bool pending_ = false;
  std::uint64_t next_waiter_ = 0;
  std::deque<std::pair<std::uint64_t, orvex_engine::OneShotSender<bool>>> waiters_;
};

class Registry {
 public:
  // The most wakes kept for keys no run has taken.
  static constexpr std::size_t kUnclaimedLimit = 256;

  // The key's signal, made when absent; `run_id` is noted as holding it until `release_run`.
  std::shared_ptr<WakeSignal> notify_of(std::string_view key, std::string_view run_id);
  // Wakes the key's signal (see `WakeSignal::notify`), making it when absent.
  void wake_task(std::string_view key);
  // The run ended: its notes go, and every key it held that no other run holds is forgotten.
  void release_run(std::string_view run_id);

  // How many keys are kept; for diagnostics.
  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<WakeSignal> signal = std::make_shared<WakeSignal>();
    std::vector<std::string> runs;  // the runs holding it; none for a wake nobody took yet
    std::uint64_t made = 0;         // creation order, to drop the oldest unclaimed first
  };
  using Entries = std::map<std::string, Entry, std::less<>>;

  Entries::iterator find_or_make(std::string_view key);  // under mu_

  mutable std::mutex mu_;
  Entries entries_;
  std::uint64_t made_ = 0;
};

// The process's registry, made on first use.
Registry& registry();

// `registry().notify_of`, `wake_task` and `release_run`.
std::shared_ptr<WakeSignal> notify_of(std::string_view key, std::string_view run_id);
void wake_task(std::string_view key);
void release_run(std::string_view run_id);

}  // namespace orvex_codemode_host::codemode::reply_wake
