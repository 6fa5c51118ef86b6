// The extension "wm_ext": the five native ops through which a script in a code-mode isolate (or a
// package isolate) reaches anything outside it, and the transpiled `wm` bootstrap that wraps them
// for scripts.
//
//   op_wm_log(stream, text)          console line of the run                        synchronous
//   op_wm_result(json text)          the script's value (text that is not JSON: null) synchronous
//   op_wm_error(message)             the script's error                             synchronous
//   op_wm_sleep(ms)                  sleeps; a reply for the run's task cuts it short asynchronous
//   op_wm_dispatch(command, args)    one `wm` command under the run's policy          asynchronous
//
// The ops find what they work with in the runtime's op state by type: the `RunCtx`, the shared
// `Host` and the shared `PolicySlot` in every isolate; the `CallLog` and the job table (`CodeMode`)
// in script runs only. Each synchronous body and each command call runs inside a crash boundary
// named "code mode's " and the op's or the command's name: a crash there is logged, and the op
// returns as if it had done nothing (the dispatch rejects with "internal error: " and the crash's
// sentence).
#pragma once

#include <memory>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/v8/ops.h"
#include "libs/platform/v8/runtime.h"

namespace orvex_codemode_host::codemode {

namespace wm_ext {

// The log target of the ops' own lines.
inline constexpr std::string_view kLogTarget = "orvex_codemode_host::codemode";
// The log target of a sleep that a reply cut short.
inline constexpr std::string_view kReplyWakeTarget = "orvex_codemode_host::codemode::reply_wake";

// The extension "wm_ext": the five ops, no scripts.
orvex_v8::Extension ext();
// The same extension.
orvex_v8::Extension init();

}  // namespace wm_ext

// The resource name the bootstrap runs under, which its stack frames show.
inline constexpr std::string_view kBootstrapName = "<wm:bootstrap>";

// The transpiled `wm` bootstrap. It is transpiled once per process, on first use, by whichever
// thread comes first; a failure is kept too and answered as "internal", "bootstrap transpile
// failed: <error>" on this and every later call.
orvex_wm_types::error::Result<std::string_view> bootstrap_js();

// The snapshot of an isolate with "wm_ext" installed once the bootstrap of `bootstrap_js` has run
// in it: made once per process, on first use (the prewarm's), so that a run's isolate starts with
// the bootstrap done instead of running it. Null when there is no bootstrap or it fails there:
// each run then runs the bootstrap itself and answers what goes wrong.
std::shared_ptr<const orvex_v8::Snapshot> bootstrap_snapshot();

}  // namespace orvex_codemode_host::codemode
