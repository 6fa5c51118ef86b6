// TypeScript to JavaScript for code mode: scripts and the `wm` bootstrap are transpiled here before
// they run in an isolate, by the process's esbuild service (`orvex_esbuild::shared()`), started on
// first use and started again after it stopped.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvex_codemode_host::codemode::transpile {

// The JavaScript text of `source`, TypeScript named by the URL `specifier` (the extension of its
// path picks TypeScript, TSX, JavaScript or JSX; TypeScript when it has none of those), for ES2022,
// ready to run as the body of an async function: it is transpiled as that body, so a top-level
// `return` and `await` work together, and module syntax (`import`, `export`) does not parse. The
// error texts:
//   "failed to create TypeScript specifier: <URL error>"
//   "TypeScript parse error: <error> at <specifier>:<line>:<column>" (line and column from 1)
//   "TypeScript transpile error: <error>" (esbuild could not be started, or failed otherwise)
// Blocks while esbuild works; safe to call from several threads at once.
std::expected<std::string, std::string> transpile_typescript_with_specifier(std::string_view source,
                                                                           std::string_view specifier);

}  // namespace orvex_codemode_host::codemode::transpile
