// The file watcher of linked packages: one thread ("wm-app-watch") polls every linked source
// folder each 600 ms and asks for a staged reload ("source changed") once a folder's newest change
// time has moved and then stayed put for one whole interval, so a burst of saves reloads once,
// after the last. At most one watcher reload of a package runs at a time (`DevState`'s watch set);
// a package released meanwhile is offered again at the following ticks.
//
// The walk reads file times only, to a depth of 8 folders below the source folder, and passes
// over folders named ".git", "dist", "target" and "node_modules".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/apps/env.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"

namespace orvex_apps::dev {

// A change time: milliseconds since the Unix epoch.
using ChangeTime = unsigned __int128;

namespace newest_change {
// Raises `newest` to the newest change time of a file under `folder` (`depth` is the folder's own).
void walk(const std::filesystem::path& folder, ChangeTime& newest, int depth);
}  // namespace newest_change

// Which packages are due for a reload: a time that moved marks its package pending, and the next
// tick that sees the same time again releases it. Owned by one thread.
class WatchTracker {
 public:
  // The ids released by this tick, in the order of `seen`.
  std::vector<std::string> tick(const std::vector<std::pair<std::string, ChangeTime>>& seen);
  // Offers the id again at the next tick (its release came while its last reload still ran).
  void offer_again(const std::string& id);

 private:
  std::map<std::string, ChangeTime> last_;
  std::map<std::string, ChangeTime> pending_;
};

// The watcher thread, stopped and joined by `stop` (or when it goes).
class Watcher {
 public:
  static constexpr std::chrono::milliseconds kInterval{600};

  // Starts the thread; it waits `kInterval` on `clock` between ticks and runs the reloads on
  // `engine`. A thread that cannot be started is reported on standard error and nothing is
  // watched. The environment is held weakly: the watcher never keeps it alive.
  Watcher(std::weak_ptr<env::AppsEnv> env, orvex_engine::Engine& engine, std::shared_ptr<const orvex_clock::Clock> clock);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  void stop();
  // How many ticks have run (for tests to wait on).
  std::uint64_t ticks() const { return ticks_.load(std::memory_order_acquire); }

 private:
  void run();
  // False once stopped.
  bool wait_interval();
  void tick(WatchTracker& tracker);

  std::weak_ptr<env::AppsEnv> env_;
  orvex_engine::Engine& engine_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::uint64_t alarm_ = 0;  // the interval's alarm number that fired last
  std::atomic<std::uint64_t> ticks_{0};
  std::thread thread_;
};

// Starts the process's watcher.
std::unique_ptr<Watcher> watch(std::weak_ptr<env::AppsEnv> env, orvex_engine::Engine& engine,
                               std::shared_ptr<const orvex_clock::Clock> clock);

}  // namespace orvex_apps::dev
