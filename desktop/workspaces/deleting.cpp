#include "desktop/workspaces/deleting.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/closing.h"
#include "desktop/workspaces/git.h"
#include "desktop/workspaces/worktree.h"
#include "libs/platform/engine/engine.h"

namespace orvex_workspaces::workspaces {
namespace {

namespace fs = std::filesystem;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

Array texts(std::vector<std::string> items) {
  Array out;
  for (std::string& item : items) out.emplace_back(std::move(item));
  return out;
}

// Before the packages stop: the workspace read, the unsaved refusal for a caller who is not the
// person, the sticky windows moved away.
Result<std::pair<Workspace, std::vector<std::string>>> prepare(Host& host, const std::string& id, bool by_the_person) {
  std::optional<Workspace> workspace = get(host, id);
  if (!workspace) return std::unexpected(ApiError("not_found", "no workspace " + id));
  if (!by_the_person) {
    Result<Value> plan = closing::plan(host, id);
    if (!plan) return std::unexpected(std::move(plan).error());
    const Value* unsaved = plan->find("unsaved");
    if (unsaved != nullptr && unsaved->is_array() && !unsaved->as_array().empty()) {
      return std::unexpected(ApiError("unsaved", closing::titles(unsaved->as_array()) +
                                                     " unsaved changes; save or close them first, then close the workspace"));
    }
  }
  std::vector<std::string> sticky_kept = bridge::windows::sticky::rehome(host, id);
  return std::pair{std::move(*workspace), std::move(sticky_kept)};
}

// After the packages stopped: the windows closed, the worktrees removed and pruned (git runs one
// after another), the record dropped and the port told. The report.
Result<Value> finish(Host& host, const std::string& id, const Workspace& workspace, bool force,
                     std::vector<std::string> sticky_kept) {
  // The sticky windows went elsewhere first; what is still the workspace's own closes, failures
  // ignored: unsaved changes do not stop a delete.
  const closing::OwnWindows own = closing::own_windows(host, id);
  for (const auto* list : {&own.rest, &own.sticky}) {
    for (const orvex_desktop_model::WindowInfo& window : *list) (void)bridge::windows::close_window(host, window.id);
  }
  std::vector<std::string> removed;
  Array left;
  std::vector<std::string> branches;
  std::vector<std::string> repos;
  for (const auto& source : workspace.sources) {
    if (!source.git) continue;
    branches.push_back(source.git->branch);
    if (std::find(repos.begin(), repos.end(), source.git->repo) == repos.end()) repos.push_back(source.git->repo);
    std::error_code ec;
    if (!fs::is_directory(source.path, ec)) {
      removed.push_back(source.path);
      continue;
    }
    auto gone = remove_worktree(source.git->repo, source.path, force);
    if (gone) {
      removed.push_back(source.path);
      continue;
    }
    std::fprintf(stderr, "[orvex-desktop] leaving worktree %s: %s\n", source.path.c_str(), gone.error().message.c_str());
    left.push_back(Value(Object{{"path", Value(source.path)},
                                {"branch", Value(source.git->branch)},
                                {"reason", Value(gone.error().message)}}));
  }
  for (const std::string& repo : repos) (void)run_git(repo, {"worktree", "prune"}, GitAccess::persons);

  auto saved = host.settings().update([&id](orvex_settings::settings::Settings& s) {
    std::erase_if(s.workspaces, [&id](const Workspace& w) { return w.id == id; });
    if (s.active_workspace == id) {
      s.active_workspace = s.workspaces.empty() ? std::nullopt : std::optional<std::string>(s.workspaces.front().id);
    }
  });
  if (!saved) return std::unexpected(std::move(saved).error());
  bridge::windows::apply_workspace_visibility(host);
  bridge::windows::insets_changed(host);
  bridge::windows::push_state(host);
  return Value(Object{{"deleted", Value(id)},
                      {"removedWorktrees", Value(texts(std::move(removed)))},
                      {"leftInPlace", Value(std::move(left))},
                      {"stickyKept", Value(texts(std::move(sticky_kept)))},
                      {"branchKept", Value(texts(std::move(branches)))}});
}

}  // namespace

orvex_engine::Task<Result<Value>> delete_workspace(std::shared_ptr<Host> host, std::string id, bool force,
                                                   bool by_the_person) {
  auto read = [&host, &id, by_the_person] { return prepare(*host, id, by_the_person); };
  auto prepared = co_await orvex_engine::blocking(std::move(read));
  if (!prepared) co_return std::unexpected(std::move(prepared).error());
  orvex_engine::Task<void> stopping = bridge::apps::stop_for_workspace(*host, id);
  co_await std::move(stopping);
  auto rest = [&host, &id, &prepared, force] {
    return finish(*host, id, prepared->first, force, std::move(prepared->second));
  };
  co_return co_await orvex_engine::blocking(std::move(rest));
}

}  // namespace orvex_workspaces::workspaces
