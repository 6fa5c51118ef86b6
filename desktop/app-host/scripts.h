// The scripts a package isolate runs before the package's requests: the package bootstrap (the
// `app` global, the timers and the request pump) and the package's entry file, both TypeScript,
// both turned into JavaScript here by one transpile routine and run as classic scripts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"

namespace orvex_app_host::transpile {

// The JavaScript of `source`, TypeScript named by the URL `specifier`, as one classic script:
// types and type-only syntax removed, everything else as written (an `import` declaration stays
// and fails when the script runs). The error texts:
//   "failed to create TypeScript specifier: <URL error>"
//   "TypeScript parse error: <error> at <specifier>:<line>:<column>" (line and column from 1)
//   "TypeScript transpile error: <error>" (esbuild could not be started, or failed otherwise)
// Blocks while esbuild works; safe to call from several threads at once.
std::expected<std::string, std::string> transpile_typescript_with_specifier(std::string_view source,
                                                                           std::string_view specifier);

}  // namespace orvex_app_host::transpile

namespace orvex_app_host::scripts {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::AppManifest;

// The specifier the bootstrap is transpiled under.
inline constexpr std::string_view kBootstrapSpecifier = "file:///orvex-desktop/app_bootstrap.ts";

// The largest entry file a package may have.
inline constexpr std::uintmax_t kMaxEntryBytes = 32u << 20;

// The package bootstrap's texts joined in their order, as shipped (TypeScript).
std::string app_bootstrap_ts();

// The bootstrap's JavaScript. Transpiled on the first call in the process (concurrent first callers
// wait for that one transpile); its outcome is kept, so a broken bootstrap answers every call the
// same "internal" error "app bootstrap transpile failed: <error>".
std::expected<std::string, ApiError> app_bootstrap_js();

// The transpiled entry file `entry` of the package folder `folder`, under `specifier`. The file
// is read inside the folder: an entry that climbs out ("..", an absolute path, a link leading
// outside), a file that is missing, not regular, larger than `kMaxEntryBytes` or not UTF-8 fails
// "not_found" "cannot read entry <folder/entry>: <why>"; a TypeScript error fails
// "transpile_error" with the transpiler's text.
//
// One process-wide cache keyed by the joined path keeps the last transpile of each entry: a call
// that finds the file's modification time, size and the specifier unchanged answers the kept
// JavaScript (the same shared text) without reading the file. A failure is never kept.
std::expected<std::shared_ptr<const std::string>, ApiError> entry_js(const std::filesystem::path& folder,
                                                                     const std::filesystem::path& entry,
                                                                     std::string_view specifier);

// "file:///orvex-desktop/apps/" + the package id + "/main.ts", whatever file `entry` names.
std::string entry_specifier(const AppManifest& manifest);

// Nothing when the package's entry reads and transpiles, else the error starting the package would
// meet. A success leaves the transpile in the cache for the start that follows.
std::expected<void, ApiError> check_entry(const AppManifest& manifest, const std::filesystem::path& folder);

}  // namespace orvex_app_host::scripts
