// What every store on the task database shares: running work on a pooled connection (optionally
// inside one immediate transaction) and reading rows into values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "libs/execution/rurodi-db/error.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/sqlite/sqlite.h"

namespace rurodi_db {

// Runs `work` (orvex_sqlite::Connection& → Result<T>) on a connection of its own from `source`
// (anything with `connection()`: the Store, or an access that lends its connections); the
// connection goes back when the work returns.
template <class Source, class Work>
auto on_connection(const Source& source, Work&& work) -> decltype(work(std::declval<orvex_sqlite::Connection&>())) {
  auto pooled = source.connection();
  if (!pooled) return std::unexpected(std::move(pooled.error()));
  return work(pooled->conn());
}

// The same inside one BEGIN IMMEDIATE … COMMIT: a failure rolls back while the transaction is open
// and is answered as it came.
template <class Source, class Work>
auto in_transaction(const Source& source, Work&& work) -> decltype(work(std::declval<orvex_sqlite::Connection&>())) {
  return on_connection(source, [&](orvex_sqlite::Connection& conn) { return rurodi_db::in_immediate_transaction(conn, work); });
}

// Reads the row's columns, from the first, into `out` in order, with Statement::get's typed reads.
template <class... Out>
orvex_sqlite::Result<void> read_columns(const orvex_sqlite::Statement& row, Out&... out) {
  int column = 0;
  orvex_sqlite::Result<void> all;
  ((all = all ? detail::read_column(row, column++, out) : all), ...);
  return all;
}

namespace detail {

inline Error to_error(Error e) { return e; }
inline Error to_error(orvex_sqlite::Error e) { return Error::from(std::move(e)); }

template <class Map>
using Mapped = typename std::invoke_result_t<Map&, const orvex_sqlite::Statement&>::value_type;

// Runs the statement with `args` and maps every row (const Statement& → a result of a row, either
// error type); the first failing map ends the walk with its error.
template <class Map, class... Args>
Result<std::vector<Mapped<Map>>> map_rows(orvex_sqlite::Statement& stmt, Map& map, const Args&... args) {
  std::vector<Mapped<Map>> rows;
  std::optional<Error> failed;
  auto walked = stmt.for_each(
      [&](const orvex_sqlite::Statement& row) -> orvex_sqlite::Result<void> {
        auto mapped = map(row);
        if (!mapped) {
          failed.emplace(to_error(std::move(mapped.error())));
          return std::unexpected(orvex_sqlite::Error::other("a row could not be read"));
        }
        rows.push_back(std::move(*mapped));
        return {};
      },
      args...);
  if (failed) return std::unexpected(std::move(*failed));
  if (!walked) return std::unexpected(Error::from(std::move(walked.error())));
  return rows;
}

}  // namespace detail

// Prepares `sql` for this call only, runs it with `args` and maps every row.
template <class Map, class... Args>
Result<std::vector<detail::Mapped<Map>>> select_rows(orvex_sqlite::Connection& conn, std::string_view sql, Map&& map,
                                                     const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(Error::from(std::move(stmt.error())));
  return detail::map_rows(*stmt, map, args...);
}

// The same with the statement from the connection's cache, for statements run often.
template <class Map, class... Args>
Result<std::vector<detail::Mapped<Map>>> select_cached(orvex_sqlite::Connection& conn, std::string_view sql,
                                                       Map&& map, const Args&... args) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(Error::from(std::move(stmt.error())));
  return detail::map_rows(**stmt, map, args...);
}

// Prepares `sql` for this call, runs it with `args` for its changes; answers the number of rows changed.
template <class... Args>
Result<std::int64_t> execute_once(orvex_sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(Error::from(std::move(stmt.error())));
  return lift(stmt->execute(args...));
}

// Prepares `sql` for this call, runs it with `args` and reads every row as a tuple of `Columns`
// (column i as the i-th type).
//   auto rows = select_once<std::string, std::optional<std::string>>(conn, "SELECT id, host …", host);
template <class... Columns, class... Args>
Result<std::vector<std::tuple<Columns...>>> select_once(orvex_sqlite::Connection& conn, std::string_view sql,
                                                        const Args&... args) {
  return select_rows(
      conn, sql,
      [](const orvex_sqlite::Statement& row) -> orvex_sqlite::Result<std::tuple<Columns...>> {
        std::tuple<Columns...> values;
        auto read = std::apply([&row](auto&... value) { return read_columns(row, value...); }, values);
        if (!read) return std::unexpected(std::move(read.error()));
        return values;
      },
      args...);
}

// A column read as text when it holds text; NULL and values of other types read as none.
inline std::optional<std::string> lenient_text(const orvex_sqlite::Statement& row, int column) {
  auto text = row.get<std::optional<std::string>>(column);
  return text ? std::move(*text) : std::nullopt;
}

// A stored `_json` text as a value; absent or unreadable text reads as null.
inline orvex_json::Value lenient_json(const std::optional<std::string>& text) {
  if (!text) return {};
  auto value = orvex_json::read(*text);
  return value ? std::move(*value) : orvex_json::Value{};
}

}  // namespace rurodi_db
