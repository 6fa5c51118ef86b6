// Starting a workspace from a source: a local folder, or a git URL cloned with git into the
// workspace's folder (or a subfolder named after the repository when the folder holds other
// things). The workspace is created, the source folder made one of its sources, package folders
// looked for in it, and a single package found is linked and recorded. The answer carries a report
// of what happened and what to do next.
//
// The clone runs with a clean git configuration (no system or user configuration), never asks on
// a terminal, refuses the "ext::" transport (a `from` such as "ext::sh -c x.git" looks like a URL,
// and that transport runs a command), fetches no submodules, and is cut after its limit (600 s):
// what this request cloned is then taken back.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/workspaces/git.h"
#include "desktop/workspaces/records.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::packages::start_from {

using orvex_desktop_model::Workspace;
using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

inline constexpr std::chrono::milliseconds kCloneLimit{std::chrono::seconds(600)};

// A source: a folder (its canonical path) or a git URL (the trimmed text).
struct FolderSource {
  std::filesystem::path path;
  friend bool operator==(const FolderSource&, const FolderSource&) = default;
};
struct UrlSource {
  std::string url;
  friend bool operator==(const UrlSource&, const UrlSource&) = default;
};
using Source = std::variant<FolderSource, UrlSource>;

// A source made ready to scan.
struct Prepared {
  std::string source;                      // the URL, or the trimmed `from` text of a folder
  std::filesystem::path root;              // the canonical folder to look for packages in
  std::optional<std::filesystem::path> created;  // the folder this request cloned into
  bool was_empty_dir = false;              // `created` was an empty directory before the clone

  // Takes back what this request made: the clone's folder is removed with everything in it
  // (opened without following links, so a link put in its place is removed itself), and made
  // again empty when it was an empty directory before. Errors are ignored.
  void rollback() const;
};

// A package folder found: the manifest's "id" and the canonical folder holding it.
struct Found {
  std::string id;
  std::string path;
  friend bool operator==(const Found&, const Found&) = default;
};

// The created workspace, and the report when a source was given.
struct Created {
  Workspace workspace;
  std::optional<orvex_json::Value> report;
};

// Creates the workspace, from the source when `from` is not blank (see above).
Result<Created> create(Host& host, const std::optional<std::string>& name, std::string_view folder,
                       const std::optional<std::string>& worktree, const std::optional<std::string>& base,
                       const std::optional<std::string>& from, std::chrono::milliseconds clone_limit = kCloneLimit);

// The source in `folder` made ready: a folder as it is, a URL cloned or an earlier clone of it
// reused. Errors: "not_found", "invalid_args", "conflict", "internal", "git_failed".
Result<Prepared> prepare(std::string_view folder, std::string_view from, bool worktree,
                         std::chrono::milliseconds clone_limit = kCloneLimit);

// An existing folder (after "~/" expansion) or a text that looks like a git URL; "not_found"
// "<text> is neither a folder nor a git URL" otherwise.
Result<Source> classify(std::string_view from);

// The folder name for a clone of the URL ("repository" when the URL's last part gives none).
std::string repo_name(std::string_view url);

// True when the path does not exist or is a directory without entries.
bool missing_or_empty(const std::filesystem::path& path);

// A git call with a clean configuration: no system or user configuration, no terminal prompt.
workspaces::GitCall plain_git(std::filesystem::path folder, std::vector<std::string> args);

// Looks for package folders (a "manifest.json" with text "id" and "version") up to `depth` levels
// below `folder`, in sorted order, skipping names beginning with "." and "dist", "build",
// "target", "node_modules", and never below a package folder; appends each to `found`.
void walk(const std::filesystem::path& folder, int depth, std::vector<Found>& found);

}  // namespace orvex_workspaces::packages::start_from
