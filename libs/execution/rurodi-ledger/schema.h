// The "ledger" schema: job results and checkpointed operations, created by one text of
// IF NOT EXISTS statements, with no migrations.
#pragma once

#include <string_view>

#include "libs/execution/rurodi-db/store.h"

namespace rurodi_ledger::schema {

// The creation text of the ledger schema.
std::string_view ledger_ddl() noexcept;

// The schema object to open the database with: name "ledger", the creation text, no migrations.
const rurodi_db::schema::StaticSchema& ledger();

}  // namespace rurodi_ledger::schema
