#include "desktop/apps/dev_git.h"

#include <utility>

#include "desktop/workspaces/git.h"
#include "libs/platform/text/white_space.h"

namespace orvex_apps::dev_git {
namespace {

namespace ws = orvex_workspaces::workspaces;

// The fixed configuration of every run after the identity: no hooks, no monitor program, no
// signing, no background maintenance.
constexpr std::string_view kFixedConfig[] = {"core.hooksPath=/dev/null", "core.fsmonitor=false",
                                             "commit.gpgsign=false",     "tag.gpgsign=false",
                                             "gc.auto=0",                "maintenance.auto=false"};

std::string joined(const std::vector<std::string>& args) { return orvex_text::join(args, " "); }

}  // namespace

Identity Identity::orvex() { return Identity{std::string(kOrvexName), std::string(kOrvexEmail)}; }

GitAnswer git_as(const std::filesystem::path& folder, const Identity& identity, const std::vector<std::string>& extra,
                 const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  ws::GitCall call{.folder = folder, .args = {}, .access = ws::GitAccess::persons};
  const auto config = [&call](std::string entry) {
    call.args.emplace_back("-c");
    call.args.push_back(std::move(entry));
  };
  config("user.name=" + identity.name);
  config("user.email=" + identity.email);
  for (const std::string_view entry : kFixedConfig) config(std::string(entry));
  for (const std::string& entry : extra) config(entry);
  call.args.insert(call.args.end(), args.begin(), args.end());
  // The runner adds GIT_TERMINAL_PROMPT=0 to every run.
  call.env = {{"GIT_CONFIG_NOSYSTEM", "1"},
              {"GIT_CONFIG_GLOBAL", "/dev/null"},
              {"GIT_COMMITTER_NAME", std::string(kOrvexName)},
              {"GIT_COMMITTER_EMAIL", std::string(kOrvexEmail)}};
  call.env_removed = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_PARAMETERS"};

  ws::GitOutcome outcome = ws::run_git_call(call, limit);
  if (!outcome) return std::unexpected("git did not run: " + outcome.error());
  if (outcome->cut) return std::unexpected(ws::git_gateway::no_answer("git " + joined(args), limit));
  if (outcome->exit_code != 0) {
    return std::unexpected("git " + joined(args) + ": " + std::string(orvex_text::trim(outcome->err)));
  }
  return std::string(orvex_text::trim(outcome->out));
}

GitAnswer git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  return git_as(folder, Identity::orvex(), {}, args);
}

std::optional<std::string> Person::read(const std::filesystem::path& folder, std::string_view key,
                                        const std::optional<std::filesystem::path>& global_file) {
  ws::GitCall call{.folder = folder,
                   .args = {"config", "--get", std::string(key)},
                   .access = ws::GitAccess::persons,
                   .env_removed = {"GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_PARAMETERS"}};
  if (global_file) call.env = {{"GIT_CONFIG_GLOBAL", global_file->string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  std::optional<std::string> value = ws::trimmed_success(ws::run_git_call(call, kGitLimit));
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace orvex_apps::dev_git
