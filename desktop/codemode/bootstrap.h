// The `wm` bootstrap of scripts: the TypeScript program (bootstrap.ts beside this file) that every
// code-mode isolate, and every package isolate, runs before anything else. It sets the script's
// `console`, its `wm` object over the command API and `help`, and reaches the system only through
// the native ops on `globalThis.__ops`.
#pragma once

#include <string_view>

namespace orvex_codemode_host::codemode {

// The bootstrap's TypeScript text, as the program carries it (compiled in at build time from
// bootstrap.ts by bootstrap/embed.cmake). It is all ASCII.
std::string_view bootstrap_ts() noexcept;

}  // namespace orvex_codemode_host::codemode
