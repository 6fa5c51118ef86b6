// The error of every book-database operation, with its display text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "libs/platform/sqlite/sqlite.h"

namespace sb_store {

struct StoreError {
  enum class Kind : std::uint8_t {
    Database,    // SQLite failed: `detail` is its own message
    Unreadable,  // a value could not be turned into the JSON text of its column: `detail` says why
    Poisoned,    // an earlier operation ended abnormally while it held a lock
  };
  Kind kind = Kind::Database;
  std::string detail;

  static StoreError database(std::string message) { return {Kind::Database, std::move(message)}; }
  static StoreError unreadable(std::string message) { return {Kind::Unreadable, std::move(message)}; }
  static StoreError poisoned() { return {Kind::Poisoned, {}}; }
  // SQLite's message without the layer's result code; a lookup that needed a row and found none
  // says "Query returned no rows".
  static StoreError from(const orvex_sqlite::Error& error);

  // "database error: …", "stored data is unreadable: …" or "the database lock was poisoned".
  std::string to_string() const;
  friend bool operator==(const StoreError&, const StoreError&) = default;
};

template <class T>
using Result = std::expected<T, StoreError>;

}  // namespace sb_store
