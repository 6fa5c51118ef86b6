#include "desktop/workspaces/closing.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "desktop/consent/gate.h"
#include "desktop/host/time.h"
#include "desktop/settings/store.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/clock.h"
#include "desktop/workspaces/deleting.h"
#include "desktop/workspaces/naming.h"
#include "desktop/workspaces/session.h"
#include "desktop/workspaces/switching.h"
#include "desktop/workspaces/trashing.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"

namespace orvex_workspaces::workspaces::closing {

namespace {

namespace error_code = orvex_wm_types::error::code;
using orvex_desktop_model::WindowInfo;
using orvex_host::host::DispatchResult;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::settings::ClosedWorkspace;
using orvex_settings::settings::Settings;
using orvex_wm_types::caller::Caller;
using PersistedWindow = orvex_workspaces::bridge::session::PersistedWindow;

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

ApiError no_workspace(std::string_view id) {
  return ApiError(error_code::not_found, "no workspace " + std::string(id));
}

bool is_directory(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error) && !error;
}

// "Browser", "Terminal", ...: the kind's word with its first letter in upper case.
std::string kind_name(orvex_desktop_model::WindowKind kind) {
  std::string word = orvex_json::to_value(kind).as_string();
  if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

// Closes each window through the bridge, appending the ids of those that closed to `stopped`.
void close_each(Host& host, const std::vector<std::string>& ids, Array& stopped) {
  for (const std::string& id : ids) {
    if (bridge::windows::close_window(host, id)) stopped.emplace_back(id);
  }
}

// What a close has found before the package stop, or why it ends there.
struct Prepared {
  Workspace workspace;
  std::vector<std::string> to_close;  // the plan's window ids
  Array sticky_kept;
  std::vector<Value> saved;
};

// Close steps 1 to 6: the plan and its refusals, the record to store, the sticky hand-over and
// the saved windows.
Result<Prepared> prepare_close(Host& host, std::string_view id, bool stop) {
  Result<Value> planned = plan(host, id);
  if (!planned) return std::unexpected(std::move(planned.error()));
  const Array& windows = planned->find("windows")->as_array();
  const Array& unsaved = planned->find("unsaved")->as_array();
  if (!unsaved.empty()) {
    return std::unexpected(ApiError(
        code::unsaved, titles(unsaved) + " unsaved changes; save or close them first, then close the workspace"));
  }
  if (!windows.empty() && !stop) {
    return std::unexpected(ApiError(code::workspace_busy, "closing stops " + std::to_string(windows.size()) +
                                                              " open window(s): " + titles(windows) +
                                                              ". Confirm with stop: true"));
  }
  std::optional<Workspace> workspace = get(host, id);
  if (!workspace) return std::unexpected(no_workspace(id));
  Prepared prepared{std::move(*workspace), {}, {}, {}};
  for (const Value& line : windows) {
    if (const std::string* window_id = line.string_at("id")) prepared.to_close.push_back(*window_id);
  }
  // Sticky windows move away first, so that the windows that stay on screen are not saved.
  for (std::string& text : bridge::windows::sticky::rehome(host, id)) {
    prepared.sticky_kept.emplace_back(std::move(text));
  }
  prepared.saved = saved_windows(host, id);
  return prepared;
}

// Close steps 8 to 13: the windows closed, the record moved, the windows told.
Result<Value> finish_close(Host& host, Prepared prepared) {
  const std::string& id = prepared.workspace.id;
  Array stopped;
  close_each(host, prepared.to_close, stopped);
  // Windows of the workspace that opened after the plan was made.
  std::vector<std::string> late;
  for (const WindowInfo& window : own_windows(host, id).rest) late.push_back(window.id);
  close_each(host, late, stopped);

  Array kept;
  for (std::string& path : folders(prepared.workspace)) kept.emplace_back(std::move(path));
  const std::size_t windows_saved = prepared.saved.size();
  ClosedWorkspace record{prepared.workspace, orvex_host::time::now_rfc3339(clock_of(host)), std::move(prepared.saved)};
  auto saved = host.settings().update([&record, &id](Settings& s) {
    std::erase_if(s.workspaces, [&id](const Workspace& w) { return w.id == id; });
    std::erase_if(s.closed_workspaces, [&id](const ClosedWorkspace& c) { return c.workspace.id == id; });
    s.closed_workspaces.push_back(std::move(record));
    if (s.active_workspace == id) {
      s.active_workspace = s.workspaces.empty() ? std::nullopt : std::optional<std::string>(s.workspaces.front().id);
    }
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  bridge::windows::apply_workspace_visibility(host);
  bridge::windows::insets_changed(host);
  bridge::windows::push_state(host);
  return Value(Object{{"closed", Value(id)},
                      {"kept", Value(std::move(kept))},
                      {"stoppedWindows", Value(std::move(stopped))},
                      {"stickyKept", Value(std::move(prepared.sticky_kept))},
                      {"windowsSaved", Value(windows_saved)}});
}

// What a reopen has done before the window restore.
struct Reopened {
  std::string path;
  std::vector<Value> windows;
};

// Reopen steps 1 to 6: the record found and checked, moved back and made active.
Result<Reopened> move_back(Host& host, std::string_view id) {
  const std::shared_ptr<const Settings> now = host.settings().get();
  const ClosedWorkspace* found = nullptr;
  for (const ClosedWorkspace& c : now->closed_workspaces) {
    if (c.workspace.id == id) {
      found = &c;
      break;
    }
  }
  if (found == nullptr) {
    return std::unexpected(ApiError(error_code::not_found, "no closed workspace " + std::string(id)));
  }
  const std::optional<std::string> path = found->workspace.primary_path();
  if (!path) return std::unexpected(ApiError(code::folder_missing, std::string(id) + " has no folder to reopen"));
  if (!is_directory(*path)) {
    return std::unexpected(ApiError(code::folder_missing, *path + " is no longer there; nothing was recreated"));
  }
  if (std::optional<Workspace> other = by_primary_path(host, *path)) {
    return std::unexpected(ApiError(error_code::already_open, *path + " is already open as " + other->display_name() +
                                                                  " (" + other->id + ")"));
  }
  if (get(host, id)) return std::unexpected(ApiError(error_code::already_open, std::string(id) + " is already open"));
  Workspace workspace = found->workspace;
  Reopened reopened{*path, found->windows};
  auto saved = host.settings().update([&workspace, &id](Settings& s) {
    std::erase_if(s.closed_workspaces, [&id](const ClosedWorkspace& c) { return c.workspace.id == id; });
    s.workspaces.push_back(std::move(workspace));
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  Result<Value> switched = switch_to(host, id);
  if (!switched) return std::unexpected(std::move(switched.error()));
  return reopened;
}

Value restored(std::uint64_t count, Array skipped) {
  return Value(Object{{"restored", Value(count)}, {"skipped", Value(std::move(skipped))}});
}

}  // namespace

OwnWindows own_windows(Host& host, std::string_view id) {
  OwnWindows own;
  for (WindowInfo& window : bridge::windows::list(host)) {
    if (window.host_id || window.workspace_id != id) continue;
    (window.sticky ? own.sticky : own.rest).push_back(std::move(window));
  }
  return own;
}

Value window_line(Host& host, const WindowInfo& window) {
  const std::string& title = window.title ? *window.title : window.app_id ? *window.app_id : window.id;
  return Value(Object{{"id", Value(window.id)},
                      {"title", Value(title)},
                      {"appId", optional_text(window.app_id)},
                      {"agent", optional_text(window.agent)},
                      {"dirty", Value(bridge::windows::dirty(host, window.id))}});
}

std::string titles(const Array& lines) {
  std::string out;
  bool first = true;
  for (const Value& line : lines) {
    const std::string* title = line.string_at("title");
    if (title == nullptr) continue;
    if (!first) out.append(", ");
    out.append(*title);
    first = false;
  }
  return out;
}

std::vector<std::string> folders(const Workspace& workspace) {
  std::vector<std::string> out;
  out.reserve(workspace.sources.size());
  for (const auto& source : workspace.sources) out.push_back(source.path);
  return out;
}

std::vector<Value> saved_windows(Host& host, std::string_view id) {
  std::optional<bridge::session::Snapshot> snapshot = bridge::session::snapshot(host);
  if (!snapshot) return {};
  std::vector<PersistedWindow> own;
  for (PersistedWindow& window : snapshot->windows) {
    if (window.workspace_id == id) own.push_back(std::move(window));
  }
  std::stable_sort(own.begin(), own.end(),
                   [](const PersistedWindow& a, const PersistedWindow& b) { return a.z < b.z; });
  std::vector<Value> out;
  out.reserve(own.size());
  for (const PersistedWindow& window : own) out.push_back(orvex_json::to_value(window));
  return out;
}

Result<Value> plan(Host& host, std::string_view id) {
  std::optional<Workspace> workspace = get(host, id);
  if (!workspace) return std::unexpected(no_workspace(id));
  const OwnWindows own = own_windows(host, id);
  Array lines;
  Array unsaved;
  std::uint64_t agents = 0;
  for (const WindowInfo& window : own.rest) {
    Value line = window_line(host, window);
    if (!line.find("agent")->is_null()) ++agents;
    if (line.find("dirty")->as_bool()) unsaved.push_back(line);
    lines.push_back(std::move(line));
  }
  Array pinned;
  for (const WindowInfo& window : own.sticky) pinned.emplace_back(window.id);
  Array keeps;
  Array removes;
  Array branches;
  for (const auto& source : workspace->sources) {
    keeps.emplace_back(source.path);
    if (!source.git) continue;
    removes.emplace_back(Object{{"path", Value(source.path)},
                                {"repo", Value(source.git->repo)},
                                {"branch", Value(source.git->branch)},
                                {"exists", Value(is_directory(source.path))}});
    branches.emplace_back(source.git->branch);
  }
  return Value(Object{{"id", Value(workspace->id)},
                      {"name", Value(workspace->display_name())},
                      {"windows", Value(std::move(lines))},
                      {"agents", Value(agents)},
                      {"unsaved", Value(std::move(unsaved))},
                      {"pinned", Value(std::move(pinned))},
                      {"keeps", Value(std::move(keeps))},
                      {"deleteRemoves", Value(std::move(removes))},
                      {"branchesKept", Value(std::move(branches))}});
}

orvex_engine::Task<Result<Value>> close(std::shared_ptr<Host> host, std::string id, bool stop) {
  auto prepare = [&host, &id, stop] { return prepare_close(*host, id, stop); };
  Result<Prepared> prepared = co_await orvex_engine::blocking(std::move(prepare));
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  orvex_engine::Task<void> stopping = bridge::apps::stop_for_workspace(*host, id);
  co_await std::move(stopping);
  auto finish = [&host, &prepared] { return finish_close(*host, std::move(*prepared)); };
  co_return co_await orvex_engine::blocking(std::move(finish));
}

Value closed(Host& host) {
  const std::shared_ptr<const Settings> now = host.settings().get();
  Array out;
  out.reserve(now->closed_workspaces.size());
  for (auto c = now->closed_workspaces.rbegin(); c != now->closed_workspaces.rend(); ++c) {
    const std::optional<std::string> path = c->workspace.primary_path();
    out.emplace_back(Object{{"id", Value(c->workspace.id)},
                            {"name", Value(c->workspace.display_name())},
                            {"path", optional_text(path)},
                            {"closedAt", Value(c->closed_at)},
                            {"exists", Value(path && is_directory(*path))}});
  }
  return Value(std::move(out));
}

orvex_engine::Task<Value> restore_windows(std::shared_ptr<Host> host, std::string id, std::vector<Value> saved) {
  Array skipped;
  Array kept;
  for (Value& record : saved) {
    auto decoded = orvex_json::from_value<PersistedWindow>(record);
    if (!decoded) {
      skipped.emplace_back("an unreadable saved window: " + decoded.error().message);
      continue;
    }
    if (decoded->workspace_id != id) {
      skipped.emplace_back(kind_name(decoded->kind) + " saved for another workspace");
      continue;
    }
    kept.push_back(std::move(record));
  }
  Value args(Object{{"windows", Value(std::move(kept))}});
  orvex_engine::Task<DispatchResult> sent =
      host->dispatch_as(Caller(Caller::System{}), "session.restoreWindows", std::move(args));
  DispatchResult answer = co_await std::move(sent);
  if (!answer) {
    skipped.emplace_back("the windows could not be restored: " + answer.error().message);
    co_return restored(0, std::move(skipped));
  }
  if (const Value* theirs = answer->find("skipped"); theirs != nullptr && theirs->is_array()) {
    for (const Value& reason : theirs->as_array()) {
      if (reason.is_string()) skipped.push_back(reason);
    }
  }
  std::uint64_t count = 0;
  if (const Value* number = answer->find("restored"); number != nullptr) count = number->to_u64().value_or(0);
  co_return restored(count, std::move(skipped));
}

orvex_engine::Task<Result<Value>> reopen(std::shared_ptr<Host> host, std::string id) {
  auto move = [&host, &id] { return move_back(*host, id); };
  Result<Reopened> reopened = co_await orvex_engine::blocking(std::move(move));
  if (!reopened) co_return std::unexpected(std::move(reopened.error()));
  Value restore = restored(0, Array());
  if (!reopened->windows.empty()) {
    orvex_engine::Task<Value> restoring = restore_windows(host, id, std::move(reopened->windows));
    restore = co_await std::move(restoring);
  }
  co_return Value(Object{{"reopened", Value(id)},
                         {"path", Value(reopened->path)},
                         {"windowsRestored", *restore.find("restored")},
                         {"skipped", *restore.find("skipped")}});
}

Result<void> the_persons(const Caller& caller, std::string_view action) {
  if (orvex_policy::permissions::consent_gate::stands_for_the_person(caller)) return {};
  return std::unexpected(ApiError(code::consent_is_the_persons,
                                  std::string(action) +
                                      " discards work, so only the person does it, from the workspaces sidebar after "
                                      "seeing exactly what is lost; " +
                                      caller.address() + " cannot"));
}

orvex_engine::Task<DispatchResult> dispatch(std::shared_ptr<Host> host, Caller caller, std::string name, Value args) {
  if (name == "workspace.closed") {
    auto list = [&host] { return closed(*host); };
    co_return co_await orvex_engine::blocking(std::move(list));
  }
  Result<Args> decoded = orvex_wm_types::error::parse<Args>(orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  Args a = std::move(*decoded);
  if (name == "workspace.closePlan") {
    auto planned = [&host, &a] { return plan(*host, a.id); };
    co_return co_await orvex_engine::blocking(std::move(planned));
  }
  if (name == "workspace.close") {
    orvex_engine::Task<Result<Value>> closing = close(host, std::move(a.id), a.stop);
    co_return co_await std::move(closing);
  }
  if (name == "workspace.reopen") {
    orvex_engine::Task<Result<Value>> reopening = reopen(host, std::move(a.id));
    co_return co_await std::move(reopening);
  }
  if (name == "workspace.trashPlan") {
    auto planned = [&host, &a] { return trashing::plan(*host, a.id); };
    co_return co_await orvex_engine::blocking(std::move(planned));
  }
  if (name == "workspace.delete") {
    if (a.force) {
      Result<void> allowed = the_persons(caller, "deleting a worktree with uncommitted changes");
      if (!allowed) co_return std::unexpected(std::move(allowed.error()));
    }
    auto resolve = [&host, &a] { return naming::resolve_ref(*host, a.id); };
    Result<std::string> resolved = co_await orvex_engine::blocking(std::move(resolve));
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    const bool by_the_person = the_persons(caller, "deleting").has_value();
    orvex_engine::Task<Result<Value>> deleting = delete_workspace(host, std::move(*resolved), a.force, by_the_person);
    co_return co_await std::move(deleting);
  }
  if (name == "workspace.trash") {
    Result<void> allowed = the_persons(caller, "moving a workspace's folders to the Trash");
    if (!allowed) co_return std::unexpected(std::move(allowed.error()));
    orvex_engine::Task<Result<Value>> trashing =
        trashing::trash_with(host, std::move(a.id), std::move(a.confirm), trashing::system_trash);
    co_return co_await std::move(trashing);
  }
  co_return std::unexpected(ApiError(error_code::not_found, name + " is not a workspace close command"));
}

}  // namespace orvex_workspaces::workspaces::closing
