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

std::vector<GitAnswer> git_as_each(const std::filesystem::path& folder, const Identity& identity,
                                   const std::vector<std::string>& extra,
                                   const std::vector<std::vector<std::string>>& runs, std::chrono::milliseconds limit) {
  ws::GitCall call{.folder = folder, .args = {}, .access = ws::GitAccess::persons};
  const auto config = [&call](std::string entry) {
    call.args.emplace_back("-c");
    call.args.push_back(std::move(entry));
  };
  config("user.name=" + identity.name);
  config("user.email=" + identity.email);
  for (const std::string_view entry : kFixedConfig) config(std::string(entry));
  for (const std::string& entry : extra) config(entry);
  // The runner adds GIT_TERMINAL_PROMPT=0 to every run.
  call.env = {{"GIT_CONFIG_NOSYSTEM", "1"},
              {"GIT_CONFIG_GLOBAL", "/dev/null"},
              {"GIT_COMMITTER_NAME", std::string(kOrvexName)},
              {"GIT_COMMITTER_EMAIL", std::string(kOrvexEmail)}};
  call.env_removed = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_PARAMETERS"};

  std::vector<ws::GitCall> calls(runs.size(), call);
  for (std::size_t i = 0; i < runs.size(); ++i) calls[i].args.insert(calls[i].args.end(), runs[i].begin(), runs[i].end());
  std::vector<ws::GitOutcome> outcomes = ws::run_git_calls(calls, limit);

  std::vector<GitAnswer> answers;
  answers.reserve(outcomes.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const ws::GitOutcome& outcome = outcomes[i];
    if (!outcome) {
      answers.emplace_back(std::unexpected("git did not run: " + outcome.error()));
    } else if (outcome->cut) {
      answers.emplace_back(std::unexpected(ws::git_gateway::no_answer("git " + joined(runs[i]), limit)));
    } else if (outcome->exit_code != 0) {
      answers.emplace_back(std::unexpected("git " + joined(runs[i]) + ": " + std::string(orvex_text::trim(outcome->err))));
    } else {
      answers.emplace_back(std::string(orvex_text::trim(outcome->out)));
    }
  }
  return answers;
}

GitAnswer git_as(const std::filesystem::path& folder, const Identity& identity, const std::vector<std::string>& extra,
                 const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  return std::move(git_as_each(folder, identity, extra, {args}, limit).front());
}

GitAnswer git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  return git_as(folder, Identity::orvex(), {}, args);
}

std::vector<std::optional<std::string>> Person::read_each(const std::filesystem::path& folder,
                                                          const std::vector<std::string>& keys,
                                                          const std::optional<std::filesystem::path>& global_file) {
  std::vector<ws::GitCall> calls;
  calls.reserve(keys.size());
  for (const std::string& key : keys) {
    ws::GitCall& call = calls.emplace_back(ws::GitCall{.folder = folder,
                                                       .args = {"config", "--get", key},
                                                       .access = ws::GitAccess::persons,
                                                       .env_removed = {"GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_PARAMETERS"}});
    if (global_file) call.env = {{"GIT_CONFIG_GLOBAL", global_file->string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  }
  std::vector<std::optional<std::string>> values;
  values.reserve(keys.size());
  for (const ws::GitOutcome& outcome : ws::run_git_calls(calls, kGitLimit)) {
    std::optional<std::string> value = ws::trimmed_success(outcome);
    if (value && value->empty()) value.reset();
    values.push_back(std::move(value));
  }
  return values;
}

std::optional<std::string> Person::read(const std::filesystem::path& folder, std::string_view key,
                                        const std::optional<std::filesystem::path>& global_file) {
  return std::move(read_each(folder, {std::string(key)}, global_file).front());
}

}  // namespace orvex_apps::dev_git
