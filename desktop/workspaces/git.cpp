#include "desktop/workspaces/git.h"

#include <sys/wait.h>

#include <algorithm>
#include <utility>

#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/white_space.h"

namespace orvex_workspaces::workspaces {

namespace {

// What git may see of this process's environment: where it finds itself and the person's home and
// configuration, the locale, its own variables, and how it reaches a remote (the SSH agent and the
// proxies). Nothing else: the command port's token and the provider keys stay with the program.
bool passed_to_git(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "PATH",        "HOME",        "USER",        "LOGNAME",  "TMPDIR",   "LANG",     "LANGUAGE",
      "XDG_CONFIG_HOME", "SSH_AUTH_SOCK", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
      "ALL_PROXY",   "no_proxy",    "NO_PROXY"};
  return name.starts_with("LC_") || name.starts_with("GIT_") || std::ranges::find(kNames, name) != std::end(kNames);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> git_environment(
    const std::vector<std::pair<std::string, std::string>>& set, const std::vector<std::string>& removed) {
  std::vector<std::pair<std::string, std::string>> out = orvex_process::environment_where([&](std::string_view name) {
    return passed_to_git(name) && std::ranges::find(removed, name) == removed.end() &&
           std::ranges::find(set, name, &std::pair<std::string, std::string>::first) == set.end();
  });
  // A later pair replaces an earlier one of the same name.
  for (const auto& pair : set) {
    const auto same = std::ranges::find(out, pair.first, &std::pair<std::string, std::string>::first);
    if (same != out.end()) {
      same->second = pair.second;
    } else {
      out.push_back(pair);
    }
  }
  return out;
}

namespace {

orvex_process::Spawn spawn_of(const GitCall& call) {
  orvex_process::Spawn spawn{.program = "git", .search_path = true};
  if (call.access == GitAccess::read_only) {
    spawn.args = {"-c", "core.fsmonitor=false"};
    spawn.env.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  }
  if (call.in_folder) {
    spawn.working_dir = call.folder.string();
  } else {
    spawn.args.emplace_back("-C");
    spawn.args.push_back(call.folder.string());
  }
  spawn.args.insert(spawn.args.end(), call.args.begin(), call.args.end());
  spawn.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  spawn.env.insert(spawn.env.end(), call.env.begin(), call.env.end());
  spawn.env = git_environment(spawn.env, call.env_removed);
  spawn.env_only = true;
  return spawn;
}

GitOutcome outcome_of(std::expected<orvex_process::Collected, std::error_code> collected,
                      std::chrono::milliseconds limit) {
  if (!collected) return std::unexpected(orvex_fs::os_error_text(collected.error()));
  GitOutput output;
  output.limit = limit;
  output.out = orvex_json::lossy_utf8(collected->out);
  output.err = orvex_json::lossy_utf8(collected->err);
  if (!collected->status) {
    output.cut = true;
  } else if (WIFEXITED(*collected->status)) {
    output.exit_code = WEXITSTATUS(*collected->status);
  }
  return output;
}

std::string trimmed(std::string_view text) { return std::string(orvex_text::trim(text)); }

}  // namespace

GitOutcome run_git_call(const GitCall& call, std::chrono::milliseconds limit) {
  return outcome_of(orvex_process::run_collecting(spawn_of(call), limit), limit);
}

std::vector<GitOutcome> run_git_calls(const std::vector<GitCall>& calls, std::chrono::milliseconds limit) {
  std::vector<orvex_process::Spawn> spawns;
  spawns.reserve(calls.size());
  for (const GitCall& call : calls) spawns.push_back(spawn_of(call));
  auto collected = orvex_process::run_collecting_all(std::move(spawns), limit);
  std::vector<GitOutcome> outcomes;
  outcomes.reserve(collected.size());
  for (auto& one : collected) outcomes.push_back(outcome_of(std::move(one), limit));
  return outcomes;
}

std::optional<std::string> trimmed_success(const GitOutcome& outcome) {
  if (!outcome || outcome->exit_code != 0) return std::nullopt;
  return trimmed(outcome->out);
}

std::optional<std::string> run_git(const std::filesystem::path& repo, const std::vector<std::string>& args,
                                   GitAccess access, const GitLimits& limits) {
  return trimmed_success(run_git_call(GitCall{.folder = repo, .args = args, .access = access}, limits.facts));
}

namespace git_gateway {

std::string start_failure(std::string_view system_error) {
  std::string message = "could not run git: ";
  message.append(system_error);
  return message;
}

std::string no_answer(std::chrono::milliseconds limit) { return no_answer("git", limit); }

std::string no_answer(std::string_view command, std::chrono::milliseconds limit) {
  // Whole seconds as they are; a shorter limit (a test's) with its fraction.
  const auto ms = limit.count();
  std::string seconds = std::to_string(ms / 1000);
  if (const auto rest = ms % 1000; rest != 0) {
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    seconds.append(".").append(fraction);
  }
  std::string message(command);
  return message.append(" did not answer within ").append(seconds).append(" s");
}

std::string exit_reason(const GitOutput& output) {
  if (output.cut) return no_answer(output.limit);
  std::string message = "git exited with ";
  if (output.exit_code) {
    message.append("status ").append(std::to_string(*output.exit_code));
  } else {
    message.append("a signal");
  }
  if (const std::string_view said = orvex_text::trim(output.err); !said.empty()) message.append(": ").append(said);
  return message;
}

RepoProbe classify(const GitOutcome& outcome) {
  if (!outcome) return RepoProbe::failed(start_failure(outcome.error()));
  if (outcome->exit_code != 0) {
    if (!outcome->cut && orvex_text::trim(outcome->err).find("not a git repository") != std::string_view::npos) {
      return RepoProbe::not_repo();
    }
    return RepoProbe::failed(exit_reason(*outcome));
  }
  return orvex_text::trim(outcome->out) == "true" ? RepoProbe::repo() : RepoProbe::not_repo();
}

RepoProbe probe_repo(const std::filesystem::path& folder, const GitLimits& limits) {
  const GitCall call{.folder = folder, .args = {"rev-parse", "--is-inside-work-tree"}};
  return classify(run_git_call(call, limits.facts));
}

std::expected<std::string, std::string> output_raw(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& args, GitAccess access,
                                                   const GitLimits& limits) {
  GitOutcome outcome = run_git_call(GitCall{.folder = folder, .args = args, .access = access}, limits.facts);
  if (!outcome) return std::unexpected(start_failure(outcome.error()));
  if (outcome->exit_code != 0) return std::unexpected(exit_reason(*outcome));
  return std::move(outcome->out);
}

std::expected<std::string, std::string> output(const std::filesystem::path& folder,
                                               const std::vector<std::string>& args, GitAccess access,
                                               const GitLimits& limits) {
  auto raw = output_raw(folder, args, access, limits);
  if (!raw) return raw;
  return trimmed(*raw);
}

}  // namespace git_gateway

}  // namespace orvex_workspaces::workspaces
