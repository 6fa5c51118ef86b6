// One `wm` command call from a script: the body of the dispatch op. Under the run's task policy
// the call is allowed, allowed only after the person was asked, or refused; an allowed call runs
// through the host's dispatcher as the run's caller, on the shared engine; the call is recorded in
// the run's call log and trace; and the answer is the reply's JSON text or a failure message the
// script sees as a thrown `Error`.
//
// Failure messages come in two forms. Code mode's own refusals are plain sentences
// ("forbidden: not allowed by this run's policy — <reason> (command <name>)"). A command's coded
// error (and "internal" when its task did not finish, "too_large" for an answer over 8 MiB) is
// framed: U+0001, the code, U+0001, then "<code>: <message>", which the script's `wm` wrapper
// turns into an error with a `code` property.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/codemode/call_log.h"
#include "desktop/codemode/code_mode.h"
#include "desktop/codemode/run_ctx.h"
#include "desktop/consent/policy_slot.h"
#include "desktop/host/host.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_codemode_host::codemode {

// The reply's JSON text, or the failure message (framed for coded errors).
using CallAnswer = std::expected<std::string, std::string>;

// The refusal of every "code." command: scripts cannot start, cancel or list code runs.
inline constexpr std::string_view kNoCodeCommands = "code.* commands are not available inside code mode";

// "\x01<code>\x01<code>: <message>".
std::string framed(const orvex_wm_types::error::ApiError& error);

// "forbidden: <denial message> (command <command>)".
std::string refusal_message(std::string_view denial_message, std::string_view command);

// The compact JSON text of a value handed to a script, never built past 8 MiB
// (`answer::kScriptAnswerBound`); a longer one is the "too_large" error of `answer::too_large`.
// Every op that hands data to a script answers through this.
std::expected<std::string, orvex_wm_types::error::ApiError> answer_text(std::string_view command,
                                                                        const orvex_json::Value& value);

// Runs one call. `ctx` is the run context of the isolate, `host` the host in its op state, `slot`
// its policy slot (null: no policy), `calls` the run's call log and `table` the job table (both
// null for package isolates). `args_text` empty stands for JSON null. Awaited from an engine
// task; the command itself runs as a task of its own on the process's engine (`Engine::global`),
// or in the awaiting task when there is none.
orvex_engine::Task<CallAnswer> dispatch(RunCtx ctx, std::shared_ptr<orvex_host::host::Host> host,
                                        std::shared_ptr<orvex_policy::PolicySlot> slot,
                                        std::shared_ptr<CallLog> calls, std::shared_ptr<CodeMode> table,
                                        std::string command, std::string args_text);

}  // namespace orvex_codemode_host::codemode
