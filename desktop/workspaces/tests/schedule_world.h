// The schedule tests' world: the linking world (a real settings file, an inbox that keeps its
// posts) whose host keeps a watched manual clock, so that every "now" of the schedule code is the
// test's, plus a few builders of schedules and a reading of the stored backlogs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/shared/model/work.h"
#include "desktop/workspaces/scheduler.h"
#include "desktop/workspaces/tests/linking.h"
#include "libs/testing/watched_clock.h"

namespace orvex_workspaces::testing {

// 2026-03-02T08:00:00Z, a Monday.
inline const orvex_clock::WallTime kScheduleStart =
    orvex_clock::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2)) + std::chrono::hours(8);

struct ScheduleWorld : Linking {
  std::shared_ptr<orvex_testing::WatchedClock> clock;
  std::shared_ptr<const orvex_clock::Clock> kept;

  explicit ScheduleWorld(std::shared_ptr<orvex_testing::WatchedClock> c =
                             std::make_shared<orvex_testing::WatchedClock>(kScheduleStart))
      : clock(std::move(c)), kept(clock) {
    host().put_state(kept);
    // A signal an earlier test of this process left must not end this test's first sleep.
    (void)scheduler::nudge::NUDGE.take();
  }

  // Stores the schedules as they are (saved), in this order.
  void seed_schedules(std::vector<orvex_desktop_model::Schedule> schedules) {
    auto saved = store().update([&](orvex_settings::settings::Settings& s) { s.schedules = std::move(schedules); });
    if (!saved) throw std::runtime_error(saved.error().message);
  }
  std::vector<orvex_desktop_model::Schedule> schedules() { return store().get()->schedules; }
  std::vector<orvex_desktop_model::WorkItem> personal() { return store().get()->personal_backlog; }
  std::vector<orvex_json::Value> posted() {
    std::lock_guard lock(mu);
    return posts;
  }
};

// A schedule starting `start`, repeating by `recur` when given.
inline orvex_desktop_model::Schedule a_schedule(std::string id, std::string title, std::string start,
                                                std::optional<std::string> recur = std::nullopt) {
  orvex_desktop_model::Schedule s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.timing.start = std::move(start);
  s.timing.recur = std::move(recur);
  s.created_at = "2026-01-01T00:00:00Z";
  s.updated_at = "2026-01-01T00:00:00Z";
  return s;
}

}  // namespace orvex_workspaces::testing
