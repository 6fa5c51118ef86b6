// Reading rows into records by column name, shared by the store's operations.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libs/platform/sqlite/sqlite.h"
#include "libs/sourcebook/sb-store/error.h"

namespace sb_store::sqlite::rows {

// Where each named column of a statement lies; -1 when it has none of that name.
template <std::size_t N>
std::array<int, N> column_indices(const orvex_sqlite::Statement& stmt, const std::array<std::string_view, N>& names) {
  std::array<int, N> at;
  at.fill(-1);
  for (int c = 0; c < stmt.column_count(); ++c) {
    const std::string_view name = stmt.column_name(c);
    for (std::size_t i = 0; i < N; ++i) {
      if (at[i] < 0 && names[i] == name) at[i] = c;
    }
  }
  return at;
}

template <class T>
orvex_sqlite::Result<T> read_at(const orvex_sqlite::Statement& row, int column) {
  if (column < 0) {
    if constexpr (std::is_default_constructible_v<T>) return T{};
  }
  return row.get<T>(column);
}

// Every row of a cached query as records, through `map` (row, column indices → record).
template <class T, std::size_t N, class Map, class... Args>
Result<std::vector<T>> rows_of(orvex_sqlite::Connection& conn, std::string_view sql, const std::array<std::string_view, N>& names,
                               Map map, const Args&... args) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(StoreError::from(stmt.error()));
  const auto at = column_indices(**stmt, names);
  std::vector<T> out;
  auto walked = (*stmt)->for_each(
      [&](const orvex_sqlite::Statement& row) -> orvex_sqlite::Result<void> {
        auto record = map(row, at);
        if (!record) return std::unexpected(record.error());
        out.push_back(std::move(*record));
        return {};
      },
      args...);
  if (!walked) return std::unexpected(StoreError::from(walked.error()));
  return out;
}

// Every row of a cached query whose parameters are the texts of a list, bound in order (an IN
// list of `marks`), as records through `map`.
template <class T, std::size_t N, class Map>
Result<std::vector<T>> rows_of_texts(orvex_sqlite::Connection& conn, std::string_view sql,
                                     const std::array<std::string_view, N>& names, Map map,
                                     std::span<const std::string> params) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(StoreError::from(stmt.error()));
  orvex_sqlite::Statement& s = **stmt;
  s.reset();
  s.clear_bindings();
  int index = 0;
  for (const std::string& param : params) {
    if (auto bound = s.bind(++index, param); !bound) return std::unexpected(StoreError::from(bound.error()));
  }
  const auto at = column_indices(s, names);
  std::vector<T> out;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(StoreError::from(row.error()));
    if (!*row) break;
    auto record = map(static_cast<const orvex_sqlite::Statement&>(s), at);
    if (!record) return std::unexpected(StoreError::from(record.error()));
    out.push_back(std::move(*record));
  }
  s.reset();
  return out;
}

// Runs a cached statement for its changes; the number of rows changed.
template <class... Args>
Result<std::int64_t> exec(orvex_sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  auto changed = conn.exec_cached(sql, args...);
  if (!changed) return std::unexpected(StoreError::from(changed.error()));
  return *changed;
}

// The first column of the first row of a cached query, or none when there is no row.
template <class T, class... Args>
Result<std::optional<T>> scalar(orvex_sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  auto value = conn.row_cached(
      sql, [](const orvex_sqlite::Statement& row) { return row.get<T>(0); }, args...);
  if (value) return std::optional<T>(std::move(*value));
  if (value.error().is_no_row()) return std::optional<T>();
  return std::unexpected(StoreError::from(value.error()));
}

template <class T>
Result<std::optional<T>> first_of(Result<std::vector<T>> rows) {
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<T>();
  return std::optional<T>(std::move(rows->front()));
}

}  // namespace sb_store::sqlite::rows
