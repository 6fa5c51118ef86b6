#include "desktop/workspaces/git_facts.h"

#include <charconv>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/git_cache.h"
#include "desktop/workspaces/records.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/text/white_space.h"

namespace orvex_workspaces::workspaces {

using orvex_desktop_model::WorktreeInfo;

namespace {

// The changed files "status --porcelain" lists: its lines that are not blank.
std::uint32_t count_filled_lines(std::string_view text) {
  std::uint32_t count = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!orvex_text::trim(line).empty()) ++count;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return count;
}

// An unsigned 32-bit decimal count, a leading "+" allowed; nothing for anything else.
std::optional<std::uint32_t> count_of(std::string_view field) {
  if (field.starts_with('+')) field.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
  return value;
}

orvex_engine::Task<void> refresh_loop(std::weak_ptr<orvex_host::host::Host> weak, const orvex_clock::Clock& clock,
                                      GitLimits limits) {
  for (;;) {
    {
      std::shared_ptr<orvex_host::host::Host> host = weak.lock();
      if (!host) co_return;
      auto work = [&host, &limits] { refresh_git(*host, limits); };
      co_await orvex_engine::blocking(std::move(work));
    }
    const orvex_clock::SteadyTime next = clock.steady_now() + kGitRefreshEvery;
    co_await orvex_engine::sleep_until(clock, next);
  }
}

}  // namespace

namespace git_facts {

std::optional<WorktreeInfo> read(const std::filesystem::path& folder, std::optional<std::uint32_t> dirty_hint,
                                 const GitLimits& limits) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;

  std::vector<GitCall> calls = {
      GitCall{.folder = folder, .args = {"rev-parse", "--show-toplevel"}},
      GitCall{.folder = folder, .args = {"rev-parse", "--path-format=absolute", "--git-common-dir"}},
      GitCall{.folder = folder, .args = {"rev-parse", "--abbrev-ref", "HEAD"}},
      GitCall{.folder = folder, .args = {"remote", "get-url", "origin"}},
      GitCall{.folder = folder, .args = {"rev-list", "--left-right", "--count", "@{upstream}...HEAD"}},
  };
  if (!dirty_hint) calls.push_back(GitCall{.folder = folder, .args = {"status", "--porcelain"}});
  const std::vector<GitOutcome> outcomes = run_git_calls(calls, limits.facts);

  const std::optional<std::string> top = trimmed_success(outcomes[0]);
  if (!top) return std::nullopt;
  WorktreeInfo facts;
  facts.repo = *top;
  if (const std::optional<std::string> common = trimmed_success(outcomes[1])) {
    const std::filesystem::path common_dir(*common);
    if (common_dir.filename() == ".git" && common_dir.has_parent_path()) facts.repo = common_dir.parent_path().string();
  }
  facts.branch = trimmed_success(outcomes[2]).value_or("HEAD");
  if (std::optional<std::string> remote = trimmed_success(outcomes[3]); remote && !remote->empty()) {
    facts.remote = std::move(*remote);
  }
  if (const std::optional<std::string> counts = trimmed_success(outcomes[4])) {
    const std::vector<std::string_view> fields = orvex_text::words(*counts);
    const std::optional<std::uint32_t> behind = fields.size() > 0 ? count_of(fields[0]) : std::nullopt;
    const std::optional<std::uint32_t> ahead = fields.size() > 1 ? count_of(fields[1]) : std::nullopt;
    if (behind && ahead) {
      facts.behind = *behind;
      facts.ahead = *ahead;
    }
  }
  if (dirty_hint) {
    facts.dirty = *dirty_hint;
  } else if (const std::optional<std::string> status = trimmed_success(outcomes[5])) {
    facts.dirty = count_filled_lines(*status);
  }
  facts.primary_checkout = same_path(*top, facts.repo);
  return facts;
}

std::optional<WorktreeInfo> for_app(orvex_host::host::Host& host, const std::string& folder, const GitLimits& limits) {
  const std::optional<std::uint32_t> dirty = git_cache::of(host).dirty_of(folder);
  return read(folder, dirty, limits);
}

bool same_path(std::string_view a, std::string_view b) {
  std::error_code a_error;
  std::error_code b_error;
  const std::filesystem::path a_canonical = std::filesystem::canonical(std::filesystem::path(a), a_error);
  const std::filesystem::path b_canonical = std::filesystem::canonical(std::filesystem::path(b), b_error);
  if (a_error || b_error) return a == b;
  return a_canonical == b_canonical;
}

}  // namespace git_facts

void refresh_git(orvex_host::host::Host& host, const GitLimits& limits) {
  GitCache::Facts next;
  for (const orvex_desktop_model::Workspace& workspace : list(host)) {
    for (const orvex_desktop_model::WorkspaceSource& source : workspace.sources) {
      if (next.contains(source.path)) continue;
      next.emplace(source.path, git_facts::read(source.path, std::nullopt, limits));
    }
  }
  if (git_cache::of(host).replace_if_changed(std::move(next))) bridge::windows::push_state(host);
}

std::vector<orvex_desktop_model::Workspace> enriched(orvex_host::host::Host& host) {
  // The settings first, then the cache, each only as long as it takes to copy: no lock is ever
  // held while the other is taken.
  std::vector<orvex_desktop_model::Workspace> workspaces = list(host);
  const std::shared_ptr<const GitCache::Facts> facts = git_cache::of(host).snapshot();
  if (facts->empty()) return workspaces;
  for (orvex_desktop_model::Workspace& workspace : workspaces) {
    for (orvex_desktop_model::WorkspaceSource& source : workspace.sources) {
      if (const auto found = facts->find(source.path); found != facts->end()) source.git = found->second;
    }
  }
  return workspaces;
}

std::optional<orvex_desktop_model::Workspace> enriched_one(orvex_host::host::Host& host, std::string_view id) {
  for (orvex_desktop_model::Workspace& workspace : enriched(host)) {
    if (workspace.id == id) return std::move(workspace);
  }
  return std::nullopt;
}

std::unique_ptr<GitRefreshLoop> GitRefreshLoop::start(const std::shared_ptr<orvex_host::host::Host>& host,
                                                      orvex_engine::Engine& engine, const orvex_clock::Clock& clock,
                                                      GitLimits limits) {
  std::weak_ptr<orvex_host::host::Host> weak = host;
  auto life = orvex_engine::detail::spawn_cancellable(engine, refresh_loop(std::move(weak), clock, limits));
  return std::unique_ptr<GitRefreshLoop>(new GitRefreshLoop(std::move(life)));
}

GitRefreshLoop::~GitRefreshLoop() {
  if (life_) orvex_engine::detail::cancel_task(*life_);
}

}  // namespace orvex_workspaces::workspaces
