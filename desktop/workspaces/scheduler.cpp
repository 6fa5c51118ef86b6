#include "desktop/workspaces/scheduler.h"

#include <algorithm>
#include <utility>

#include "desktop/settings/store.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/clock.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/log/log.h"

namespace orvex_workspaces::scheduler {

namespace {

using orvex_desktop_model::Autonomy;
using orvex_desktop_model::OccurrenceOverride;
using orvex_desktop_model::Owner;
using orvex_desktop_model::ScheduleRef;
using orvex_desktop_model::WorkStatus;
using orvex_settings::settings::Settings;
namespace recur = orvex_wm_types::recur;

Instant instant_of(orvex_clock::WallTime t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - seconds).count();
  return Instant{std::chrono::sys_seconds(seconds.time_since_epoch()), static_cast<std::uint32_t>(nanos)};
}

// Whether two occurrence texts name the same occurrence: the same instant, however written; two
// texts that do not read as times count as the same, one that reads never matches one that does not.
bool same_occurrence(std::string_view a, std::string_view b) {
  const std::optional<Instant> x = recur::parse_instant(a);
  const std::optional<Instant> y = recur::parse_instant(b);
  if (!x || !y) return !x && !y;
  return *x == *y;
}

bool holds(const std::vector<WorkItem>& list, std::string_view schedule_id, std::string_view occurrence) {
  return std::ranges::any_of(list, [&](const WorkItem& item) {
    return item.schedule_ref && item.schedule_ref->schedule_id == schedule_id &&
           same_occurrence(item.schedule_ref->occurrence, occurrence);
  });
}

// Whether any backlog holds an item of this occurrence.
bool minted(const Settings& s, std::string_view schedule_id, std::string_view occurrence) {
  if (holds(s.personal_backlog, schedule_id, occurrence)) return true;
  return std::ranges::any_of(s.workspaces, [&](const orvex_desktop_model::Workspace& w) {
    return holds(w.backlog, schedule_id, occurrence);
  });
}

// The brief the occurrence's own edit gives it: the edit that moved an occurrence here first, else
// the edit of the rule's occurrence at this instant.
std::optional<std::string> override_brief(const orvex_desktop_model::Timing& timing, std::string_view occurrence) {
  const OccurrenceOverride* moved_here = nullptr;
  const OccurrenceOverride* keyed_here = nullptr;
  for (const auto& [key, edit] : timing.overrides) {
    if (moved_here == nullptr && !edit.skipped && edit.start && same_occurrence(*edit.start, occurrence) &&
        recur::parse_instant(*edit.start)) {
      moved_here = &edit;
    }
    if (keyed_here == nullptr && same_occurrence(key, occurrence)) keyed_here = &edit;
  }
  const OccurrenceOverride* edit = moved_here != nullptr ? moved_here : keyed_here;
  if (edit == nullptr) return std::nullopt;
  return edit->brief;
}

// The schedule's title with every "{date}" replaced by the occurrence's date (its first ten
// characters).
std::string title_for(std::string_view title, std::string_view occurrence) {
  constexpr std::string_view kDate = "{date}";
  const std::string_view date = occurrence.substr(0, std::min<std::size_t>(occurrence.size(), 10));
  std::string out;
  out.reserve(title.size());
  for (;;) {
    const std::size_t at = title.find(kDate);
    if (at == std::string_view::npos) break;
    out.append(title.substr(0, at)).append(date);
    title.remove_prefix(at + kDate.size());
  }
  out.append(title);
  return out;
}

bool runs_by_itself(const Schedule& schedule) {
  return schedule.autonomy == Autonomy::Auto && schedule.owner == Owner::System;
}

orvex_engine::Task<bool> slept(const orvex_clock::Clock& clock, orvex_clock::SteadyTime deadline) {
  co_await orvex_engine::sleep_until(clock, deadline);
  co_return false;
}

orvex_engine::Task<bool> nudged(orvex_engine::Notify::Notified registered) {
  co_await registered;
  co_return true;
}

orvex_engine::Task<void> loop(std::weak_ptr<Host> weak) {
  for (;;) {
    std::shared_ptr<const orvex_clock::Clock> clock;
    std::chrono::milliseconds length{};
    {
      std::shared_ptr<Host> host = weak.lock();
      if (!host) co_return;
      clock = workspaces::clock_handle(*host);
      auto work = [&host] {
        tick(*host);
        return sleep_length(*host);
      };
      length = co_await orvex_engine::blocking(std::move(work));
    }
    orvex_engine::Task<bool> sleep = sleep_or_nudged(*clock, length);
    co_await std::move(sleep);
  }
}

}  // namespace

void Nudge::notify() {
  flag_.store(true);
  notify_.notify_all();
}

namespace nudge {
Nudge NUDGE;
}  // namespace nudge

void spawn(std::shared_ptr<Host> host) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    ORVEX_LOG_WARN(kLogTarget, "scheduler: no engine to run on; schedules will not fire");
    return;
  }
  std::weak_ptr<Host> weak = host;
  host.reset();
  orvex_engine::Task<void> task = loop(std::move(weak));
  (void)orvex_engine::spawn(*engine, std::move(task));
}

std::string next_item_id(const std::vector<WorkItem>& list) {
  std::size_t n = list.size() + 1;
  for (;;) {
    std::string id = "wt-" + std::to_string(n);
    if (std::ranges::none_of(list, [&](const WorkItem& item) { return item.id == id; })) return id;
    ++n;
  }
}

orvex_wm_types::post::PostArgs notice(const Schedule& schedule, const WorkItem& item, const std::string& occurrence) {
  orvex_wm_types::post::PostArgs post;
  post.kind = "message";
  post.to = "system";
  if (schedule.owner == Owner::System) {
    std::string_view phrase = "is proposed";
    if (schedule.autonomy == Autonomy::Notify) phrase = "is due";
    if (schedule.autonomy == Autonomy::Auto) phrase = "will run";
    post.subject = "Scheduled task " + std::string(phrase) + ": " + item.title;
  } else {
    post.subject = "Reminder: " + item.title;
  }
  if (runs_by_itself(schedule)) {
    post.body = "A scheduled task is due \u2014 work it now.\n\nTask " + item.id + ": " + item.title + "\n\n" +
                item.description;
  }
  post.wake = runs_by_itself(schedule);
  post.dedupe_key = "schedule-fire:" + schedule.id + ":" + occurrence;
  post.workspace_id = schedule.target_workspace;
  return post;
}

std::optional<WorkItem> fire(Host& host, const Schedule& schedule, const std::string& occurrence) {
  const std::string stamp = orvex_clock::utc_seconds_text(workspaces::clock_of(host).now());
  WorkItem item;
  item.title = title_for(schedule.title, occurrence);
  item.description = override_brief(schedule.timing, occurrence).value_or(schedule.brief);
  item.status = runs_by_itself(schedule) ? WorkStatus::Active : WorkStatus::Todo;
  item.owner = schedule.owner == Owner::System ? Owner::System : Owner::User;
  item.labels = schedule.labels;
  item.schedule_ref = ScheduleRef{schedule.id, occurrence};
  item.created_at = stamp;
  item.updated_at = stamp;

  auto saved = host.settings().update_unless_refused([&](Settings& s) -> std::optional<WorkItem> {
    // Looked at again under the store's lock: another tick may have minted it since our copy.
    if (minted(s, schedule.id, occurrence)) return std::nullopt;
    std::vector<WorkItem>* list = &s.personal_backlog;
    if (schedule.target_workspace) {
      for (orvex_desktop_model::Workspace& w : s.workspaces) {
        if (w.id == *schedule.target_workspace) {
          list = &w.backlog;
          break;
        }
      }
    }
    WorkItem minted_item = item;
    minted_item.id = next_item_id(*list);
    std::int64_t order = 0;
    for (const WorkItem& other : *list) order = std::max(order, other.order + 1);
    minted_item.order = order;
    list->push_back(minted_item);
    return minted_item;
  });
  if (!saved) {
    ORVEX_LOG_WARN(kLogTarget, "scheduler: could not save the item of {} at {}: {}", schedule.id, occurrence,
                   saved.error().message);
    return std::nullopt;
  }
  return std::move(*saved);
}

void tick(Host& host) {
  const Instant now = instant_of(workspaces::clock_of(host).now());
  const Instant from{now.seconds - kCatchUp, now.nanos};
  const std::vector<Schedule> schedules = host.settings().get()->schedules;
  for (const Schedule& schedule : schedules) {
    // Only the latest due occurrence is minted: the others of the window are not written out.
    const std::optional<std::string> due = recur::latest_occurrence(schedule.timing, from, now);
    if (!due) continue;
    const std::string& occurrence = *due;
    if (minted(*host.settings().get(), schedule.id, occurrence)) continue;
    std::optional<WorkItem> item = fire(host, schedule, occurrence);
    if (!item) continue;
    auto posted = bridge::inbox::post(host, kSender, notice(schedule, *item, occurrence));
    if (!posted) ORVEX_LOG_DEBUG(kLogTarget, "scheduler: notice of {}: {}", item->id, posted.error().message);
    bridge::windows::push_state(host);
  }
}

std::optional<Instant> next_wake_after(Host& host, const Instant& after) {
  const std::shared_ptr<const Settings> s = host.settings().get();
  std::optional<Instant> earliest;
  for (const Schedule& schedule : s->schedules) {
    const std::optional<std::string> next = recur::next_occurrence(schedule.timing, after);
    if (!next) continue;
    const std::optional<Instant> at = recur::parse_instant(*next);
    if (at && (!earliest || *at < *earliest)) earliest = at;
  }
  return earliest;
}

std::chrono::milliseconds sleep_length(Host& host) {
  const Instant now = instant_of(workspaces::clock_of(host).now());
  std::chrono::nanoseconds until = kLongestSleep;
  if (const std::optional<Instant> wake = next_wake_after(host, now)) {
    // Only a wake before the cap counts; comparing whole seconds first keeps a far one (a move
    // to the end of the calendar) from overflowing the nanoseconds.
    const std::chrono::seconds apart = wake->seconds - now.seconds;
    if (apart <= std::chrono::duration_cast<std::chrono::seconds>(kLongestSleep)) {
      until = std::min(until, std::chrono::nanoseconds(apart) + std::chrono::nanoseconds(wake->nanos) -
                                  std::chrono::nanoseconds(now.nanos));
    }
  }
  return std::max(std::chrono::floor<std::chrono::milliseconds>(until), kShortestSleep);
}

orvex_engine::Task<bool> sleep_or_nudged(const orvex_clock::Clock& clock, std::chrono::milliseconds length,
                                         Nudge& nudge) {
  orvex_engine::Notify::Notified registered = nudge.watch();
  if (nudge.take()) co_return true;
  const orvex_clock::SteadyTime deadline =
      orvex_clock::deadline_after(clock, length).value_or(orvex_clock::SteadyTime::max());
  orvex_engine::Race<bool> race(clock);
  orvex_engine::Task<bool> timer = slept(clock, deadline);
  orvex_engine::Task<bool> signal = nudged(std::move(registered));
  race.add(std::move(timer));
  race.add(std::move(signal));
  auto first = co_await race.next(std::nullopt);
  const bool by_nudge = first && first->value;
  // The signal that ended the sleep is used up; one given after this take ends the next sleep.
  if (by_nudge) nudge.take();
  co_return by_nudge;
}

}  // namespace orvex_workspaces::scheduler
