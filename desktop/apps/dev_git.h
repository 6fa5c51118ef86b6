// Running git for package work: the one controlled way every git run of the package tools goes,
// and the person's own git identity.
//
// A run is "git -C <folder>" with a fixed configuration before the arguments (the identity, no
// hooks, no file-system monitor program, no signing, no background maintenance), the system and
// global configuration switched off, the committer always the fallback identity, no prompts, and
// none of the variables that would point git at another repository, index or configuration. It
// goes through the workspaces' runner (output captured, process group killed at the limit).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::dev_git {

// The name and e-mail address a commit is made under.
struct Identity {
  std::string name;
  std::string email;

  // The fallback identity: "Orvex" at an address that cannot receive mail (".invalid" is reserved).
  static Identity orvex();
  friend bool operator==(const Identity&, const Identity&) = default;
};

inline constexpr std::string_view kOrvexName = "Orvex";
inline constexpr std::string_view kOrvexEmail = "noreply@orvex.invalid";

// How long one git run may take before it and its process group are killed.
inline constexpr std::chrono::milliseconds kGitLimit{std::chrono::seconds(120)};

// Git's trimmed standard output, or an error text: "git did not run: <system error>"; "git <args>:
// <standard error>" for a run that did not succeed; "git <args> did not answer within 120 s".
using GitAnswer = std::expected<std::string, std::string>;

// git `args` in `folder` with `identity` as author and the extra configuration entries
// ("key=value") after the fixed ones.
GitAnswer git_as(const std::filesystem::path& folder, const Identity& identity, const std::vector<std::string>& extra,
                 const std::vector<std::string>& args, std::chrono::milliseconds limit = kGitLimit);

// `git_as` of each argument list, all run at once within the one limit; one answer per list, in
// order.
std::vector<GitAnswer> git_as_each(const std::filesystem::path& folder, const Identity& identity,
                                   const std::vector<std::string>& extra,
                                   const std::vector<std::vector<std::string>>& runs,
                                   std::chrono::milliseconds limit = kGitLimit);

// `git_as` with the fallback identity and no extra entries.
GitAnswer git(const std::filesystem::path& folder, const std::vector<std::string>& args);

// The person's own git configuration.
struct Person {
  // "git -C <folder> config --get <key>" with the person's system, global and repository
  // configuration (only the variables that would point git elsewhere are left out); with
  // `global_file`, that file is the global configuration and the system one is off. The trimmed
  // value, or none when git fails, cannot run or answers nothing.
  static std::optional<std::string> read(const std::filesystem::path& folder, std::string_view key,
                                         const std::optional<std::filesystem::path>& global_file = std::nullopt);
  // `read` of each key, all read at once; one value per key, in order.
  static std::vector<std::optional<std::string>> read_each(
      const std::filesystem::path& folder, const std::vector<std::string>& keys,
      const std::optional<std::filesystem::path>& global_file = std::nullopt);
};

// How a new package folder is set up: a new repository with a first commit, no git at all, or a
// new repository with the remote "origin" recorded (nothing is ever pushed).
struct GitChoice {
  struct Init {
    friend bool operator==(const Init&, const Init&) = default;
  };
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct Remote {
    std::string url;
    friend bool operator==(const Remote&, const Remote&) = default;
  };
  std::variant<Init, None, Remote> value;

  // Absent, null, true or "init": Init; false or "none": None; {"remote": <text not blank>}:
  // Remote with the trimmed text. An object without such a remote, and any other value, is
  // "invalid_args".
  static std::expected<GitChoice, orvex_wm_types::error::ApiError> from_arg(const orvex_json::Value* arg);
  friend bool operator==(const GitChoice&, const GitChoice&) = default;
};

// The top-level folder of the repository holding `path` (from its first existing folder
// upwards), or none when git finds no work tree there.
std::optional<std::filesystem::path> enclosing_work_tree(const std::filesystem::path& path);

// Sets up a new package folder: {"state": "skipped"} for None; {"state": "monorepo", "root",
// "note"} when `enclosing` names a repository around it (nothing run); else init on "main", the
// whole folder added and committed as Orvex, the remote recorded: {"state": "initialized",
// "root", "branch", "commit", "remote", "pushed": false}, or {"state": "failed", "error"} at the
// first git command that fails.
orvex_json::Value setup(const std::filesystem::path& folder, const GitChoice& choice,
                        const std::optional<std::filesystem::path>& enclosing);

}  // namespace orvex_apps::dev_git
