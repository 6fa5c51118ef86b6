// TypeScript to JavaScript for code mode: scripts and the `wm` bootstrap are transpiled here before
// they run in an isolate.
//
// One transpiler serves the whole process (`orvex_v8::typescript::Transpiler`): the first call
// reads the compiler from `orvex_v8::typescript::compiler_path()` and starts it; the calls after
// reuse it. While the compiler cannot be read, each call answers that error and the next one tries
// again.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvex_codemode_host::codemode::transpile {

// The JavaScript text of `source`, a TypeScript module named by the URL `specifier`, ready to run
// as the body of an async function (a top-level `return` and `await` stay as written). The error
// texts:
//   "failed to create TypeScript specifier: <URL error>"
//   "TypeScript parse error: <diagnostic> at <specifier>:<line>:<column>"
//   "TypeScript transpile error: <error>" (the compiler could not be read or loaded, or it threw)
// Blocks while the transpiler works; safe to call from several threads at once.
std::expected<std::string, std::string> transpile_typescript_with_specifier(std::string_view source,
                                                                           std::string_view specifier);

}  // namespace orvex_codemode_host::codemode::transpile
