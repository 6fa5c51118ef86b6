// Context facts: keyed JSON values that hold for a whole run or for a task's subtree, versioned
// per root and key, each current fact superseding the one before it in its slot.
#pragma once

#include <string_view>
#include <vector>

#include "libs/execution/rurodi-db/error.h"
#include "libs/execution/rurodi-model/model.h"
#include "libs/platform/sqlite/sqlite.h"

namespace rurodi_task_store::store::context {

// Stores a new current fact in its slot and answers its id; refused when a fact of higher
// authority holds the key for the owner.
rurodi_db::Result<orvex_hash::Uuid> insert_context_fact(orvex_sqlite::Connection& conn,
                                                        const orvex_hash::Uuid& owner_task_id, std::string_view key,
                                                        const orvex_json::Value& value, std::string_view schema_id,
                                                        rurodi_model::model::ContextAuthority authority,
                                                        rurodi_model::model::TaskNoteScope scope,
                                                        std::string_view source);

// The facts in effect for the task, one per key, in ascending byte order of their keys.
rurodi_db::Result<std::vector<rurodi_model::model::ContextFact>> load_effective_context_facts(
    orvex_sqlite::Connection& conn, const orvex_hash::Uuid& task_id);

}  // namespace rurodi_task_store::store::context
