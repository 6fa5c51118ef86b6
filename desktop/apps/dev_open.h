// Opening package sources: a folder or a git URL searched for packages, the chosen one cloned or
// reused, linked, reloaded, shown and handed to a coding agent; and the search alone.
//
// The search is a breadth-first walk of at most 4000 folders, none deeper than six levels below
// the root; hidden folders, "target" and "node_modules" are not entered and links to folders are
// not followed. A package folder's sub-folders are searched too.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "desktop/apps/env.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::dev_open {

inline constexpr std::size_t kWalkFolders = 4000;
inline constexpr std::size_t kWalkDepth = 6;

using OpenArgs = orvex_wm_types::args::app::OpenArgs;

// {"root", "packages", "invalid", "truncated"}: every package entry {"id", "name", "version",
// "path", "relPath", "linked", "linkedFrom", "bundled"} and every folder whose manifest did not
// load {"relPath", "error"}, in the order of the walk.
orvex_json::Value discover(const std::filesystem::path& root);

// The folder below the root as text; "." for the root itself or a folder outside it.
std::string rel(const std::filesystem::path& root, const std::filesystem::path& folder);

// The shipped packages' ids.
std::set<std::string, std::less<>> bundled_ids();

// The folder name a clone of the URL gets: its last piece after "/" or ":", one ".git" removed;
// "repository" for an empty name or one beginning with ".".
std::string repo_name(std::string_view url);

struct Clone {
  std::filesystem::path folder;  // canonical
  bool cloned = false;           // false: an earlier clone of the same URL was reused
};

// The clone of the URL at `into` ("~/" expanded), else in the default parent folder of new
// packages under `repo_name`: cloned (full, through the installs' hardened clone) when nothing or
// an empty folder is there, reused when a clone whose "origin" is exactly the URL is there,
// "conflict" otherwise.
orvex_wm_types::error::Result<Clone> clone_or_reuse(env::AppsEnv& env, std::string_view url,
                                                     const std::optional<std::string>& into);

// The first entry whose "relPath" or "id" is the wanted text (leading "./" and trailing "/"
// removed); "not_found" naming the packages found otherwise.
orvex_wm_types::error::Result<orvex_json::Value> choose(const orvex_json::Array& packages, std::string_view wanted,
                                                        const std::filesystem::path& root);

// "<id> (<relPath>), ..." with "?" for a value that is not text.
std::string names(const orvex_json::Array& packages);

std::string open_summary(std::string_view id, std::string_view folder, const orvex_json::Value& clone,
                         const orvex_json::Value& link, const orvex_json::Value& window,
                         const orvex_json::Value& agent);

// `app.devOpen`: {"root", "clone", "packages", "package", "ok", "id", "path", "linked",
// "warning", "reload", "window", "agent", "say"}, or {"ok": false, "choose": true, "root",
// "clone", "packages", "say"} when the source holds several packages and none was named.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> open(std::shared_ptr<env::AppsEnv> env,
                                                                          OpenArgs args);

}  // namespace orvex_apps::dev_open
