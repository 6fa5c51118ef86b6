// The scheduler: turns each due occurrence of a schedule into exactly one work item and announces
// it in the inbox.
//
// One background task (`spawn`) runs a tick, sleeps until the next occurrence is due (at most five
// minutes, at least one second) and repeats; the schedule commands run a tick of their own after
// each change and then signal `nudge::NUDGE`, which cuts the task's sleep short so that it works
// out its next wake-up again. Every "now" is the host's clock's (`workspaces::clock_of`).
//
// An occurrence counts as minted while some backlog (a workspace's or the personal one) holds an
// item whose `scheduleRef` names the schedule and the same instant; that is the only state carried
// from one tick to the next, also across restarts. Two ticks may run at once (the loop's and a
// command's): the settings update that appends an item looks again, under the store's lock, for an
// item of that occurrence, so the second one mints nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/shared/model/work.h"
#include "desktop/wm-types/post.h"
#include "desktop/wm-types/recur.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/notify.h"
#include "libs/platform/engine/task.h"

namespace orvex_workspaces::scheduler {

using orvex_desktop_model::Schedule;
using orvex_desktop_model::WorkItem;
using orvex_host::host::Host;
using orvex_wm_types::recur::Instant;

inline constexpr std::string_view kLogTarget = "orvex_workspaces::scheduler";
// The sender of the scheduler's inbox notices.
inline constexpr std::string_view kSender = "scheduler";
// How far back a tick looks for the latest due occurrence.
inline constexpr std::chrono::seconds kCatchUp{34'560'000};  // 400 days
// The loop's longest and shortest sleep.
inline constexpr std::chrono::milliseconds kLongestSleep{300'000};
inline constexpr std::chrono::milliseconds kShortestSleep{1'000};

// The wake signal of the scheduler's sleep: a flag plus a notification. A signal given while
// nobody sleeps stays in the flag and ends the next sleep at once; a sleep that ends takes the flag.
class Nudge {
 public:
  Nudge() = default;
  Nudge(const Nudge&) = delete;
  Nudge& operator=(const Nudge&) = delete;

  // Ends the current sleep, or the next one when none is going on.
  void notify();

  // For the sleeper, in this order: register for the next signal, then take the flag (true: a
  // signal came since the last take, so do not sleep at all), then wait on the registration.
  orvex_engine::Notify::Notified watch() const { return notify_.notified(); }
  bool take() { return flag_.exchange(false); }

 private:
  std::atomic<bool> flag_{false};
  orvex_engine::Notify notify_;
};

namespace nudge {
// The process-wide wake signal of the scheduler task.
extern Nudge NUDGE;
}  // namespace nudge

// Starts the scheduler loop as a task on the engine (the calling thread's, else the process's) and
// returns. The loop holds the host weakly: it ends at its next round once the host is gone, and
// keeps the host's clock alive while it sleeps. Called once at start-up. Without any engine it logs
// a warning and starts nothing.
void spawn(std::shared_ptr<Host> host);

// One pass over all schedules, on the calling thread: for each schedule in stored order its latest
// occurrence due within the last 400 days is minted, unless an item of it exists already; earlier
// missed occurrences are never minted. Each minted item gets an inbox notice and a "pushState".
void tick(Host& host);

// The earliest next occurrence strictly after `after` across all schedules; none when no schedule
// has one (or none reads as a time).
std::optional<Instant> next_wake_after(Host& host, const Instant& after);

// How long the loop sleeps from now: until the earlier of the next occurrence and five minutes
// from now, in whole milliseconds, but never less than one second.
std::chrono::milliseconds sleep_length(Host& host);

// "wt-" and the first number from the list's length plus one that no item of the list has.
std::string next_item_id(const std::vector<WorkItem>& list);

// Mints the occurrence of the schedule: the item is built (its title with "{date}" filled in, the
// occurrence's own brief when it has one) and, in one settings update, appended to the target list
// (the workspace the schedule targets when it exists, else the personal backlog) unless that
// update finds an item of the same occurrence in any backlog. A failed save stores nothing and is
// logged as a warning; the next tick tries again. The item appended; none when an item of this
// occurrence was there already (another tick minted it) or the save failed. Posts nothing.
std::optional<WorkItem> fire(Host& host, const Schedule& schedule, const std::string& occurrence);

// The inbox notice of a minted item (sent by `tick` through the inbox port, sender "scheduler").
orvex_wm_types::post::PostArgs notice(const Schedule& schedule, const WorkItem& item, const std::string& occurrence);

// Sleeps `length` by `clock` or until `nudge` is signalled, whichever comes first; a signal given
// before the call ends it at once. Answers whether the nudge ended it. The clock must outlive the
// sleep.
orvex_engine::Task<bool> sleep_or_nudged(const orvex_clock::Clock& clock, std::chrono::milliseconds length,
                                         Nudge& nudge = nudge::NUDGE);

}  // namespace orvex_workspaces::scheduler
