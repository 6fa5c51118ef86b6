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

namespace detail {
template <class T>
orvex_sqlite::Result<void> read_column(const orvex_sqlite::Statement& row, int column, T& out) {
  auto value = row.get<T>(column);
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}
}  // namespace detail

}  // namespace rurodi_db
