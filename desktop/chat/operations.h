// Operations: durable checklists for work of many steps that may outlive a run, a turn or the
// process. A script begins an operation with a kind, a plan and items, records steps and statuses
// item by item, and finishes it as completed or abandoned; beginning the same id again later
// carries on where the last run stopped. This module answers the `op.*` commands and builds the
// context block of unfinished operations shown to the model each turn.
//
// Packages and their agents reach only the operations they began themselves; an operation of
// another owner is answered exactly like one that does not exist. The console, the system, tasks
// and command-port clients reach every operation, since resuming across tasks is the point.
//
// Every function blocks on the task database: run it on the blocking pool.
#pragma once

#include <cstddef>
#include <expected>

#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/execution/rurodi-db/error.h"
#include "libs/execution/rurodi-ledger/operations.h"
#include "libs/platform/json/value.h"

namespace orvex_chat::core {
class ChatCore;
}

namespace orvex_chat::operations {

using Answer = std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>;
using orvex_wm_types::caller::Caller;

// Operations `op.list` answers without a limit, and at most.
inline constexpr std::size_t kDefaultListLimit = 20;
inline constexpr std::size_t kMaxListLimit = 200;
// Operations the context block looks at.
inline constexpr std::size_t kContextOperations = 10;

// A task-store error as a command error: "internal" with the store's own message.
orvex_wm_types::error::ApiError failed(const rurodi_db::Error& error);

// The operation's JSON followed by "done", "failed" and "remaining".
orvex_json::Value value(const rurodi_ledger::operations::Operation& op);
// The item's JSON as stored.
orvex_json::Value item_value(const rurodi_ledger::operations::OperationItem& item);

// Whether the caller reaches only the operations it owns (a package or a package's agent).
bool owner_bound(const Caller& caller);

// op.begin {"id", "kind", "plan"?, "items"?: [{"key", "plan"?}]}: creates the operation owned by
// the caller, or resumes it (same kind) adding only new item keys. Answers the operation value.
Answer begin(core::ChatCore& core, const Caller& caller, orvex_json::Value args);
// op.step {"id", "key", "step", "outcome", "detail"?}: records (or replaces) a step of an item; a
// pending item starts running. Answers the item value.
Answer step(core::ChatCore& core, const Caller& caller, orvex_json::Value args);
// op.mark {"id", "key", "status", "note"?}: sets an item's status and note. Answers the item value.
Answer mark(core::ChatCore& core, const Caller& caller, orvex_json::Value args);
// op.get {"id"}: the operation value, or null.
Answer get(core::ChatCore& core, const Caller& caller, orvex_json::Value args);
// op.list {"kind"?, "limit"?}: {"operations": [...]}, newest first, 20 by default, 200 at most.
Answer list(core::ChatCore& core, const Caller& caller, orvex_json::Value args);
// op.finish {"id", "status"?}: completes (by default) or abandons the operation.
Answer finish(core::ChatCore& core, const Caller& caller, orvex_json::Value args);

// The running operations among the 10 newest: [{"id", "kind", "done", "failed", "remaining",
// "unfinished": [keys]}]. Empty when the store cannot be read; it never fails.
orvex_json::Value context_block(core::ChatCore& core);

}  // namespace orvex_chat::operations
