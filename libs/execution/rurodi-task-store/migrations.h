// The migrations of the tasks schema: column additions that older databases lack, then row
// backfills and repairs. Each runs in its own immediate transaction, so a crash mid-way leaves
// nothing half done, and every one changes nothing when run again on an up-to-date database.
#pragma once

#include <string_view>
#include <vector>

#include "libs/execution/rurodi-db/store.h"

namespace rurodi_task_store::store::migrations {

// Whether the table has a column of exactly that name.
rurodi_db::Result<bool> column_exists(orvex_sqlite::Connection& conn, std::string_view table, std::string_view column);
// Runs `statement` when the column is missing.
rurodi_db::Result<void> ensure_column(orvex_sqlite::Connection& conn, std::string_view table, std::string_view column,
                                      std::string_view statement);

// The 24 steps, in their order.
std::vector<rurodi_db::schema::Migration> all();

}  // namespace rurodi_task_store::store::migrations
