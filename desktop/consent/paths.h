// The one path resolution of every file check, and the folder test that every check makes with
// what it resolved. A check resolves a path once and hands the resolved path on: whoever acts on
// the file afterwards uses that path, never the text it was given.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/consent/command_sets.h"

namespace orvex_policy::sets {

// The real location of a path that need not exist yet: the nearest existing ancestor made
// canonical (absolute, links, "." and ".." resolved), with the missing names below it appended.
// A relative path is taken from the working directory. Errors: "cannot resolve <path>: <reason>"
// when an existing part cannot be made canonical, or when an entry on the way exists but cannot
// be seen through (a dangling or looping link, a folder we may not search), since a write through
// it could land anywhere; "cannot resolve <path>" when the missing part ends in "..", which could
// climb out of the folder it was resolved in.
std::expected<std::filesystem::path, std::string> canonicalize_for_check(const std::filesystem::path& path);

// Whether `path` is `folder` or lies beneath it, compared by whole components: "/a/b" holds
// "/a/b" and "/a/b/c", never "/a/bc". Both are taken as written (resolve them first).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// The path without trailing separators ("/" stays "/").
std::string_view without_trailing_slashes(std::string_view path);

// Absolute, and no component empty, "." or "..": only such a path can be compared by its bytes.
// Trailing separators are allowed (they name the same folder).
bool plain_absolute(std::string_view path);

// `is_within` for an `asked` path that is plain and absolute without trailing separators, by
// bytes: the folder's text (trailing separators aside) must end where one of the path's
// components ends. Grant lookups call it once per stored grant.
bool plain_within(std::string_view asked, std::string_view folder);

// Whether a scope of folders holds a resolved path: the any-form holds every path, otherwise some
// listed folder (as stored) holds it by whole components.
bool folders_hold(const Scope<std::string>& folders, const std::filesystem::path& resolved);

}  // namespace orvex_policy::sets
