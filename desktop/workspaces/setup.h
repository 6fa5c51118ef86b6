// First-run seeding: at every start the example packages shipped with the program are installed
// when the person has not had them yet and updated when they are behind the shipped copy; those
// the person removed, or develops from a linked folder, are left alone. The maker's package
// registry is offered once. Seeding runs on its own thread ("wm-seed") while the window comes up;
// the seeding latch tells package commands when it is done.
//
// Every host call goes through the bridge on the apps port; every trace uses boundary "core" and
// event "setup". No step fails the start-up: a missing resources folder, an unavailable port, a
// failed install or a failed save each leave a trace and seeding goes on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/workspaces/latch.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_native_views {
class MainWindow;
}

namespace orvex_workspaces::setup {

// Seeds the shipped packages, in this order: the registry offer (once per settings document), the
// shipped folder and its entries, linked packages left out, then each remaining entry installed
// when it is new to this profile (or to this build), behind the shipped version, or of an equal
// or unreadable version while the package store says the shipped copy changed since it was last
// seeded; a package seeded once and since removed, or installed at a newer version, stays as it
// is. Each installed package's copy is remembered, its id entered in `setup.seeded` and the
// permission keys its shipped manifest declares set as its `approvedPermissions`. Answers the ids
// installed this time, in entry order.
std::vector<std::string> seed(orvex_host::host::Host& host);

namespace background {

inline constexpr std::string_view kLogTarget = "orvex_workspaces::setup::background";
// The longest a waiter waits for seeding to end.
inline constexpr std::chrono::seconds kSeededLimit{30};

// Starts a thread named `name` running `body` and answers it; throws (as std::thread does) when no
// thread can be made.
using ThreadStarter = std::function<std::thread(std::string_view name, std::function<void()> body)>;

// One seeding run and its latch: closed until the run has finished or could not start. The
// process has one, made by `seed_in_background`; tests make their own. Made with make_shared.
class Seeding : public std::enable_shared_from_this<Seeding> {
 public:
  // Waits count time on `clock` (the system's when null).
  explicit Seeding(std::shared_ptr<const orvex_clock::Clock> clock);

  // Starts "wm-seed" (through `start_thread`, `orvex_thread::start` when empty; not joined): it
  // runs `seed` timed as "startup.seed", writes "[orvex-desktop] installed bundled apps: " and the
  // ids joined by ", " to standard output when it installed any, then opens the latch. When no
  // thread can be made: "[orvex-desktop] bundled packages not seeded this launch: " and the
  // system's text on standard error, and the latch opens at once.
  void start(std::shared_ptr<orvex_host::host::Host> host, ThreadStarter start_thread = {});

  bool is_open() const { return latch_.is_open(); }
  // Blocks until the run has finished or 30 s passed on the clock; after 30 s it logs the warning
  // "bundled packages still seeding after 30s" and returns all the same.
  void wait() const;

 private:
  latch::Latch latch_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
};

// Completes at once when the run has finished; otherwise once `wait` returns on a thread of the
// engine's blocking pool (never on a worker).
orvex_engine::Task<void> seeded(std::shared_ptr<const Seeding> seeding);

// The process's seeding: made with the host's clock unless it exists, then started.
void seed_in_background(std::shared_ptr<orvex_host::host::Host> host);
// The process's seeding awaited as `seeded` above; at once when it was never made.
orvex_engine::Task<void> seeded();
// The process's seeding waited for as `Seeding::wait`; at once when it was never made.
void wait_seeded();

}  // namespace background

namespace main_window {

// Makes the main window appear without the system's opening animation. GTK opens windows without
// one, so there is nothing to do.
void appear_without_animation(orvex_native_views::MainWindow& window);

}  // namespace main_window

}  // namespace orvex_workspaces::setup
