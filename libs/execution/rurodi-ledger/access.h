// What both ledgers share on top of the task database: running work on a pooled connection
// (optionally inside one immediate transaction), reading rows with a mapping, and the lenient
// reading of `_json` columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "libs/execution/rurodi-db/error.h"
#include "libs/execution/rurodi-db/rows.h"
#include "libs/execution/rurodi-db/store.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/sqlite/sqlite.h"

namespace rurodi_ledger::detail {

// Rows read into values: the task database's shared helpers.
using rurodi_db::lenient_json;
using rurodi_db::lenient_text;
using rurodi_db::select_rows;

// A row limit as SQLite takes it; limits beyond its range mean every row.
inline std::int64_t sql_limit(std::size_t limit) noexcept {
  constexpr auto most = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(limit > most ? most : limit);
}

// The text of a store operation's error.
inline rurodi_db::Error refusal(std::string message) { return rurodi_db::Error::text(std::move(message)); }

}  // namespace rurodi_ledger::detail
