// The error of every task-store operation: a message with the contexts it crossed, and the
// database error at its root when there is one (so callers can tell "no row" and "busy" apart).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "libs/platform/sqlite/sqlite.h"

namespace rurodi_db {

struct Error {
  // The display text: the outermost context first, each followed by ": " and what it wraps.
  std::string message;
  std::optional<orvex_sqlite::Error> sqlite;

  static Error text(std::string message) { return {std::move(message), std::nullopt}; }
  static Error from(orvex_sqlite::Error e) {
    std::string message = e.message;
    return {std::move(message), std::move(e)};
  }
  // This error inside a context: "context: message".
  Error context(std::string_view context) && {
    message = std::string(context) + ": " + message;
    return std::move(*this);
  }

  bool is_no_row() const noexcept { return sqlite && sqlite->is_no_row(); }
  bool is_busy() const noexcept { return sqlite && sqlite->is_busy(); }
  const std::string& to_string() const noexcept { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

// A database result as a task-store result.
template <class T>
Result<T> lift(orvex_sqlite::Result<T> r) {
  if (!r) return std::unexpected(Error::from(std::move(r.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// orvex_sqlite::in_immediate_transaction for work (Connection& → Result<T>) that answers a
// task-store result: the same BEGIN IMMEDIATE … COMMIT with rollback on failure; the work's own
// error comes back unchanged, a failing BEGIN or COMMIT as its database error.
template <class Work>
auto in_immediate_transaction(orvex_sqlite::Connection& conn, Work&& work) -> decltype(work(conn)) {
  using Answer = decltype(work(conn));
  std::optional<Answer> failed;
  auto done = orvex_sqlite::in_immediate_transaction(
      conn, [&](orvex_sqlite::Connection& c) -> orvex_sqlite::Result<Answer> {
        Answer answer = work(c);
        if (answer) return orvex_sqlite::Result<Answer>(std::in_place, std::move(answer));
        failed.emplace(std::move(answer));
        return std::unexpected(orvex_sqlite::Error::other("the transaction's work failed"));
      });
  if (failed) return std::move(*failed);
  if (!done) return std::unexpected(Error::from(std::move(done.error())));
  return std::move(*done);
}

// Statements prepared for one call (outside the connection's cache), their answers as task-store
// results.

namespace detail {
template <class T>
orvex_sqlite::Result<void> read_column(const orvex_sqlite::Statement& row, int column, T& out) {
  auto value = row.get<T>(column);
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}
}  // namespace detail

// Prepares `sql` and runs it with `args` for its changes; answers the number of rows changed.
template <class... Args>
Result<std::int64_t> execute_once(orvex_sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(Error::from(std::move(stmt.error())));
  return lift(stmt->execute(args...));
}

// Prepares `sql`, runs it with `args` and reads every row as a tuple of `Columns` (column i as the
// i-th type, with Statement::get's typed reads).
//   auto rows = select_once<std::string, std::optional<std::string>>(conn, "SELECT id, host …", host);
template <class... Columns, class... Args>
Result<std::vector<std::tuple<Columns...>>> select_once(orvex_sqlite::Connection& conn, std::string_view sql,
                                                        const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(Error::from(std::move(stmt.error())));
  std::vector<std::tuple<Columns...>> rows;
  auto walked = stmt->for_each(
      [&rows](const orvex_sqlite::Statement& row) -> orvex_sqlite::Result<void> {
        std::tuple<Columns...> values;
        orvex_sqlite::Result<void> read = std::apply(
            [&row](auto&... value) {
              int column = 0;
              orvex_sqlite::Result<void> all;
              ((all = all ? detail::read_column(row, column++, value) : all), ...);
              return all;
            },
            values);
        if (!read) return read;
        rows.push_back(std::move(values));
        return {};
      },
      args...);
  if (!walked) return std::unexpected(Error::from(std::move(walked.error())));
  return rows;
}

}  // namespace rurodi_db
