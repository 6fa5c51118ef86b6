// Work items, the workbench's own units of work, and schedules, the templates that mint one work
// item per occurrence.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_desktop_model {

enum class WorkStatus : std::uint8_t { Backlog, Todo, Active, InReview, Blocked, Done, Cancelled };
inline auto json_words(std::type_identity<WorkStatus>) {
  using enum WorkStatus;
  return orvex_json::words<WorkStatus>({{Backlog, "backlog"},
                                        {Todo, "todo"},
                                        {Active, "active"},
                                        {InReview, "in-review"},
                                        {Blocked, "blocked"},
                                        {Done, "done"},
                                        {Cancelled, "cancelled"}})
      .bare_only();
}

// Where relaying an item's changes to its provider stands.
enum class SyncState : std::uint8_t { Synced, Syncing, Pending, Error };
inline auto json_words(std::type_identity<SyncState>) {
  using enum SyncState;
  return orvex_json::words<SyncState>({{Synced, "synced"}, {Syncing, "syncing"}, {Pending, "pending"}, {Error, "error"}})
      .bare_only();
}

// Who carries out an item or a schedule's occurrences.
enum class Owner : std::uint8_t { User, System };
inline auto json_words(std::type_identity<Owner>) {
  return orvex_json::words<Owner>({{Owner::User, "user"}, {Owner::System, "system"}}).bare_only();
}

// How far the workbench acts on its own when a system schedule's occurrence comes due.
enum class Autonomy : std::uint8_t { Notify, Propose, Auto };
inline auto json_words(std::type_identity<Autonomy>) {
  using enum Autonomy;
  return orvex_json::words<Autonomy>({{Notify, "notify"}, {Propose, "propose"}, {Auto, "auto"}}).bare_only();
}

struct ChecklistItem {
  std::string text;
  bool done = false;
  std::optional<std::string> phase;  // consecutive entries sharing a phase read as one

  static auto json_record() {
    using orvex_json::field;
    using S = ChecklistItem;
    return orvex_json::record<S>("ChecklistItem", field("text", &S::text), field("done", &S::done, false),
                                 field("phase", &S::phase));
  }
  friend bool operator==(const ChecklistItem&, const ChecklistItem&) = default;
};

// The outside ticket an item mirrors.
struct WorkSource {
  std::string extension;     // the provider package
  std::string subsystem;     // the part of the provider the ticket comes from; may be empty
  std::string external_ref;  // the provider's own id of the ticket

  // Two sources are the same source when all three texts are equal.
  std::tuple<std::string, std::string, std::string> key() const { return {extension, subsystem, external_ref}; }

  static auto json_record() {
    using orvex_json::field;
    using S = WorkSource;
    return orvex_json::record<S>("WorkSource", field("extension", &S::extension),
                                 field("subsystem", &S::subsystem, std::string()),
                                 field("externalRef", &S::external_ref));
  }
  friend bool operator==(const WorkSource&, const WorkSource&) = default;
};

// The schedule occurrence that minted an item.
struct ScheduleRef {
  std::string schedule_id;
  std::string occurrence;  // the occurrence's start by the schedule's rule (RFC 3339)

  static auto json_record() {
    using orvex_json::field;
    using S = ScheduleRef;
    return orvex_json::record<S>("ScheduleRef", field("scheduleId", &S::schedule_id),
                                 field("occurrence", &S::occurrence));
  }
  friend bool operator==(const ScheduleRef&, const ScheduleRef&) = default;
};

struct WorkItem {
  std::string id;  // "wt-" and a number, unique in its list
  std::string title;
  std::string description;
  WorkStatus status = WorkStatus::Todo;
  std::optional<std::string> priority;
  std::vector<std::string> labels;
  std::optional<std::string> assignee;
  std::vector<ChecklistItem> checklist;
  std::optional<std::string> url;
  std::optional<WorkSource> source;
  std::optional<std::string> source_rev;
  SyncState sync = SyncState::Synced;
  std::optional<Owner> owner;
  std::optional<ScheduleRef> schedule_ref;
  std::int64_t order = 0;
  std::string created_at;
  std::string updated_at;

  static auto json_record() {
    using orvex_json::field;
    using orvex_json::if_empty;
    using S = WorkItem;
    return orvex_json::record<S>(
        "WorkItem", field("id", &S::id), field("title", &S::title), field("description", &S::description, std::string()),
        field("status", &S::status, WorkStatus::Todo), field("priority", &S::priority),
        field("labels", &S::labels, orvex_json::defaulted).skip_if(if_empty), field("assignee", &S::assignee),
        field("checklist", &S::checklist, orvex_json::defaulted).skip_if(if_empty), field("url", &S::url),
        field("source", &S::source), field("sourceRev", &S::source_rev),
        field("sync", &S::sync, SyncState::Synced).skip_if([](SyncState s) { return s == SyncState::Synced; }),
        field("owner", &S::owner), field("scheduleRef", &S::schedule_ref), field("order", &S::order, 0),
        field("createdAt", &S::created_at, std::string()), field("updatedAt", &S::updated_at, std::string()));
  }
  friend bool operator==(const WorkItem&, const WorkItem&) = default;
};

// An edit of one occurrence of a schedule.
struct OccurrenceOverride {
  bool skipped = false;
  std::optional<std::string> start;  // moved to this start (RFC 3339)
  std::optional<std::string> brief;  // the brief for this occurrence alone

  static auto json_record() {
    using orvex_json::field;
    using S = OccurrenceOverride;
    return orvex_json::record<S>("OccurrenceOverride", field("skipped", &S::skipped, false).skip_if(orvex_json::if_false),
                                 field("start", &S::start), field("brief", &S::brief));
  }
  friend bool operator==(const OccurrenceOverride&, const OccurrenceOverride&) = default;
};

// When a schedule fires and how it repeats.
struct Timing {
  std::string start;               // the first (or only) occurrence, RFC 3339 with an offset
  std::optional<std::string> tz;   // the IANA zone the recurrence is computed in
  std::uint32_t duration = 0;      // minutes
  bool all_day = false;
  std::optional<std::string> recur;  // an RFC 5545 recurrence rule; absent for a one-off
  // Edits keyed by an occurrence's start by the rule, before any edit.
  std::map<std::string, OccurrenceOverride> overrides;

  static auto json_record() {
    using orvex_json::field;
    using S = Timing;
    return orvex_json::record<S>(
        "Timing", field("start", &S::start), field("tz", &S::tz),
        field("duration", &S::duration, 0u).skip_if([](std::uint32_t d) { return d == 0; }),
        field("allDay", &S::all_day, false).skip_if(orvex_json::if_false), field("recur", &S::recur),
        field("overrides", &S::overrides, orvex_json::defaulted).skip_if(orvex_json::if_empty));
  }
  friend bool operator==(const Timing&, const Timing&) = default;
};

struct Schedule {
  std::string id;  // "sch-" and a number
  std::string title;
  std::string brief;
  std::optional<Owner> owner;
  Autonomy autonomy = Autonomy::Propose;
  std::optional<std::string> target_workspace;
  std::vector<std::string> labels;
  Timing timing;
  std::optional<WorkSource> source;
  std::optional<std::string> source_rev;
  std::string created_at;
  std::string updated_at;

  static auto json_record() {
    using orvex_json::field;
    using S = Schedule;
    return orvex_json::record<S>(
        "Schedule", field("id", &S::id), field("title", &S::title), field("brief", &S::brief, std::string()),
        field("owner", &S::owner), field("autonomy", &S::autonomy, Autonomy::Propose),
        field("targetWorkspace", &S::target_workspace),
        field("labels", &S::labels, orvex_json::defaulted).skip_if(orvex_json::if_empty), field("timing", &S::timing),
        field("source", &S::source), field("sourceRev", &S::source_rev),
        field("createdAt", &S::created_at, std::string()), field("updatedAt", &S::updated_at, std::string()));
  }
  friend bool operator==(const Schedule&, const Schedule&) = default;
};

}  // namespace orvex_desktop_model
