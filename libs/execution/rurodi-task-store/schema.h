// The "tasks" schema: the task tree and its records, created by one text of IF NOT EXISTS
// statements and brought up to date by its migrations.
#pragma once

#include <string_view>

#include "libs/execution/rurodi-db/store.h"

namespace rurodi_task_store::store::schema {

// The creation text of the tasks schema.
std::string_view tasks_ddl() noexcept;

// The schema object to open the database with: name "tasks", the creation text and the
// migrations in their order.
const rurodi_db::schema::Schema& tasks();

}  // namespace rurodi_task_store::store::schema
