#include "desktop/apps/dev_git.h"

#include <utility>

#include "desktop/workspaces/git.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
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

std::expected<GitChoice, orvex_wm_types::error::ApiError> GitChoice::from_arg(const orvex_json::Value* arg) {
  using orvex_wm_types::error::ApiError;
  namespace code = orvex_wm_types::error::code;
  if (arg == nullptr || arg->is_null()) return GitChoice{Init{}};
  if (arg->is_bool()) return arg->as_bool() ? GitChoice{Init{}} : GitChoice{None{}};
  if (arg->is_string()) {
    if (arg->as_string() == "init") return GitChoice{Init{}};
    if (arg->as_string() == "none") return GitChoice{None{}};
  }
  if (arg->is_object()) {
    const orvex_json::Value* remote = arg->as_object().find("remote");
    if (remote != nullptr && remote->is_string() && !orvex_text::trim(remote->as_string()).empty()) {
      return GitChoice{Remote{std::string(orvex_text::trim(remote->as_string()))}};
    }
    return std::unexpected(ApiError(code::invalid_args, "git: { remote } needs a repository URL"));
  }
  return std::unexpected(ApiError(code::invalid_args, "git is \"init\", \"none\" or { remote: url }, not " +
                                                          orvex_json::to_string(*arg)));
}

std::optional<std::filesystem::path> enclosing_work_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path at = path;
  while (!std::filesystem::is_directory(at, ec)) {
    if (!at.has_parent_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
  }
  const GitAnswer top = git(at, {"rev-parse", "--show-toplevel"});
  if (!top || top->empty()) return std::nullopt;
  return std::filesystem::path(*top);
}

orvex_json::Value setup(const std::filesystem::path& folder, const GitChoice& choice,
                        const std::optional<std::filesystem::path>& enclosing) {
  using orvex_json::Object;
  using orvex_json::Value;
  const auto text = [](const std::filesystem::path& path) { return Value(orvex_json::lossy_utf8(path.native())); };
  if (std::holds_alternative<GitChoice::None>(choice.value)) return Value(Object{{"state", Value("skipped")}});
  if (enclosing) {
    return Value(Object{{"state", Value("monorepo")},
                        {"root", text(*enclosing)},
                        {"note", Value("the folder is inside an existing repository: nothing was initialised or committed")}});
  }
  const auto failed = [](std::string error) {
    return Value(Object{{"state", Value("failed")}, {"error", Value(std::move(error))}});
  };
  for (const std::vector<std::string>& args : std::initializer_list<std::vector<std::string>>{
           {"init", "-q", "-b", "main"}, {"add", "-A"}, {"commit", "-q", "--no-verify", "-m", "feat: scaffold a Orvex package"}}) {
    if (GitAnswer done = git(folder, args); !done) return failed(std::move(done.error()));
  }
  GitAnswer commit = git(folder, {"rev-parse", "--short", "HEAD"});
  if (!commit) return failed(std::move(commit.error()));
  Value remote;
  if (const auto* given = std::get_if<GitChoice::Remote>(&choice.value)) {
    if (GitAnswer added = git(folder, {"remote", "add", "origin", given->url}); !added) return failed(std::move(added.error()));
    remote = Value(given->url);
  }
  return Value(Object{{"state", Value("initialized")},
                      {"root", text(folder)},
                      {"branch", Value("main")},
                      {"commit", Value(std::move(*commit))},
                      {"remote", std::move(remote)},
                      {"pushed", Value(false)}});
}

}  // namespace orvex_apps::dev_git
