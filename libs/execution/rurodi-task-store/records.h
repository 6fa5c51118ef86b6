// Task notes and the root of a task tree; on the caller's connection and transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "libs/execution/rurodi-db/error.h"
#include "libs/execution/rurodi-model/model.h"
#include "libs/platform/sqlite/sqlite.h"

namespace rurodi_task_store::store::records {

// Stores a note owned by the task (kind and content trimmed; either empty is refused) and answers
// its id.
rurodi_db::Result<orvex_hash::Uuid> insert_note(orvex_sqlite::Connection& conn, const orvex_hash::Uuid& owner_task_id,
                                                const rurodi_model::model::TaskNoteInput& note,
                                                std::optional<std::string_view> source_call_id,
                                                std::optional<std::uint32_t> source_index);

// The root of the task's tree (a root is its own); an unknown task fails with no-row.
rurodi_db::Result<orvex_hash::Uuid> root_task_id(orvex_sqlite::Connection& conn, const orvex_hash::Uuid& task_id);

}  // namespace rurodi_task_store::store::records
