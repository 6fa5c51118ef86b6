#include "desktop/workspaces/work_sync.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "desktop/settings/store.h"
#include "desktop/wm-types/post.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/clock.h"
#include "desktop/workspaces/work.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/log/log.h"

namespace orvex_workspaces::work {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_desktop_model::ChecklistItem;
using orvex_desktop_model::SyncState;
using orvex_desktop_model::WorkStatus;
using orvex_desktop_model::Workspace;
using orvex_host::host::DispatchResult;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::settings::Settings;
using orvex_wm_types::error::ApiError;

Workspace* workspace_in(Settings& settings, std::string_view id) {
  for (Workspace& w : settings.workspaces) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

WorkItem* item_in(Workspace& workspace, std::string_view id) {
  for (WorkItem& item : workspace.backlog) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

const Array* array_at(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  return member ? member->if_array() : nullptr;
}

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// Text copies; anything else clears.
void take_optional_text(std::optional<std::string>& field, const Value& value) {
  if (const std::string* text = value.if_string()) {
    field = *text;
  } else {
    field.reset();
  }
}

// The package command, holding the host itself: a child dropped by the race may still be freed
// after the task that raced it has ended.
orvex_engine::Task<DispatchResult> held_call(std::shared_ptr<Host> host, std::string package_id, std::string verb,
                                             Value args) {
  orvex_engine::Task<DispatchResult> call =
      bridge::apps::call_command(*host, std::move(package_id), std::move(verb), std::move(args));
  co_return co_await std::move(call);
}

void post_conflict(Host& host, std::string_view workspace_id, std::string_view item_id, const std::string& title) {
  orvex_wm_types::post::PostArgs post;
  post.kind = "message";
  post.to = "console";
  post.subject = "Work \u201c" + title + "\u201d \u2014 provider moved";
  post.body = "Kept your status for " + std::string(item_id) +
              "; the provider had changed it meanwhile. Its other fields were taken from the provider.";
  post.wake = false;
  post.dedupe_key = "work-conflict:" + std::string(workspace_id) + ":" + std::string(item_id);
  post.workspace_id = std::string(workspace_id);
  auto posted = bridge::inbox::post(host, "work", post);
  if (!posted) ORVEX_LOG_DEBUG(kSyncLogTarget, "conflict notice for {}: {}", item_id, posted.error().message);
}

// Refreshes in progress, by host: present while one runs; true when another was asked for
// meanwhile. The running refresh holds its host, so an address stays one host's while listed.
std::mutex refresh_mu;
std::map<const Host*, bool> refreshing;

// The turn of the one refresh of a host that runs; none when one runs already (it is asked to go
// once more). Ending the turn, also by the task being freed mid-way, lets the next one start.
class RefreshTurn {
 public:
  static std::optional<RefreshTurn> take(const Host& host) {
    std::lock_guard lock(refresh_mu);
    auto [entry, started] = refreshing.try_emplace(&host, false);
    if (!started) {
      entry->second = true;
      return std::nullopt;
    }
    return RefreshTurn(host);
  }
  RefreshTurn(RefreshTurn&& other) noexcept : host_(std::exchange(other.host_, nullptr)) {}
  RefreshTurn(const RefreshTurn&) = delete;
  RefreshTurn& operator=(const RefreshTurn&) = delete;
  RefreshTurn& operator=(RefreshTurn&&) = delete;
  ~RefreshTurn() {
    if (host_ == nullptr) return;
    std::lock_guard lock(refresh_mu);
    refreshing.erase(host_);
  }

  // Whether a refresh was asked for during the pass that just ran; when not, the turn ends here,
  // in the same step, so that a refresh asked for from now on starts a run of its own.
  bool again() {
    std::lock_guard lock(refresh_mu);
    auto entry = refreshing.find(host_);
    if (std::exchange(entry->second, false)) return true;
    refreshing.erase(entry);
    host_ = nullptr;
    return false;
  }

 private:
  explicit RefreshTurn(const Host& host) : host_(&host) {}
  const Host* host_;
};

// One pass over every collected request.
orvex_engine::Task<void> refresh_once(std::shared_ptr<Host> host) {
  const std::vector<WorkSource> requests = collect_refresh_requests(*host);
  bool changed = false;
  for (const WorkSource& request : requests) {
    Value args(Object{{"externalRef", Value(request.external_ref)}, {"subsystem", Value(request.subsystem)}});
    orvex_engine::Task<Result<Value>> call = call_provider(host, request.extension, "providerResolve", std::move(args));
    Result<Value> answer = co_await std::move(call);
    if (!answer) {
      ORVEX_LOG_DEBUG(kSyncLogTarget, "refresh of {}: {}", request.external_ref, answer.error().message);
      continue;
    }
    auto apply = [&host, &request, &answer] { return apply_inbound(*host, request, *answer); };
    const bool applied = co_await orvex_engine::blocking(std::move(apply));
    changed = changed || applied;
  }
  if (!changed) co_return;
  auto tell = [&host] {
    bridge::windows::push_state(*host);
    const std::shared_ptr<const Settings> now = host->settings().get();
    for (const Workspace& w : now->workspaces) project(*host, w.id);
  };
  co_await orvex_engine::blocking(std::move(tell));
}

}  // namespace

orvex_engine::Task<Result<Value>> call_provider(std::shared_ptr<Host> host, std::string package_id, std::string verb,
                                                Value args) {
  const std::string name = "apps." + package_id + "." + verb;
  const orvex_clock::Clock& clock = workspaces::clock_of(*host);
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(clock, kProviderCallLimit);
  orvex_engine::Race<DispatchResult> race(clock);
  orvex_engine::Task<DispatchResult> call = held_call(host, std::move(package_id), std::move(verb), std::move(args));
  race.add(std::move(call));
  auto end = co_await race.next(deadline);
  if (!end) {
    co_return std::unexpected(
        ApiError(code::timeout, name + " did not answer within " + std::to_string(kProviderCallLimit.count()) + " s"));
  }
  co_return std::move(end->value);
}

// ---- the status relay ----

void spawn_status_relay(std::shared_ptr<Host> host, std::string workspace_id, std::string item_id) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    ORVEX_LOG_WARN(kSyncLogTarget, "no engine runs background tasks: the status of {} is not relayed", item_id);
    return;
  }
  orvex_engine::Task<void> relay = relay_status(std::move(host), std::move(workspace_id), std::move(item_id));
  (void)orvex_engine::spawn(*engine, std::move(relay));
}

std::optional<StatusRequest> build_status_request(Host& host, std::string_view workspace_id, std::string_view item_id) {
  const std::shared_ptr<const Settings> now = host.settings().get();
  for (const Workspace& w : now->workspaces) {
    if (w.id != workspace_id) continue;
    for (const WorkItem& item : w.backlog) {
      if (item.id != item_id) continue;
      if (!item.source) return std::nullopt;
      Object args;
      args.push_back("externalRef", Value(item.source->external_ref));
      args.push_back("subsystem", Value(item.source->subsystem));
      args.push_back("status", orvex_json::to_value(item.status));
      args.push_back("sourceRev", text_or_null(item.source_rev));
      args.push_back("item", orvex_json::to_value(item));
      return StatusRequest{item.source->extension, Value(std::move(args))};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

void apply_status_outcome(Host& host, std::string_view workspace_id, std::string_view item_id,
                          const Result<Value>& outcome) {
  // The item's title after the change when a conflict notice is due.
  auto saved = host.settings().update([&](Settings& s) -> std::optional<std::string> {
    Workspace* w = workspace_in(s, workspace_id);
    WorkItem* item = w ? item_in(*w, item_id) : nullptr;
    if (item == nullptr) return std::nullopt;
    if (!outcome) {
      item->sync = SyncState::Pending;
      return std::nullopt;
    }
    const Value& answer = *outcome;
    const Value* conflict = answer.find("conflict");
    const bool conflicted = conflict != nullptr && conflict->is_bool() && conflict->as_bool();
    if (conflicted) {
      if (const Value* remote = answer.find("remote")) adopt_remote(*item, *remote, true);
    }
    if (const std::string* rev = answer.string_at("sourceRev")) item->source_rev = *rev;
    item->sync = SyncState::Synced;
    if (!conflicted) return std::nullopt;
    return item->title;
  });
  if (!saved) {
    ORVEX_LOG_DEBUG(kSyncLogTarget, "status relay of {}: {}", item_id, saved.error().message);
    return;
  }
  if (*saved) post_conflict(host, workspace_id, item_id, **saved);
}

orvex_engine::Task<void> relay_status(std::shared_ptr<Host> host, std::string workspace_id, std::string item_id) {
  std::optional<StatusRequest> request = build_status_request(*host, workspace_id, item_id);
  if (!request) co_return;
  orvex_engine::Task<Result<Value>> call =
      call_provider(host, std::move(request->package_id), "providerSetStatus", std::move(request->args));
  const Result<Value> outcome = co_await std::move(call);
  if (!outcome) ORVEX_LOG_DEBUG(kSyncLogTarget, "status relay of {}: {}", item_id, outcome.error().message);
  auto finish = [&host, &workspace_id, &item_id, &outcome] {
    apply_status_outcome(*host, workspace_id, item_id, outcome);
    bridge::windows::push_state(*host);
    project(*host, workspace_id);
  };
  co_await orvex_engine::blocking(std::move(finish));
}

// ---- the refresh ----

void adopt_remote(WorkItem& item, const Value& remote, bool keep_status) {
  if (!remote.is_object()) return;
  if (const std::string* title = remote.string_at("title")) item.title = *title;
  if (const std::string* description = remote.string_at("description")) item.description = *description;
  if (const Value* status = remote.find("status"); status != nullptr && status->is_string() && !keep_status) {
    if (auto word = orvex_json::from_value<WorkStatus>(*status)) item.status = *word;
  }
  if (const Value* priority = remote.find("priority")) take_optional_text(item.priority, *priority);
  if (const Value* assignee = remote.find("assignee")) take_optional_text(item.assignee, *assignee);
  if (const Value* url = remote.find("url")) take_optional_text(item.url, *url);
  if (const Array* labels = array_at(remote, "labels")) {
    item.labels.clear();
    for (const Value& label : *labels) {
      if (const std::string* text = label.if_string()) item.labels.push_back(*text);
    }
  }
  if (const Array* checklist = array_at(remote, "checklist")) {
    item.checklist.clear();
    for (const Value& entry : *checklist) {
      const std::string* text = entry.string_at("text");
      if (text == nullptr) continue;
      ChecklistItem taken;
      taken.text = *text;
      const Value* done = entry.find("done");
      taken.done = done != nullptr && done->is_bool() && done->as_bool();
      if (const std::string* phase = entry.string_at("phase")) taken.phase = *phase;
      item.checklist.push_back(std::move(taken));
    }
  }
}

std::vector<WorkSource> collect_refresh_requests(Host& host) {
  const std::shared_ptr<const Settings> now = host.settings().get();
  std::vector<WorkSource> requests;
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  for (const Workspace& w : now->workspaces) {
    for (const WorkItem& item : w.backlog) {
      if (!item.source || item.sync != SyncState::Synced) continue;
      if (seen.insert(item.source->key()).second) requests.push_back(*item.source);
    }
  }
  return requests;
}

bool apply_inbound(Host& host, const WorkSource& key, const Value& remote) {
  const std::string* rev = remote.string_at("sourceRev");
  const std::optional<std::string> revision = rev ? std::optional<std::string>(*rev) : std::nullopt;
  auto saved = host.settings().update([&](Settings& s) {
    bool changed = false;
    for (Workspace& w : s.workspaces) {
      for (WorkItem& item : w.backlog) {
        if (!item.source || item.source->key() != key.key() || item.sync != SyncState::Synced) continue;
        if (revision && item.source_rev == revision) continue;
        adopt_remote(item, remote, false);
        if (revision) item.source_rev = revision;
        changed = true;
      }
    }
    return changed;
  });
  if (!saved) {
    ORVEX_LOG_DEBUG(kSyncLogTarget, "refresh of {}: {}", key.external_ref, saved.error().message);
    return false;
  }
  return *saved;
}

orvex_engine::Task<void> refresh_linked(std::shared_ptr<Host> host) {
  std::optional<RefreshTurn> turn = RefreshTurn::take(*host);
  if (!turn) co_return;
  do {
    orvex_engine::Task<void> pass = refresh_once(host);
    co_await std::move(pass);
  } while (turn->again());
}

Result<Value> refresh(Host& host, Value) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    ORVEX_LOG_WARN(kSyncLogTarget, "no engine runs background tasks: the refresh does not start");
  } else {
    orvex_engine::Task<void> run = refresh_linked(host.arc());
    (void)orvex_engine::spawn(*engine, std::move(run));
  }
  return Value(Object{{"started", Value(true)}});
}

namespace {

orvex_engine::Task<void> refresh_loop(std::weak_ptr<Host> weak, std::shared_ptr<const orvex_clock::Clock> clock) {
  for (;;) {
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kRefreshEvery);
    std::shared_ptr<Host> host = weak.lock();
    if (!host) co_return;
    orvex_engine::Task<void> refreshing = refresh_linked(std::move(host));
    co_await std::move(refreshing);
  }
}

}  // namespace

void spawn_refresh_loop(std::shared_ptr<Host> host) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    ORVEX_LOG_WARN(kSyncLogTarget, "no engine runs background tasks: provider items are not refreshed");
    return;
  }
  std::shared_ptr<const orvex_clock::Clock> clock = workspaces::clock_handle(*host);
  std::weak_ptr<Host> weak = host;
  host.reset();
  orvex_engine::Task<void> loop = refresh_loop(std::move(weak), std::move(clock));
  (void)orvex_engine::spawn(*engine, std::move(loop));
}

}  // namespace orvex_workspaces::work
