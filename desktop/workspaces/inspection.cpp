#include "desktop/workspaces/inspection.h"

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/wm-types/args.h"
#include "desktop/workspaces/git.h"
#include "desktop/workspaces/git_facts.h"
#include "desktop/workspaces/worktree.h"

namespace orvex_workspaces::workspaces {

namespace fs = std::filesystem;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

namespace error_code = orvex_wm_types::error::code;

namespace {

std::vector<std::string_view> split(std::string_view text, std::string_view at) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(at, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + at.size();
  }
}

// One worktree of "worktree list --porcelain", or none for a block without a "worktree" line.
std::optional<Value> worktree_record(std::string_view block) {
  std::optional<std::string> path;
  std::string head;
  Value branch;
  bool detached = false;
  bool locked = false;
  std::string locked_reason;
  bool prunable = false;
  for (std::string_view line : split(block, "\n")) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (key == "worktree") {
      path = std::string(value);
    } else if (key == "HEAD") {
      head = std::string(value);
    } else if (key == "branch") {
      constexpr std::string_view kHeads = "refs/heads/";
      branch = Value(value.starts_with(kHeads) ? value.substr(kHeads.size()) : value);
    } else if (key == "detached") {
      detached = true;
    } else if (key == "locked") {
      locked = true;
      locked_reason = std::string(value);
    } else if (key == "prunable") {
      prunable = true;
    }
  }
  if (!path) return std::nullopt;
  Object record{{"path", Value(std::move(*path))},
                {"head", Value(std::move(head))},
                {"branch", std::move(branch)},
                {"detached", Value(detached)},
                {"locked", Value(locked)}};
  if (!locked_reason.empty()) record.push_back("lockedReason", Value(std::move(locked_reason)));
  record.push_back("prunable", Value(prunable));
  return Value(std::move(record));
}

// The last component of the path (trailing separators aside), or the whole text without one.
std::string name_of(const std::string& expanded) {
  std::string_view text = expanded;
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const std::string name = path_text(fs::path(text).filename());
  return name.empty() ? expanded : name;
}

}  // namespace

Result<Value> inspect(Host& host, std::string_view folder) {
  const std::string expanded = expand(folder);
  const fs::path path(expanded);
  const std::string text = path_text(path);
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return std::unexpected(ApiError(error_code::not_found, text + " is not a directory"));
  const std::string name = name_of(text);

  const git_gateway::RepoProbe probe = git_gateway::probe_repo(path);
  if (probe.kind == git_gateway::RepoProbe::Kind::failed) {
    return std::unexpected(
        ApiError(error_code::git_failed, "could not check whether " + text + " is a git repository: " + probe.message));
  }

  std::optional<orvex_desktop_model::WorktreeInfo> facts;
  if (probe.kind == git_gateway::RepoProbe::Kind::repo) facts = git_facts::read(path);
  if (!facts) {
    return Value(Object{{"path", Value(text)},
                        {"name", Value(name)},
                        {"git", Value(false)},
                        {"repo", Value()},
                        {"currentBranch", Value()},
                        {"branches", Value(Array{})},
                        {"taken", Value(Array{})},
                        {"worktrees", Value(Array{})},
                        {"worktreeRoot", Value()}});
  }

  Array worktrees;
  Array taken;
  if (std::optional<std::string> listing = run_git(path, {"worktree", "list", "--porcelain"})) {
    for (std::string_view block : split(*listing, "\n\n")) {
      std::optional<Value> record = worktree_record(block);
      if (!record) continue;
      if (const std::string* branch = record->string_at("branch")) taken.emplace_back(*branch);
      worktrees.push_back(std::move(*record));
    }
  }

  Array branches;
  if (std::optional<std::string> listing = run_git(path, {"branch", "--format=%(refname:short)"})) {
    for (std::string_view line : split(*listing, "\n")) {
      while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
      while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
      if (!line.empty()) branches.emplace_back(line);
    }
  }

  const std::string root = path_text(worktree_root(host, facts->repo));
  return Value(Object{{"path", Value(text)},
                      {"name", Value(name)},
                      {"git", Value(true)},
                      {"repo", Value(facts->repo)},
                      {"currentBranch", Value(facts->branch)},
                      {"branches", Value(std::move(branches))},
                      {"taken", Value(std::move(taken))},
                      {"worktrees", Value(std::move(worktrees))},
                      {"worktreeRoot", Value(root)}});
}

Result<Value> inspect_command(Host& host, Value args) {
  auto parsed = orvex_wm_types::error::parse<orvex_wm_types::args::workspace::WorkspaceFolderArgs>(std::move(args));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return inspect(host, parsed->folder);
}

}  // namespace orvex_workspaces::workspaces
