// The subjects of the package commands a run may ask the person for: one line naming the package,
// the resolved folder it lives in and what happens around it (git, link, agent), equal for two
// calls exactly when they would do the same thing. A grant is recorded for that line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"

namespace orvex_policy::registry::packages {

// How a package command names what it acts on.
enum class PackageKind {
  PackageCreate,      // "app.create"
  PackageFolder,      // "app.link"
  PackageOpen,        // "app.devOpen"
  PackageFolderOrId,  // "app.unlink", "app.devKit"
  PackageStart,       // "app.devStart"
  PackageFork,        // "app.devFork"
  PackageFromGit,     // "app.installFromGit"
};

// 1 to 64 characters, each a lowercase ASCII letter, a digit or "-".
bool valid_id(std::string_view id);

// The subject of a call of that kind with these arguments; none when the arguments do not say
// exactly what would happen.
std::optional<std::string> subject(PackageKind kind, const orvex_json::Value& args);

// The package id a subject starts with (the part before its first " in "), when it is a valid id.
std::optional<std::string> package_of(std::string_view subject);

// A git address, else a folder (see `folder_subject`).
std::optional<std::string> source_subject(std::string_view source);

// "<id> in <folder>" when the resolved folder's manifest names a valid id, else the folder alone.
std::optional<std::string> folder_subject(std::string_view folder);

// What happens to git in a resolved folder: "new git repo, origin <address>" with an origin,
// otherwise "inside the git repo <top>" when the folder or an ancestor holds ".git", else
// "new git repo".
std::optional<std::string> git_mode(const std::filesystem::path& folder, std::optional<std::string_view> origin);

// A git address (https, http, ssh, git, file or "git@"), with " at <ref>" when a ref is given;
// none when either holds white space or a control character.
std::optional<std::string> git_subject(std::string_view address, std::optional<std::string_view> ref);

// An absolute path ("~" and "~/..." from HOME) resolved by the policy's path resolution.
std::optional<std::filesystem::path> canonical(std::string_view path);

}  // namespace orvex_policy::registry::packages
