#include "desktop/workspaces/schedule.h"

#include <algorithm>
#include <utility>

#include "desktop/settings/store.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/manifest.h"
#include "desktop/wm-types/recur.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/clock.h"
#include "desktop/workspaces/scheduler.h"
#include "libs/platform/json/codec.h"

namespace orvex_workspaces::schedule {

namespace {

namespace code = orvex_wm_types::error::code;
namespace recur = orvex_wm_types::recur;
using orvex_desktop_model::Autonomy;
using orvex_desktop_model::OccurrenceOverride;
using orvex_desktop_model::Owner;
using orvex_desktop_model::Schedule;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::settings::Settings;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::args::schedule::CreateArgs;
using orvex_wm_types::args::schedule::IdArgs;
using orvex_wm_types::args::schedule::OccurrenceArgs;
using orvex_wm_types::args::schedule::OccurrencesArgs;
using orvex_wm_types::args::schedule::RescheduleArgs;
using orvex_wm_types::args::schedule::UpdateArgs;

template <class T>
Result<T> decode(Value args) {
  auto decoded = orvex_json::from_value<T>(std::move(args));
  if (!decoded) return std::unexpected(ApiError(kBadRequest, std::move(decoded.error().message)));
  return std::move(*decoded);
}

ApiError no_schedule(std::string_view id) { return ApiError(code::not_found, "no schedule " + std::string(id)); }

// The refusals a schedule as it would be stored meets: an auto schedule needs somewhere to run,
// and one of the system runs work by itself, which only the person may set up.
std::optional<ApiError> refusal(const Schedule& s, const Caller& caller) {
  if (s.autonomy != Autonomy::Auto) return std::nullopt;
  if (!s.target_workspace) return ApiError(code::invalid_args, "an `auto` schedule needs a targetWorkspace to run in");
  if (s.owner == Owner::System && !caller.holds<Caller::Console>()) {
    return ApiError(code::forbidden,
                    "an auto schedule of the system runs work by itself, so only the person sets one up; " +
                        caller.address() + " cannot");
  }
  return std::nullopt;
}

// A timing given to create or update that the scheduler would not follow as written is refused,
// naming the part; stored schedules are not judged again, so they load and fire as before.
std::optional<ApiError> timing_refusal(const orvex_desktop_model::Timing& timing) {
  if (std::optional<std::string> problem = recur::timing_problem(timing)) {
    return ApiError(code::invalid_args, "timing: " + std::move(*problem));
  }
  return std::nullopt;
}

std::string now_text(Host& host) { return orvex_clock::utc_seconds_text(workspaces::clock_of(host).now()); }

// What follows every stored change: the windows show it, the scheduler mints what became due, and
// its task works out its next wake-up again.
void after_change(Host& host) {
  bridge::windows::push_state(host);
  scheduler::tick(host);
  scheduler::nudge::NUDGE.notify();
}

std::string choose_id(const std::vector<Schedule>& stored) {
  std::size_t n = stored.size() + 1;
  for (;;) {
    std::string id = "sch-" + std::to_string(n);
    if (std::ranges::none_of(stored, [&](const Schedule& s) { return s.id == id; })) return id;
    ++n;
  }
}

Schedule* find(Settings& s, std::string_view id) {
  auto found = std::ranges::find_if(s.schedules, [&](const Schedule& schedule) { return schedule.id == id; });
  return found == s.schedules.end() ? nullptr : &*found;
}

// One change of the occurrence's edit of a stored schedule, then the after-change steps.
template <class Edit>
Result<Value> edit_occurrence(Host& host, const std::string& id, const std::string& occurrence, Edit&& edit) {
  const std::string stamp = now_text(host);
  auto saved = host.settings().update_unless_refused([&](Settings& s) -> Result<void> {
    Schedule* schedule = find(s, id);
    if (schedule == nullptr) return std::unexpected(no_schedule(id));
    edit(schedule->timing.overrides[occurrence]);
    schedule->updated_at = stamp;
    return {};
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (!*saved) return std::unexpected(std::move(saved->error()));
  after_change(host);
  return Value();
}

// The last instant RFC 3339 text can name (its years have four digits).
constexpr recur::Instant kCalendarEnd{
    std::chrono::sys_days(std::chrono::year(9999) / std::chrono::December / 31) + std::chrono::hours(23) +
        std::chrono::minutes(59) + std::chrono::seconds(59),
    999'999'999};

Value entry(const Schedule& s, std::string occurrence) {
  Object out;
  out.push_back("scheduleId", Value(s.id));
  out.push_back("occurrence", Value(std::move(occurrence)));
  out.push_back("title", Value(s.title));
  out.push_back("owner", Value(s.owner == Owner::System ? "system" : "user"));
  out.push_back("autonomy", orvex_json::to_value(s.autonomy));
  out.push_back("targetWorkspace", s.target_workspace ? Value(*s.target_workspace) : Value());
  out.push_back("durationMinutes", s.timing.duration != 0 ? Value(s.timing.duration) : Value());
  return Value(std::move(out));
}

}  // namespace

Result<Value> providers(Host& host) {
  return bridge::apps::provider_catalogue(host, orvex_wm_types::manifest::ProviderKind::Schedules);
}

Result<Value> list(Host& host) {
  const std::shared_ptr<const Settings> s = host.settings().get();
  Array schedules;
  schedules.reserve(s->schedules.size());
  for (const Schedule& schedule : s->schedules) schedules.push_back(orvex_json::to_value(schedule));
  return Value(Object{{"schedules", Value(std::move(schedules))}});
}

Result<Value> occurrences(Host& host, Value args) {
  auto decoded = decode<OccurrencesArgs>(orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const OccurrencesArgs& a = *decoded;
  const auto read = [](const std::optional<std::string>& text) -> std::optional<recur::Instant> {
    return text ? recur::parse_instant(*text) : std::nullopt;
  };
  std::optional<recur::Instant> from = read(a.from);
  if (!from) {
    const orvex_clock::WallTime now = workspaces::clock_of(host).now();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    from = recur::Instant{
        std::chrono::sys_seconds(seconds.time_since_epoch()),
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count())};
  }
  std::optional<recur::Instant> to = read(a.to);
  if (!to) {
    if (from->seconds > kCalendarEnd.seconds - kListingReach) {
      return std::unexpected(ApiError(kBadRequest, "from is too late to list 30 days after it"));
    }
    to = recur::Instant{from->seconds + kListingReach, from->nanos};
  }
  const std::size_t cap = static_cast<std::size_t>(a.cap.value_or(kListingCap));

  const std::shared_ptr<const Settings> s = host.settings().get();
  Array out;
  for (const Schedule& schedule : s->schedules) {
    if (a.id && schedule.id != *a.id) continue;
    if (cap == 0) continue;
    for (std::string& at : recur::occurrences(schedule.timing, *from, *to, cap)) {
      out.push_back(entry(schedule, std::move(at)));
    }
  }
  return Value(Object{{"occurrences", Value(std::move(out))}});
}

Result<Value> create(Host& host, const Caller& caller, Value args) {
  auto decoded = decode<CreateArgs>(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  CreateArgs& a = *decoded;
  if (std::optional<ApiError> refused = timing_refusal(a.timing)) return std::unexpected(std::move(*refused));
  const std::string stamp = now_text(host);
  Schedule schedule;
  schedule.title = std::move(a.title);
  schedule.brief = std::move(a.brief);
  schedule.owner = a.owner;
  schedule.autonomy = a.autonomy.value_or(Autonomy::Propose);
  schedule.target_workspace = std::move(a.target_workspace);
  schedule.labels = std::move(a.labels);
  schedule.timing = std::move(a.timing);
  schedule.created_at = stamp;
  schedule.updated_at = stamp;
  if (std::optional<ApiError> refused = refusal(schedule, caller)) return std::unexpected(std::move(*refused));

  auto saved = host.settings().update([&](Settings& s) {
    schedule.id = choose_id(s.schedules);
    s.schedules.push_back(schedule);
    return schedule;
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  after_change(host);
  return orvex_json::to_value(*saved);
}

Result<Value> update(Host& host, const Caller& caller, Value args) {
  auto decoded = decode<UpdateArgs>(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  UpdateArgs& a = *decoded;
  if (a.timing) {
    if (std::optional<ApiError> refused = timing_refusal(*a.timing)) return std::unexpected(std::move(*refused));
  }
  const std::string stamp = now_text(host);
  auto saved = host.settings().update_unless_refused([&](Settings& s) -> Result<Schedule> {
    Schedule* stored = find(s, a.id);
    if (stored == nullptr) return std::unexpected(no_schedule(a.id));
    Schedule next = *stored;
    if (a.title) next.title = *a.title;
    if (a.brief) next.brief = *a.brief;
    if (a.owner) next.owner = a.owner;
    if (a.autonomy) next.autonomy = *a.autonomy;
    if (a.target_workspace) next.target_workspace = a.target_workspace;
    if (a.labels) next.labels = *a.labels;
    if (a.timing) next.timing = *a.timing;
    next.updated_at = stamp;
    if (std::optional<ApiError> refused = refusal(next, caller)) return std::unexpected(std::move(*refused));
    *stored = next;
    return next;
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (!*saved) return std::unexpected(std::move(saved->error()));
  after_change(host);
  return orvex_json::to_value(**saved);
}

Result<Value> remove(Host& host, Value args) {
  auto decoded = decode<IdArgs>(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const std::string& id = decoded->id;
  auto saved = host.settings().update_unless_refused(
      [&](Settings& s) { return std::erase_if(s.schedules, [&](const Schedule& x) { return x.id == id; }) > 0; });
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (!*saved) return std::unexpected(no_schedule(id));
  after_change(host);
  return Value();
}

Result<Value> skip(Host& host, Value args) {
  auto decoded = decode<OccurrenceArgs>(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return edit_occurrence(host, decoded->id, decoded->occurrence, [](OccurrenceOverride& edit) {
    edit.skipped = true;
    edit.start.reset();
  });
}

Result<Value> reschedule_occurrence(Host& host, Value args) {
  auto decoded = decode<RescheduleArgs>(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::string start = std::move(decoded->start);
  return edit_occurrence(host, decoded->id, decoded->occurrence, [&start](OccurrenceOverride& edit) {
    edit.skipped = false;
    edit.start = start;
  });
}

}  // namespace orvex_workspaces::schedule
