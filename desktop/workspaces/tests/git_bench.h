// What the git tests of the workspace code share: a git sandbox with a settings file, a host
// with a git cache of its own and a windows port that records the verbs it is sent, and a
// wrapper put in front of the real git on PATH.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/workspaces/git_cache.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "libs/testing/programs.h"

namespace orvex_workspaces::workspaces::git_bench {

namespace fs = std::filesystem;
using orvex_desktop_model::Workspace;
using orvex_desktop_model::WorkspaceSource;
using orvex_desktop_model::WorktreeInfo;
using orvex_testing::GitRepo;
using orvex_testing::GitSandbox;

// A sandbox with a settings file, a host with its own git cache, and a windows port that records
// the verbs it is sent.
class Bench {
 public:
  Bench() {
    host_->set_settings(store_.get());
    host_->put_state(cache_);
    host_->set_windows(windows_);
    windows_->on_dispatch([this](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                                 orvex_json::Value) -> orvex_host::ports::Dispatched {
      std::lock_guard lock(mu_);
      verbs_.emplace_back(verb);
      return std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>(orvex_json::Value());
    });
  }

  GitSandbox& git() { return git_; }
  fs::path root() const { return fs::canonical(git_.path()); }
  orvex_testing::FakeHost& host() { return *host_; }
  std::shared_ptr<orvex_testing::FakeHost> shared_host() { return host_; }
  orvex_settings::settings::SettingsStore& store() { return *store_; }

  // Appends a workspace with these source folders (the first primary), each with the stored facts
  // given for it.
  void add_workspace(const std::string& id, const std::vector<WorkspaceSource>& sources) {
    Workspace workspace;
    workspace.id = id;
    workspace.name = id;
    workspace.sources = sources;
    ASSERT_TRUE(store_->update([&](orvex_settings::settings::Settings& s) { s.workspaces.push_back(workspace); }));
  }
  static WorkspaceSource source(const fs::path& folder, bool primary = true) {
    WorkspaceSource source;
    source.path = folder.string();
    source.primary = primary;
    return source;
  }

  std::size_t pushes() {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const std::string& verb : verbs_) n += verb == "pushState" ? 1 : 0;
    return n;
  }

  std::optional<WorktreeInfo> cached(const fs::path& folder) const {
    const auto facts = cache_.snapshot();
    const auto found = facts->find(folder.string());
    if (found == facts->end()) return std::nullopt;
    return found->second;
  }
  bool caches(const fs::path& folder) const { return cache_.snapshot()->contains(folder.string()); }

 private:
  GitSandbox git_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> store_ =
      orvex_settings::settings::SettingsStore::empty(git_.path() / "profile" / "settings.json");
  GitCache cache_;
  // Before the port and the host, which call into them until they go.
  std::mutex mu_;
  std::vector<std::string> verbs_;
  std::shared_ptr<orvex_testing::FakeWindowsPort> windows_ = std::make_shared<orvex_testing::FakeWindowsPort>();
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
};

// A `git` put first on PATH for the life of the guard: a shell script with `body`, in which $REAL
// is the real git.
class GitOnPath {
 public:
  GitOnPath(const fs::path& folder, const std::string& body) : saved_({"PATH"}) {
    const auto real = orvex_testing::find_program("git");
    if (!real) throw std::runtime_error("no git on PATH");
    fs::create_directories(folder);
    const fs::path script = folder / "git";
    orvex_testing::write_file(script, "#!/bin/sh\nREAL=" + orvex_testing::shell_quoted(real->string()) + "\n" + body);
    fs::permissions(script, fs::perms::owner_all);
    const char* path = ::getenv("PATH");
    ::setenv("PATH", (folder.string() + ":" + (path ? path : "")).c_str(), 1);
  }

 private:
  orvex_testing::SavedEnv saved_;
};

// A wrapper that logs "<GIT_OPTIONAL_LOCKS>|<GIT_TERMINAL_PROMPT>|<arguments>" to `log`, then runs
// the real git.
inline std::string logging_body(const fs::path& log) {
  return "printf '%s|%s|%s\\n' \"$GIT_OPTIONAL_LOCKS\" \"$GIT_TERMINAL_PROMPT\" \"$*\" >> " +
         orvex_testing::shell_quoted(log.string()) + "\nexec \"$REAL\" \"$@\"\n";
}

// Facts as `git_facts::read` answers them.
inline WorktreeInfo facts(std::string repo, std::string branch, std::optional<std::string> remote,
                          bool primary = false, std::uint32_t dirty = 0, std::uint32_t ahead = 0,
                          std::uint32_t behind = 0) {
  WorktreeInfo info;
  info.repo = std::move(repo);
  info.branch = std::move(branch);
  info.remote = std::move(remote);
  info.primary_checkout = primary;
  info.dirty = dirty;
  info.ahead = ahead;
  info.behind = behind;
  return info;
}

// The lines of a file, without their line feeds.
inline std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  const std::string text = orvex_testing::read_file(file);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

inline std::size_t count_containing(const std::vector<std::string>& lines, const std::string& part) {
  std::size_t n = 0;
  for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

}  // namespace orvex_workspaces::workspaces::git_bench
