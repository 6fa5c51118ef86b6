// One transpiled script run once in a fresh V8 isolate, and how it ended.
//
// The isolate has a 64 MiB heap, at most 64 MiB of ArrayBuffers and as much WebAssembly memory
// beside it, and a wall-clock time limit, each enforced by refusing or terminating the script,
// and nothing but the extension "wm_ext": the five `wm` ops are its only way out. It is
// made, runs and is disposed of on the calling thread, which blocks for the whole run (a thread
// of the engine's blocking pool, for script runs); the ops' tasks run on the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/codemode/call_log.h"
#include "desktop/codemode/code_mode.h"
#include "desktop/codemode/run_ctx.h"
#include "desktop/consent/policy_slot.h"
#include "desktop/host/host.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/v8/isolate_handle.h"
#include "libs/platform/v8/runtime.h"

namespace orvex_codemode_host::codemode {

// Hands the isolate's termination handle to whoever may have to stop the script (the run's
// finalizer keeps it in the job's entry for cancellation).
using HandleSender = orvex_engine::OneShotSender<std::shared_ptr<orvex_v8::IsolateHandle>>;

// The answers that are not the runtime's own error texts.
inline constexpr std::string_view kOutOfMemory = "out_of_memory";
inline constexpr std::string_view kTimedOut = "timeout";

struct IsolateRun {
  RunCtx ctx;
  std::shared_ptr<orvex_host::host::Host> host;
  std::shared_ptr<orvex_policy::PolicySlot> slot;
  std::shared_ptr<CallLog> calls;   // script runs only
  std::shared_ptr<CodeMode> table;  // script runs only
  std::string bootstrap;            // the transpiled `wm` bootstrap
  // The isolate is made from this snapshot when there is one: it holds the bootstrap's work
  // (`bootstrap_snapshot`), and `bootstrap` is not run again.
  std::shared_ptr<const orvex_v8::Snapshot> snapshot;
  std::string script;               // the transpiled script
  std::uint64_t time_limit_ms = 0;
  std::optional<HandleSender> handle_sender;
  // Where the ops' tasks run; null: the process's engine.
  orvex_engine::Engine* engine = nullptr;
};

// Runs the bootstrap (unless the snapshot holds it), then the script wrapped in an async function whose value or error is
// reported through `op_wm_result` / `op_wm_error`, then the event loop until nothing is pending.
// Answers nothing when it got that far; else "out_of_memory" (the heap guard fired, or the
// isolate held more WebAssembly memory than its bound), "timeout"
// (the watchdog fired), or the failure's text: "bootstrap failed: <error>", "runtime init
// failed: <error>", or the runtime's text of the error (a termination: "execution terminated").
// Whether the script reported a value or an error is in the run context's result slot.
// Traced under the current context as "isolate.new", "bootstrap" and "execute"; the commands the
// script dispatches are traced under "execute".
std::optional<std::string> execute_in_isolate(IsolateRun run);

// `execute_in_isolate`'s answer, with the runtime still to be disposed of, so that the answer can be
// passed on before the disposal (which takes as long as a small script's run) is paid.
struct IsolateEnded {
  std::optional<std::string> answer;
  std::unique_ptr<orvex_v8::Runtime> runtime;  // null when none was made
};
IsolateEnded run_in_isolate(IsolateRun run);

}  // namespace orvex_codemode_host::codemode
