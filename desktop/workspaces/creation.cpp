#include "desktop/workspaces/creation.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/wm-types/args.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/folder.h"
#include "desktop/workspaces/git_facts.h"
#include "desktop/workspaces/naming.h"
#include "desktop/workspaces/queries.h"
#include "desktop/workspaces/sources.h"
#include "desktop/workspaces/start_from.h"
#include "desktop/workspaces/worktree.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_workspaces::workspaces {

namespace {

namespace error_code = orvex_wm_types::error::code;
using orvex_desktop_model::WorkspaceSource;
using orvex_desktop_model::WorktreeInfo;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::settings::Settings;

// Creations one at a time, from the reuse test to the save and the taking back of a record whose
// save failed: the reuse test and the id search work on snapshots, and the taking back removes
// every record with the new id, which must not be another creation's.
std::recursive_mutex CREATING;

bool is_there(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error) && !error;
}

// The first free "ws-<n>" counted from the number of open workspaces plus one, skipping the ids
// of open and closed workspaces.
std::string next_id(const Settings& settings) {
  std::set<std::string, std::less<>> taken;
  for (const Workspace& workspace : settings.workspaces) taken.insert(workspace.id);
  for (const auto& closed : settings.closed_workspaces) taken.insert(closed.workspace.id);
  std::size_t n = settings.workspaces.size() + 1;
  while (taken.contains("ws-" + std::to_string(n))) ++n;
  return "ws-" + std::to_string(n);
}

// Whether the folder holds the wanted worktree: a work tree on exactly that branch of the same
// repository.
bool is_wanted_worktree(const std::filesystem::path& target, std::string_view branch, const std::filesystem::path& repo,
                        const GitLimits& limits) {
  const std::optional<WorktreeInfo> facts = git_facts::read(target, std::nullopt, limits);
  return facts && facts->branch == branch && git_facts::same_path(facts->repo, path_text(repo));
}

// Takes the record of a failed save back: every workspace with the id goes, and an active id that
// named it moves to the first remaining workspace or is cleared. Its own save error is ignored.
void take_back_record(Host& host, const std::string& id) {
  (void)host.settings().update([&id](Settings& s) {
    std::erase_if(s.workspaces, [&id](const Workspace& w) { return w.id == id; });
    if (s.active_workspace == id) {
      s.active_workspace = s.workspaces.empty() ? std::nullopt : std::optional<std::string>(s.workspaces.front().id);
    }
  });
}

// The worktree of a creation that checked one out.
struct CheckedOut {
  std::filesystem::path target;
  bool created_branch = false;
};

// The worktree way's steps from the storage check to a source on the target: checked out, or the
// wanted worktree taken as it is (then `checked_out` stays empty).
Result<void> make_worktree(Host& host, const std::filesystem::path& repo, const std::filesystem::path& target,
                           const std::string& branch, const std::optional<std::string>& base,
                           std::optional<CheckedOut>& checked_out, const GitLimits& limits) {
  const std::filesystem::path root = worktree_root(host, repo);
  if (std::optional<ApiError> refused = bridge::storage::preflight(host, false, target)) {
    return std::unexpected(std::move(*refused));
  }
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) {
    return std::unexpected(
        ApiError(error_code::internal, "mkdir " + path_text(root) + ": " + orvex_fs::os_error_text(error)));
  }
  if (is_wanted_worktree(target, branch, repo, limits)) return {};
  std::error_code status_error;
  if (std::filesystem::exists(std::filesystem::symlink_status(target, status_error))) {
    auto repaired = repair_stale_target(repo, target, limits);
    if (!repaired) return std::unexpected(std::move(repaired.error()));
  }
  const bool existed = branch_exists(repo, branch, limits);
  std::optional<std::string> start;
  if (base && !orvex_text::trim(*base).empty()) start = base;
  auto added = add_worktree(repo, target, branch, existed, start, limits);
  if (!added) {
    if (is_already_there(added.error().message)) {
      if (is_wanted_worktree(target, branch, repo, limits)) return {};
      return std::unexpected(std::move(added.error()));
    }
    const Rollback rollback = rollback_worktree(repo, target, branch, !existed, limits);
    return std::unexpected(compose_failure(kStageCheckout, added.error().message, rollback));
  }
  checked_out = CheckedOut{target, !existed};
  return {};
}

}  // namespace

Result<Workspace> create(Host& host, const std::optional<std::string>& name, std::string_view folder,
                         const std::optional<std::string>& worktree, const std::optional<std::string>& base,
                         const GitLimits& limits) {
  const std::string expanded = expand(folder);
  const std::string expanded_text = orvex_json::lossy_utf8(expanded);
  const std::filesystem::path path(expanded);

  // Folders made here, taken back when the creation fails after all.
  std::optional<std::filesystem::path> made_top;
  auto unmake = [&] {
    if (made_top) folder::unmake(path, *made_top);
  };
  if (!worktree && !is_there(path)) {
    auto top = folder::make(path);
    if (!top) return std::unexpected(std::move(top.error()));
    made_top = std::move(*top);
    bridge::trace(host, "workspace", "folderCreated",
                  Value(Object{{"folder", Value(expanded_text)}, {"top", Value(path_text(*made_top))}}));
  }
  if (!is_folder(path)) {
    return std::unexpected(ApiError(error_code::not_found, expanded_text + " is not a directory"));
  }
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) {
    unmake();
    return std::unexpected(
        ApiError(error_code::internal, "cannot resolve " + expanded_text + ": " + orvex_fs::os_error_text(error)));
  }

  std::filesystem::path identity = canonical;
  if (worktree) {
    const git_gateway::RepoProbe probe = git_gateway::probe_repo(canonical, limits);
    if (probe.kind == git_gateway::RepoProbe::Kind::not_repo) {
      return std::unexpected(ApiError(error_code::invalid_args,
                                      path_text(canonical) + " is not a git repository, so it cannot host a worktree"));
    }
    if (probe.kind == git_gateway::RepoProbe::Kind::failed) {
      return std::unexpected(ApiError(error_code::git_failed, "could not check whether " + path_text(canonical) +
                                                                  " is a git repository: " + probe.message));
    }
    identity = worktree_target(worktree_root(host, canonical), *worktree);
  }

  std::unique_lock creating(CREATING);
  if (std::optional<Workspace> found = by_primary_path(host, identity)) {
    auto saved = host.settings().update([&found](Settings& s) { s.active_workspace = found->id; });
    if (!saved) {
      creating.unlock();
      unmake();
      return std::unexpected(std::move(saved.error()));
    }
    return std::move(*found);
  }

  const std::shared_ptr<const Settings> now = host.settings().get();
  Workspace record;
  record.id = next_id(*now);
  WorkspaceSource source;
  source.kind = orvex_desktop_model::local_kind();
  source.path = path_text(canonical);
  source.primary = true;

  std::optional<CheckedOut> checked_out;
  if (worktree) {
    auto made = make_worktree(host, canonical, identity, *worktree, base, checked_out, limits);
    if (!made) return std::unexpected(std::move(made.error()));
    source.path = path_text(identity);
    WorktreeInfo git;
    git.repo = path_text(canonical);
    git.branch = *worktree;
    source.git = std::move(git);
  }
  record.sources.push_back(std::move(source));

  const std::string_view wanted = name ? orvex_text::trim(*name) : std::string_view();
  std::string proposed;
  if (!wanted.empty()) {
    proposed = std::string(wanted);
    record.custom_name = true;
  } else {
    proposed = naming::derive(naming::facts_of(record));
  }
  std::vector<std::string> taken;
  for (const Workspace& workspace : now->workspaces) taken.push_back(workspace.name);
  record.name = naming::unique(proposed, worktree ? std::optional<std::string_view>(*worktree) : std::nullopt, taken);

  auto saved = host.settings().update([&record](Settings& s) {
    s.workspaces.push_back(record);
    s.active_workspace = record.id;
  });
  if (saved) return record;

  ApiError failure = std::move(saved.error());
  take_back_record(host, record.id);
  creating.unlock();
  if (checked_out) {
    Rollback rollback =
        rollback_worktree(canonical, checked_out->target, *worktree, checked_out->created_branch, limits);
    rollback.done.emplace_back("rolled back the workspace settings record");
    return std::unexpected(compose_failure(kStageSave, failure.message, rollback));
  }
  unmake();
  return std::unexpected(std::move(failure));
}

Result<Workspace> create_first(Host& host) {
  // Several callers can find the list empty at once. Only the first makes the workspace; a later
  // one must not make it again (its reuse would take the active place back from a newer choice).
  std::lock_guard creating(CREATING);
  if (!host.settings().get()->workspaces.empty()) return active_or_default(host);
  return create(host, std::nullopt, sources::default_folder(), std::nullopt, std::nullopt);
}

Result<Workspace> active_or_default_for_app(Host& host) {
  auto workspace = active_or_default(host);
  if (!workspace) return workspace;
  for (WorkspaceSource& source : workspace->sources) {
    if (auto facts = git_facts::for_app(host, source.path)) source.git = std::move(*facts);
  }
  return workspace;
}

Result<Value> create_command(Host& host, const orvex_wm_types::caller::Caller& caller, Value args) {
  auto parsed = orvex_wm_types::error::parse<orvex_wm_types::args::workspace::WorkspaceCreateArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto made = packages::start_from::create(host, parsed->name, parsed->folder, parsed->worktree, parsed->base,
                                           parsed->from);
  if (!made) return std::unexpected(std::move(made.error()));
  const Workspace& created = made->workspace;
  if (caller.holds<orvex_wm_types::caller::Caller::Console>()) {
    auto granted = trust::grant(host, created.id);
    if (!granted) return std::unexpected(std::move(granted.error()));
  }
  bridge::windows::apply_workspace_visibility(host);
  bridge::windows::push_state(host);
  refresh_git(host);
  std::optional<Workspace> enriched = enriched_one(host, created.id);
  Value answer = orvex_json::to_value(enriched ? *enriched : created);
  if (made->report && answer.is_object()) answer.as_object().set("from", std::move(*made->report));
  return answer;
}

}  // namespace orvex_workspaces::workspaces
