// Which texts name a git repository. The three uses differ on purpose, so each keeps its own
// rule here, side by side:
//  - an install source: a known scheme or "git@", or a name ending in ".git" (a folder otherwise);
//  - a package source to open for development: a known scheme or "git@", nothing else;
//  - a registry address: everything that is neither a local index ("file://") nor an HTTP one.
#pragma once

#include <string_view>

namespace orvex_apps::store {
// Begins with "https://", "http://", "git@", "ssh://" or "file://", or ends with ".git".
bool looks_like_git_url(std::string_view text);
}  // namespace orvex_apps::store

namespace orvex_apps::dev_open {
// The trimmed text begins with "https://", "http://", "ssh://", "git://", "file://" or "git@"
// (case matters).
bool is_git_url(std::string_view text);
}  // namespace orvex_apps::dev_open

namespace orvex_apps::registry::remote {
// The trimmed address is neither "file://..." (at least 7 characters) nor "http://"/"https://":
// a git repository, whatever its form.
bool is_git_registry(std::string_view url);
}  // namespace orvex_apps::registry::remote
