// The git facts of workspace source folders: reading them, the cache of them refreshed every 6 s,
// and the workspace listings with the cached facts laid over the stored sources.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/workspaces/git.h"
#include "libs/platform/clock/clock.h"

namespace orvex_engine {
class Engine;
}
namespace orvex_engine::detail {
struct TaskLife;
}

namespace orvex_workspaces::workspaces {

namespace git_facts {

// The facts of a folder, or nothing when it is not an existing folder inside a work tree. Runs,
// all at once and read-only, the top of the work tree, the common git folder, the branch, the
// "origin" URL, the changed files (unless `dirty_hint` gives their count) and the counts behind
// and ahead of the upstream; the calling thread waits for all of them. A command that fails
// leaves its fact at its default ("HEAD", no remote, 0).
std::optional<orvex_desktop_model::WorktreeInfo> read(const std::filesystem::path& folder,
                                                      std::optional<std::uint32_t> dirty_hint = std::nullopt,
                                                      const GitLimits& limits = {});

// `read` with the dirty count the cache holds for the folder's exact text as the hint, so that the
// costliest command, "status", is skipped when there is one.
std::optional<orvex_desktop_model::WorktreeInfo> for_app(orvex_host::host::Host& host, const std::string& folder,
                                                         const GitLimits& limits = {});

// Whether two path texts name the same place: their canonical forms compared by components when
// both resolve, else the texts byte for byte.
bool same_path(std::string_view a, std::string_view b);

}  // namespace git_facts

// Reads the facts of every source path of every workspace (each distinct text once, one after
// another) and puts them in place of the cache when anything differs; then, and only then, asks
// the windows to push their state again. Never fails: a read that fails stores nothing.
void refresh_git(orvex_host::host::Host& host, const GitLimits& limits = {});

// Every workspace with the cached facts laid over its sources: a source whose path text the cache
// holds gets the cached facts (nothing clears the stored ones); the others keep what the settings
// hold. The settings snapshot is taken first, then the cache's; nothing is saved.
std::vector<orvex_desktop_model::Workspace> enriched(orvex_host::host::Host& host);

// The workspace with exactly that id from `enriched`, or none.
std::optional<orvex_desktop_model::Workspace> enriched_one(orvex_host::host::Host& host, std::string_view id);

// How long the refresh loop waits after one refresh has ended before the next.
inline constexpr std::chrono::seconds kGitRefreshEvery{6};

// The git refresh loop: a task on the engine that runs `refresh_git` on the blocking pool at once,
// then again `kGitRefreshEvery` after each run has ended by `clock`, one run at a time, for as
// long as the loop is kept and the host lives (it holds the host weakly). Dropping the loop stops
// it: a run in progress finishes, no further run starts. `clock` must outlive the loop.
class GitRefreshLoop {
 public:
  static std::unique_ptr<GitRefreshLoop> start(const std::shared_ptr<orvex_host::host::Host>& host,
                                               orvex_engine::Engine& engine, const orvex_clock::Clock& clock,
                                               GitLimits limits = {});
  ~GitRefreshLoop();
  GitRefreshLoop(const GitRefreshLoop&) = delete;
  GitRefreshLoop& operator=(const GitRefreshLoop&) = delete;

 private:
  explicit GitRefreshLoop(std::shared_ptr<orvex_engine::detail::TaskLife> life) : life_(std::move(life)) {}
  std::shared_ptr<orvex_engine::detail::TaskLife> life_;
};

}  // namespace orvex_workspaces::workspaces
