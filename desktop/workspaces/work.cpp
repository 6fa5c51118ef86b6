#include "desktop/workspaces/work.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "desktop/host/time.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/manifest.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/clock.h"
#include "desktop/workspaces/naming.h"
#include "desktop/workspaces/queries.h"
#include "desktop/workspaces/work_sync.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/white_space.h"

namespace orvex_workspaces::work {

namespace {

namespace code = orvex_wm_types::error::code;
namespace wargs = orvex_wm_types::args::work;
using orvex_desktop_model::WorkStatus;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::settings::Settings;

ApiError no_workspace(std::string_view id) { return ApiError(code::not_found, "no workspace " + std::string(id)); }
ApiError no_item(std::string_view id) { return ApiError(code::not_found, "no work item " + std::string(id)); }

Workspace* find_workspace(Settings& s, std::string_view id) {
  for (Workspace& w : s.workspaces) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

WorkItem* find_item(Workspace& w, std::string_view id) {
  for (WorkItem& item : w.backlog) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

std::string now_text(Host& host) { return orvex_host::time::now_rfc3339(workspaces::clock_of(host)); }

// The workspace a changing command works on: the named one, else the active one (made or chosen
// by `active_or_default`, whose error is the answer).
Result<std::string> changing_workspace_id(Host& host, const Value& args) {
  if (std::optional<std::string> named = Scope::named(args)) return std::move(*named);
  auto workspace = workspaces::active_or_default(host);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  return std::move(workspace->id);
}

// Steps 3 to 8 of every changing command: the change runs on the workspace inside one settings
// update, which saves also when the change failed; a successful answer is followed by the two
// window notices and the projection. The workspace's id goes out through `resolved`.
template <class Change>
Result<Value> change_backlog(Host& host, const Value& args, Change&& change, std::string* resolved = nullptr) {
  auto id = changing_workspace_id(host, args);
  if (!id) return std::unexpected(std::move(id.error()));
  auto saved = host.settings().update([&](Settings& s) -> Result<Value> {
    Workspace* workspace = find_workspace(s, *id);
    if (workspace == nullptr) return std::unexpected(no_workspace(*id));
    return change(*workspace);
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (!*saved) return std::unexpected(std::move(saved->error()));
  bridge::windows::insets_changed(host);
  bridge::windows::push_state(host);
  project(host, *id);
  if (resolved != nullptr) *resolved = std::move(*id);
  return std::move(**saved);
}

}  // namespace

std::optional<std::string> Scope::named(const Value& args) {
  const std::string* given = args.is_object() ? args.string_at("workspaceId") : nullptr;
  if (given == nullptr) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(*given);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<std::optional<Workspace>> scoped_workspace(Host& host, const Value& args) {
  const std::shared_ptr<const Settings> now = host.settings().get();
  const std::optional<std::string> named = Scope::named(args);
  const std::optional<std::string>& wanted = named ? named : now->active_workspace;
  if (wanted) {
    for (const Workspace& w : now->workspaces) {
      if (w.id == *wanted) return w;
    }
  }
  if (named) return std::unexpected(no_workspace(*named));
  return std::optional<Workspace>();
}

std::string next_id(const std::vector<WorkItem>& backlog) {
  for (std::size_t n = backlog.size() + 1;; ++n) {
    std::string id = "wt-" + std::to_string(n);
    if (std::ranges::none_of(backlog, [&](const WorkItem& item) { return item.id == id; })) return id;
  }
}

Result<void> set_active_in(Workspace& workspace, std::string_view id, std::string_view now) {
  WorkItem* chosen = find_item(workspace, id);
  if (chosen == nullptr) return std::unexpected(no_item(id));
  workspace.active_item = std::string(id);
  for (WorkItem& item : workspace.backlog) {
    if (&item == chosen || item.status != WorkStatus::Active) continue;
    item.status = WorkStatus::Todo;
    item.updated_at = std::string(now);
  }
  if (chosen->status == WorkStatus::Backlog || chosen->status == WorkStatus::Todo) {
    chosen->status = WorkStatus::Active;
    chosen->updated_at = std::string(now);
  }
  return {};
}

// ---- the commands ----

Result<Value> providers(Host& host) {
  return bridge::apps::provider_catalogue(host, orvex_wm_types::manifest::ProviderKind::WorkItems);
}

Result<Value> list(Host& host, Value args) {
  auto workspace = scoped_workspace(host, args);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  if (!*workspace) {
    return Value(Object{{"workspaceId", Value()}, {"active", Value()}, {"items", Value(Array())}});
  }
  const Workspace& w = **workspace;
  return Value(Object{{"workspaceId", Value(w.id)},
                      {"active", w.active_item ? Value(*w.active_item) : Value()},
                      {"items", orvex_json::to_value(w.backlog)}});
}

Result<Value> active(Host& host, Value args) {
  auto workspace = scoped_workspace(host, args);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  if (!*workspace) return Value();
  const WorkItem* item = (*workspace)->active_work();
  return item ? orvex_json::to_value(*item) : Value();
}

Result<Value> add(Host& host, Value args) {
  auto parsed = parse<wargs::AddArgs>(args);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::string now = now_text(host);
  wargs::AddArgs& a = *parsed;
  auto answer = change_backlog(host, args, [&](Workspace& w) -> Result<Value> {
    if (a.source) {
      if (const WorkItem* same = w.work_by_source(*a.source)) return orvex_json::to_value(*same);
    }
    WorkItem item;
    item.id = next_id(w.backlog);
    item.title = std::move(a.title);
    item.description = std::move(a.description);
    item.status = a.status.value_or(WorkStatus::Todo);
    item.priority = std::move(a.priority);
    item.labels = std::move(a.labels);
    item.assignee = std::move(a.assignee);
    item.checklist = std::move(a.checklist);
    item.url = std::move(a.url);
    item.source = std::move(a.source);
    item.source_rev = std::move(a.source_rev);
    std::int64_t order = 0;
    for (const WorkItem& other : w.backlog) order = std::max(order, other.order + 1);
    item.order = order;
    item.created_at = now;
    item.updated_at = now;
    const std::string id = item.id;
    w.backlog.push_back(std::move(item));
    if (a.activate || !w.active_item) {
      if (auto activated = set_active_in(w, id, now); !activated) return std::unexpected(activated.error());
    }
    return orvex_json::to_value(*find_item(w, id));
  });
  if (!answer) return answer;
  // A workspace still named by placeholder may take its name from the item now.
  std::optional<std::string> target = Scope::named(args);
  if (!target) target = workspaces::active_id(host);
  if (target && workspaces::naming::adopt_proposed(host, *target)) bridge::windows::push_state(host);
  return answer;
}

Result<Value> activate(Host& host, Value args) {
  auto parsed = parse<wargs::IdArgs>(args);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::string now = now_text(host);
  return change_backlog(host, args, [&](Workspace& w) -> Result<Value> {
    if (auto activated = set_active_in(w, parsed->id, now); !activated) return std::unexpected(activated.error());
    return Value(Object{{"active", Value(parsed->id)}});
  });
}

Result<Value> set_status(Host& host, Value args) {
  auto parsed = parse<wargs::StatusArgs>(args);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::string now = now_text(host);
  std::string workspace_id;
  auto answer = change_backlog(
      host, args,
      [&](Workspace& w) -> Result<Value> {
        WorkItem* item = find_item(w, parsed->id);
        if (item == nullptr) return std::unexpected(no_item(parsed->id));
        item->status = parsed->status;
        item->updated_at = now;
        if (item->source) item->sync = orvex_desktop_model::SyncState::Syncing;
        return orvex_json::to_value(*item);
      },
      &workspace_id);
  if (!answer) return answer;
  const Value* source = answer->find("source");
  const std::string* item_id = answer->string_at("id");
  if (source != nullptr && !source->is_null() && item_id != nullptr) {
    spawn_status_relay(host.arc(), workspace_id, *item_id);
  }
  return answer;
}

Result<Value> edit(Host& host, Value args) {
  auto parsed = parse<wargs::EditArgs>(args);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::string now = now_text(host);
  wargs::EditArgs& e = *parsed;
  return change_backlog(host, args, [&](Workspace& w) -> Result<Value> {
    WorkItem* item = find_item(w, e.id);
    if (item == nullptr) return std::unexpected(no_item(e.id));
    if (e.title) item->title = std::move(*e.title);
    if (e.description) item->description = std::move(*e.description);
    if (e.priority) item->priority = std::move(e.priority);
    if (e.labels) item->labels = std::move(*e.labels);
    if (e.assignee) item->assignee = std::move(e.assignee);
    if (e.url) item->url = std::move(e.url);
    item->updated_at = now;
    return orvex_json::to_value(*item);
  });
}

Result<Value> checklist(Host& host, Value args) {
  auto parsed = parse<wargs::ChecklistArgs>(args);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::string now = now_text(host);
  return change_backlog(host, args, [&](Workspace& w) -> Result<Value> {
    WorkItem* item = find_item(w, parsed->id);
    if (item == nullptr) return std::unexpected(no_item(parsed->id));
    if (parsed->index >= item->checklist.size()) {
      return std::unexpected(ApiError(code::not_found, "no checklist item " + std::to_string(parsed->index)));
    }
    item->checklist[parsed->index].done = parsed->done;
    item->updated_at = now;
    return orvex_json::to_value(*item);
  });
}

Result<Value> reorder(Host& host, Value args) {
  auto parsed = parse<wargs::ReorderArgs>(args);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return change_backlog(host, args, [&](Workspace& w) -> Result<Value> {
    auto found = std::ranges::find_if(w.backlog, [&](const WorkItem& item) { return item.id == parsed->id; });
    if (found == w.backlog.end()) return std::unexpected(no_item(parsed->id));
    WorkItem moved = std::move(*found);
    w.backlog.erase(found);
    // Counted on the backlog without the item, so a position past the end puts it last.
    const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(parsed->to_index, w.backlog.size()));
    w.backlog.insert(w.backlog.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
    for (std::size_t i = 0; i < w.backlog.size(); ++i) w.backlog[i].order = static_cast<std::int64_t>(i);
    return Value();
  });
}

Result<Value> remove(Host& host, Value args) {
  auto parsed = parse<wargs::IdArgs>(args);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return change_backlog(host, args, [&](Workspace& w) -> Result<Value> {
    const std::size_t removed = std::erase_if(w.backlog, [&](const WorkItem& item) { return item.id == parsed->id; });
    if (removed == 0) return std::unexpected(no_item(parsed->id));
    if (w.active_item == parsed->id) w.active_item.reset();
    return Value();
  });
}

}  // namespace orvex_workspaces::work
