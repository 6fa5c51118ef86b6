// The one SQLite layer: connections, prepared statements with typed binding and typed reads, a
// per-connection statement cache, the transaction and savepoint guards and the connection hooks
// (busy handler, statement-finished trace). Errors are values carrying SQLite's extended result code and message;
// "no row" and the misuses this layer catches itself have kinds of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orvex_sqlite {

struct Error {
  enum class Kind : std::uint8_t {
    Sqlite,          // SQLite answered an error: `code` is its extended result code
    NoRow,           // a single-row query found no row
    ParameterCount,  // more or fewer parameters than the statement takes
    TypeMismatch,    // a column read as a type its value does not have
    ReturnedRow,     // a statement run for its changes produced a row
    Other,           // anything else this layer refuses (a text with a NUL, a closed handle)
  };
  Kind kind = Kind::Sqlite;
  int code = 0;  // SQLite's extended result code; 0 for kinds other than Sqlite
  std::string message;

  static Error sqlite(int code, std::string message) { return {Kind::Sqlite, code, std::move(message)}; }
  static Error no_row() { return {Kind::NoRow, 0, "query returned no rows"}; }
  static Error other(std::string message) { return {Kind::Other, 0, std::move(message)}; }

  bool is_no_row() const noexcept { return kind == Kind::NoRow; }
  // SQLITE_BUSY or one of its extended codes.
  bool is_busy() const noexcept;
  // The primary result code (the low byte of the extended one).
  int primary() const noexcept { return code & 0xFF; }

  // The display form: the message, then " (code N)" for SQLite's errors.
  std::string to_string() const;
};

template <class T>
using Result = std::expected<T, Error>;

// A value that binds as SQL NULL.
struct Null {};
inline constexpr Null null{};

// The bytes of a BLOB parameter or column.
using Blob = std::vector<std::byte>;

class Connection;

// One prepared statement. Parameters are positional and counted from 1; columns from 0.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // The number of parameters the statement takes (the largest ?N).
  int parameter_count() const noexcept;
  // The SQL text as prepared.
  std::string_view sql() const noexcept;

  // Binds one parameter. A text or blob is copied by SQLite.
  Result<void> bind(int index, Null);
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, std::span<const std::byte> value);
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, std::int64_t> &&
             !std::is_same_v<I, char>)
  Result<void> bind(int index, I value) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (value > static_cast<I>(INT64_MAX)) return std::unexpected(out_of_range(index));
    }
    return bind(index, static_cast<std::int64_t>(value));
  }
  Result<void> bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, const Blob& value) { return bind(index, std::span<const std::byte>(value)); }
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, null);
    return bind(index, *value);
  }

  // Binds every parameter, in order; fails with a ParameterCount error when the count of values
  // differs from the statement's parameter count. Earlier bindings are cleared first.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    clear_bindings();
    if (static_cast<int>(sizeof...(Args)) != parameter_count()) {
      return std::unexpected(count_mismatch(static_cast<int>(sizeof...(Args))));
    }
    int index = 0;
    Result<void> bound;
    ((bound.has_value() ? (bound = bind(++index, args), 0) : 0), ...);
    return bound;
  }

  // Steps once: true with a row to read, false once the statement is done.
  Result<bool> step();
  // Resets the statement so that it can run again; bindings are kept.
  void reset() noexcept;
  void clear_bindings() noexcept;

  // Column access on the current row.
  int column_count() const noexcept;
  std::string_view column_name(int column) const noexcept;
  bool is_null(int column) const noexcept;
  // Typed reads. A NULL reads as none for optionals and as a TypeMismatch error otherwise; an
  // integer column reads as int64 (or a narrower integer type when it fits), a real as double,
  // an integer as double too, a text as a string, a blob as a Blob. Anything else is a
  // TypeMismatch error naming the column and both types.
  template <class T>
  Result<T> get(int column) const;

  // Runs the statement to its end with the given parameters; answers the number of rows changed.
  // A statement that produces a row is a ReturnedRow error.
  template <class... Args>
  Result<std::int64_t> execute(const Args&... args) {
    reset();
    if (auto bound = bind_all(args...); !bound) return std::unexpected(bound.error());
    return run_to_end();
  }

  // Runs the statement with the given parameters and hands the first row to `map` (const
  // Statement& → Result<T>), whose result is the answer. No row is a NoRow error.
  template <class Map, class... Args>
  auto query_row(Map&& map, const Args&... args) -> decltype(map(std::declval<const Statement&>())) {
    reset();
    if (auto bound = bind_all(args...); !bound) return std::unexpected(bound.error());
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) {
      reset();
      return std::unexpected(Error::no_row());
    }
    auto answer = map(static_cast<const Statement&>(*this));
    reset();
    return answer;
  }

  // Runs the statement with the given parameters and hands each row to `each`, which answers
  // Result<void>; the first error stops the walk and is answered.
  template <class Each, class... Args>
  Result<void> for_each(Each&& each, const Args&... args) {
    reset();
    if (auto bound = bind_all(args...); !bound) return std::unexpected(bound.error());
    for (;;) {
      auto row = step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      if (Result<void> done = each(static_cast<const Statement&>(*this)); !done) {
        reset();
        return done;
      }
    }
    reset();
    return {};
  }

  sqlite3_stmt* handle() const noexcept { return stmt_; }
  explicit operator bool() const noexcept { return stmt_ != nullptr; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
  Result<std::int64_t> run_to_end();
  Error count_mismatch(int given) const;
  Error out_of_range(int index) const;
  Error mismatch(int column, std::string_view wanted) const;
  Error last_error() const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Typed reads supported by Statement::get.
template <>
Result<std::int64_t> Statement::get<std::int64_t>(int column) const;
template <>
Result<std::int32_t> Statement::get<std::int32_t>(int column) const;
template <>
Result<std::uint32_t> Statement::get<std::uint32_t>(int column) const;
template <>
Result<std::uint64_t> Statement::get<std::uint64_t>(int column) const;
template <>
Result<bool> Statement::get<bool>(int column) const;
template <>
Result<double> Statement::get<double>(int column) const;
template <>
Result<std::string> Statement::get<std::string>(int column) const;
template <>
Result<Blob> Statement::get<Blob>(int column) const;
template <>
Result<std::optional<std::int64_t>> Statement::get<std::optional<std::int64_t>>(int column) const;
template <>
Result<std::optional<std::uint32_t>> Statement::get<std::optional<std::uint32_t>>(int column) const;
template <>
Result<std::optional<double>> Statement::get<std::optional<double>>(int column) const;
template <>
Result<std::optional<std::string>> Statement::get<std::optional<std::string>>(int column) const;

// A statement borrowed from a connection's cache; it goes back (reset, bindings cleared) when the
// handle is dropped. Used like a Statement through -> and *. It points at its connection: drop it
// before the connection is moved or closed.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  ~CachedStatement();
  Statement* operator->() noexcept { return &stmt_; }
  Statement& operator*() noexcept { return stmt_; }

 private:
  friend class Connection;
  CachedStatement(Connection* owner, std::string sql, Statement stmt) noexcept
      : owner_(owner), sql_(std::move(sql)), stmt_(std::move(stmt)) {}
  Connection* owner_;
  std::string sql_;
  Statement stmt_;
};

// How a connection is opened (combined with |).
enum OpenFlags : int {
  kReadOnly = 0x00000001,   // SQLITE_OPEN_READONLY
  kReadWrite = 0x00000002,  // SQLITE_OPEN_READWRITE
  kCreate = 0x00000004,     // SQLITE_OPEN_CREATE
  kUri = 0x00000040,        // SQLITE_OPEN_URI
  kNoMutex = 0x00008000,    // SQLITE_OPEN_NOMUTEX
  kDefaultOpen = kReadWrite | kCreate | kUri | kNoMutex,
};

// One database connection. Used by one thread at a time (opened without SQLite's own mutex by
// default); movable, closed when dropped (cached statements first).
class Connection {
 public:
  // SQLite calls the busy handler with n = 0, 1, 2, … while a statement waits for a lock; it
  // answers true to retry, false to give up (the statement then fails with SQLITE_BUSY).
  using BusyHandler = std::function<bool(int n)>;
  // Called each time a statement finishes, with its SQL text and how long it ran.
  // Both are called from inside SQLite: an exception escaping one ends the process.
  using ProfileHook = std::function<void(std::string_view sql, std::chrono::nanoseconds took)>;

  static Result<Connection> open(const std::string& path, int flags = kDefaultOpen);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs every statement of the text in order, stopping at the first error.
  Result<void> execute_batch(std::string_view sql);
  // Prepares one statement (trailing text after the first statement is an error).
  Result<Statement> prepare(std::string_view sql);
  // Takes the statement from the cache, preparing it on a miss. The cache keeps the most recently
  // used statements up to its capacity; asking for a statement that is out on loan prepares
  // another one.
  Result<CachedStatement> prepare_cached(std::string_view sql);
  void set_cache_capacity(std::size_t capacity);
  std::size_t cache_capacity() const noexcept { return cache_capacity_; }
  // Statements sitting in the cache (not those out on loan).
  std::size_t cached_count() const noexcept { return lru_.size(); }
  void flush_cache() noexcept;

  // Shorthands over prepare_cached.
  template <class... Args>
  Result<std::int64_t> exec_cached(std::string_view sql, const Args&... args) {
    auto stmt = prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    return (*stmt)->execute(args...);
  }
  template <class Map, class... Args>
  auto row_cached(std::string_view sql, Map&& map, const Args&... args) {
    using R = decltype((*std::declval<CachedStatement&>()).query_row(map, args...));
    auto stmt = prepare_cached(sql);
    if (!stmt) return R(std::unexpected(stmt.error()));
    return (*stmt)->query_row(std::forward<Map>(map), args...);
  }

  // Installs (or with an empty function removes) the busy handler.
  void set_busy_handler(BusyHandler handler);
  // Installs (or removes) the statement-finished hook (SQLite's profile trace event).
  void set_profile_hook(ProfileHook hook);

  // True when no transaction is open.
  bool is_autocommit() const noexcept;
  std::int64_t last_insert_rowid() const noexcept;
  std::int64_t changes() const noexcept;
  // Rows inserted, changed or deleted through this connection since it opened (triggers too).
  std::int64_t total_changes() const noexcept;
  sqlite3* handle() const noexcept { return db_; }
  const std::string& path() const noexcept { return path_; }

 private:
  friend class CachedStatement;
  Connection(sqlite3* db, std::string path) noexcept;
  void give_back(std::string sql, Statement stmt) noexcept;
  void close() noexcept;

  sqlite3* db_ = nullptr;
  std::string path_;
  std::size_t cache_capacity_ = 16;
  // Most recently used first; the map points into the list.
  std::list<std::pair<std::string, Statement>> lru_;
  std::unordered_map<std::string_view, std::list<std::pair<std::string, Statement>>::iterator> index_;
  // Boxed so that their address stays fixed for SQLite's callbacks when the connection moves.
  std::unique_ptr<BusyHandler> busy_;
  std::unique_ptr<ProfileHook> profile_;
};

// Registers a deterministic SQL function `name(x)` on the connection: a text x (or any other value
// read as text) answers `fn(x)` as text, NULL answers NULL. The function lives as long as the
// connection; an exception escaping `fn` ends the process, as for the hooks.
Result<void> define_text_function(Connection& conn, std::string_view name,
                                  std::function<std::string(std::string_view)> fn);

// A write transaction begun with BEGIN IMMEDIATE. commit() ends it; a guard dropped with the
// transaction still open rolls it back (a failing ROLLBACK is ignored).
class Transaction {
 public:
  static Result<Transaction> begin_immediate(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Result<void> commit();

 private:
  explicit Transaction(Connection* conn) noexcept : conn_(conn) {}
  Connection* conn_;
};

// A savepoint inside the connection's open transaction: SAVEPOINT <name> when begun, RELEASE
// <name> by release(). A guard dropped before its release rolls back to the savepoint and
// releases it, undoing only what ran since it began; the enclosing transaction stays open (unless
// SQLite itself ended it, as some errors do: then there is nothing left to undo). The name is a
// plain identifier (ASCII letters, digits and "_", not starting with a digit); beginning one
// with any other name, or with no transaction open, is an Other error.
class Savepoint {
 public:
  static Result<Savepoint> begin(Connection& conn, std::string_view name);
  Savepoint(Savepoint&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), name_(std::move(other.name_)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  Result<void> release();

 private:
  Savepoint(Connection* conn, std::string name) noexcept : conn_(conn), name_(std::move(name)) {}
  Connection* conn_;
  std::string name_;
};

// Runs `work` (Connection& → Result<T>) inside a savepoint of the open transaction. On a failure
// it rolls back to the savepoint, so that the work leaves nothing behind, and answers the error;
// the transaction carries on with what ran before the savepoint.
template <class Work>
auto in_savepoint(Connection& conn, std::string_view name, Work&& work) -> decltype(work(conn)) {
  auto sp = Savepoint::begin(conn, name);
  if (!sp) return std::unexpected(sp.error());
  auto answer = work(conn);
  if (!answer) return answer;  // the guard rolls back to the savepoint
  if (auto released = sp->release(); !released) return std::unexpected(released.error());
  return answer;
}

// Runs `work` (Connection& → Result<T>) inside BEGIN IMMEDIATE … COMMIT. On a failure after the
// begin it rolls back while a transaction is still open and answers the first error.
template <class Work>
auto in_immediate_transaction(Connection& conn, Work&& work) -> decltype(work(conn)) {
  auto tx = Transaction::begin_immediate(conn);
  if (!tx) return std::unexpected(tx.error());
  auto answer = work(conn);
  if (!answer) return answer;  // the guard rolls back
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return answer;
}

}  // namespace orvex_sqlite
