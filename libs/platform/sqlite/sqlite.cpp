#include "libs/platform/sqlite/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace orvex_sqlite {

namespace {

// SQLite's own name of a storage class, as the type-mismatch messages show it.
std::string_view type_name(int type) noexcept {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

// "column 2 (\"name\")": how the read errors name a column.
std::string column_label(sqlite3_stmt* stmt, int column) {
  const char* name = stmt == nullptr ? nullptr : sqlite3_column_name(stmt, column);
  return "column " + std::to_string(column) + " (\"" + (name == nullptr ? "" : name) + "\")";
}

Error mismatch_error(sqlite3_stmt* stmt, int column, std::string_view wanted) {
  const int type = stmt == nullptr ? SQLITE_NULL : sqlite3_column_type(stmt, column);
  return {Error::Kind::TypeMismatch, 0,
          column_label(stmt, column) + " holds " + std::string(type_name(type)) + ", read as " + std::string(wanted)};
}

// The connection's current error: its extended code and message.
Error connection_error(sqlite3* db) {
  if (db == nullptr) return Error::sqlite(SQLITE_MISUSE, "no database connection");
  return Error::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

// The error a bind call answered; SQLite's connection message when it is about this code.
Error bind_error(sqlite3* db, int rc, int index) {
  std::string message = "parameter " + std::to_string(index) + ": ";
  if (db != nullptr && sqlite3_extended_errcode(db) == rc) {
    message += sqlite3_errmsg(db);
  } else {
    message += sqlite3_errstr(rc);
  }
  return Error::sqlite(rc, std::move(message));
}

Error empty_statement() { return Error::other("the statement is empty"); }

// Runs one sqlite3_bind_* call on a statement that exists and turns its code into a result.
template <class Bind>
Result<void> checked_bind(sqlite3* db, sqlite3_stmt* stmt, int index, Bind&& bind) {
  if (stmt == nullptr) return std::unexpected(empty_statement());
  if (const int rc = bind(stmt); rc != SQLITE_OK) return std::unexpected(bind_error(db, rc, index));
  return {};
}

// SQLite reads SQL text only up to a NUL byte: whatever follows one would silently never run.
std::optional<Error> holds_nul(std::string_view sql) {
  if (sql.find('\0') == std::string_view::npos) return std::nullopt;
  return Error::other("the SQL text holds a NUL byte");
}

int busy_trampoline(void* context, int n) noexcept {
  return (*static_cast<Connection::BusyHandler*>(context))(n) ? 1 : 0;
}

int profile_trampoline(unsigned event, void* context, void* statement, void* elapsed) noexcept {
  if (event != SQLITE_TRACE_PROFILE) return 0;
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  const auto nanoseconds = *static_cast<const sqlite3_int64*>(elapsed);
  (*static_cast<Connection::ProfileHook*>(context))(sql == nullptr ? std::string_view() : std::string_view(sql),
                                                    std::chrono::nanoseconds(nanoseconds));
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Error

bool Error::is_busy() const noexcept { return kind == Kind::Sqlite && primary() == SQLITE_BUSY; }

std::string Error::to_string() const {
  if (kind != Kind::Sqlite) return message;
  return message + " (code " + std::to_string(code) + ")";
}

// ---------------------------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

int Statement::parameter_count() const noexcept {
  return stmt_ == nullptr ? 0 : sqlite3_bind_parameter_count(stmt_);
}

std::string_view Statement::sql() const noexcept {
  const char* text = stmt_ == nullptr ? nullptr : sqlite3_sql(stmt_);
  return text == nullptr ? std::string_view() : std::string_view(text);
}

Result<void> Statement::bind(int index, Null) {
  return checked_bind(db_, stmt_, index, [&](sqlite3_stmt* stmt) { return sqlite3_bind_null(stmt, index); });
}

Result<void> Statement::bind(int index, std::int64_t value) {
  return checked_bind(db_, stmt_, index, [&](sqlite3_stmt* stmt) { return sqlite3_bind_int64(stmt, index, value); });
}

Result<void> Statement::bind(int index, double value) {
  return checked_bind(db_, stmt_, index, [&](sqlite3_stmt* stmt) { return sqlite3_bind_double(stmt, index, value); });
}

Result<void> Statement::bind(int index, std::string_view value) {
  // SQLite binds NULL for a null pointer: an empty text still gets a real (empty) one.
  const char* data = value.data() == nullptr ? "" : value.data();
  return checked_bind(db_, stmt_, index, [&](sqlite3_stmt* stmt) {
    return sqlite3_bind_text64(stmt, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  });
}

Result<void> Statement::bind(int index, std::span<const std::byte> value) {
  // As with text, a null pointer would bind NULL rather than an empty blob.
  static const std::byte empty{};
  const void* data = value.data() == nullptr ? &empty : static_cast<const void*>(value.data());
  return checked_bind(db_, stmt_, index, [&](sqlite3_stmt* stmt) {
    return sqlite3_bind_blob64(stmt, index, data, value.size(), SQLITE_TRANSIENT);
  });
}

Result<bool> Statement::step() {
  if (stmt_ == nullptr) return std::unexpected(empty_statement());
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Take the error before the reset, which ends the statement's hold on the database.
  Error error = last_error();
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

void Statement::reset() noexcept {
  if (stmt_ != nullptr) sqlite3_reset(stmt_);
}

void Statement::clear_bindings() noexcept {
  if (stmt_ != nullptr) sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const noexcept { return stmt_ == nullptr ? 0 : sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int column) const noexcept {
  const char* name = stmt_ == nullptr ? nullptr : sqlite3_column_name(stmt_, column);
  return name == nullptr ? std::string_view() : std::string_view(name);
}

bool Statement::is_null(int column) const noexcept {
  return stmt_ == nullptr || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Result<std::int64_t> Statement::run_to_end() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    reset();
    return std::unexpected(Error{Error::Kind::ReturnedRow, 0,
                                 "the statement returned a row where only changes were expected: " +
                                     std::string(sql())});
  }
  const std::int64_t changed = sqlite3_changes64(db_);
  reset();
  return changed;
}

Error Statement::count_mismatch(int given) const {
  return {Error::Kind::ParameterCount, 0,
          "wrong number of parameters: the statement takes " + std::to_string(parameter_count()) + ", " +
              std::to_string(given) + " given"};
}

Error Statement::out_of_range(int index) const {
  return Error::other("parameter " + std::to_string(index) +
                      ": the value is above the largest 64-bit signed integer SQLite can store");
}

Error Statement::mismatch(int column, std::string_view wanted) const {
  return mismatch_error(stmt_, column, wanted);
}

Error Statement::last_error() const { return connection_error(db_); }

// The typed reads share these steps: the column must exist on the current row, then its storage
// class decides.
namespace {

enum class Read : std::uint8_t { Value, Null, Absent };

Read check_column(sqlite3_stmt* stmt, int column) noexcept {
  if (stmt == nullptr || column < 0 || column >= sqlite3_data_count(stmt)) return Read::Absent;
  return sqlite3_column_type(stmt, column) == SQLITE_NULL ? Read::Null : Read::Value;
}

Error absent_column(sqlite3_stmt* stmt, int column) {
  const int count = stmt == nullptr ? 0 : sqlite3_data_count(stmt);
  return Error::other("column " + std::to_string(column) + " is not on the current row (" + std::to_string(count) +
                      " columns)");
}

}  // namespace

namespace {

// Reads an integer column into I, refusing values I cannot hold.
template <class I>
Result<I> read_integer(const Statement& stmt, int column, std::string_view wanted) {
  sqlite3_stmt* raw = stmt.handle();
  if (check_column(raw, column) == Read::Absent) return std::unexpected(absent_column(raw, column));
  if (sqlite3_column_type(raw, column) != SQLITE_INTEGER) return std::unexpected(mismatch_error(raw, column, wanted));
  const sqlite3_int64 value = sqlite3_column_int64(raw, column);
  if (!std::in_range<I>(value)) {
    return std::unexpected(Error{Error::Kind::TypeMismatch, 0,
                                 column_label(raw, column) + " holds " + std::to_string(value) +
                                     ", out of range for " + std::string(wanted)});
  }
  return static_cast<I>(value);
}

}  // namespace

template <>
Result<std::int64_t> Statement::get<std::int64_t>(int column) const {
  return read_integer<std::int64_t>(*this, column, "int64");
}

template <>
Result<std::int32_t> Statement::get<std::int32_t>(int column) const {
  return read_integer<std::int32_t>(*this, column, "int32");
}

template <>
Result<std::uint32_t> Statement::get<std::uint32_t>(int column) const {
  return read_integer<std::uint32_t>(*this, column, "uint32");
}

template <>
Result<std::uint64_t> Statement::get<std::uint64_t>(int column) const {
  return read_integer<std::uint64_t>(*this, column, "uint64");
}

template <>
Result<bool> Statement::get<bool>(int column) const {
  if (check_column(stmt_, column) == Read::Absent) return std::unexpected(absent_column(stmt_, column));
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::unexpected(mismatch(column, "bool"));
  return sqlite3_column_int64(stmt_, column) != 0;
}

template <>
Result<double> Statement::get<double>(int column) const {
  if (check_column(stmt_, column) == Read::Absent) return std::unexpected(absent_column(stmt_, column));
  const int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(mismatch(column, "double"));
  return sqlite3_column_double(stmt_, column);
}

template <>
Result<std::string> Statement::get<std::string>(int column) const {
  if (check_column(stmt_, column) == Read::Absent) return std::unexpected(absent_column(stmt_, column));
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::unexpected(mismatch(column, "text"));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(size));
}

template <>
Result<Blob> Statement::get<Blob>(int column) const {
  if (check_column(stmt_, column) == Read::Absent) return std::unexpected(absent_column(stmt_, column));
  if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return std::unexpected(mismatch(column, "blob"));
  const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr) return Blob();
  return Blob(data, data + size);
}

namespace {

// A NULL reads as none; anything else as the plain read of T.
template <class T>
Result<std::optional<T>> read_optional(const Statement& stmt, int column) {
  switch (check_column(stmt.handle(), column)) {
    case Read::Absent:
      return std::unexpected(absent_column(stmt.handle(), column));
    case Read::Null:
      return std::optional<T>();
    case Read::Value:
      break;
  }
  auto value = stmt.get<T>(column);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

}  // namespace

template <>
Result<std::optional<std::int64_t>> Statement::get<std::optional<std::int64_t>>(int column) const {
  return read_optional<std::int64_t>(*this, column);
}

template <>
Result<std::optional<std::uint32_t>> Statement::get<std::optional<std::uint32_t>>(int column) const {
  return read_optional<std::uint32_t>(*this, column);
}

template <>
Result<std::optional<double>> Statement::get<std::optional<double>>(int column) const {
  return read_optional<double>(*this, column);
}

template <>
Result<std::optional<std::string>> Statement::get<std::optional<std::string>>(int column) const {
  return read_optional<std::string>(*this, column);
}

// ---------------------------------------------------------------------------------------------
// CachedStatement

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), sql_(std::move(other.sql_)), stmt_(std::move(other.stmt_)) {}

CachedStatement::~CachedStatement() {
  if (owner_ != nullptr && stmt_) owner_->give_back(std::move(sql_), std::move(stmt_));
}

// ---------------------------------------------------------------------------------------------
// Connection

Connection::Connection(sqlite3* db, std::string path) noexcept : db_(db), path_(std::move(path)) {}

Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error = db == nullptr ? Error::sqlite(rc, sqlite3_errstr(rc)) : connection_error(db);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  return Connection(db, path);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      path_(std::move(other.path_)),
      cache_capacity_(other.cache_capacity_),
      lru_(std::move(other.lru_)),
      index_(std::move(other.index_)),
      busy_(std::move(other.busy_)),
      profile_(std::move(other.profile_)) {
  other.lru_.clear();
  other.index_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    path_ = std::move(other.path_);
    cache_capacity_ = other.cache_capacity_;
    lru_ = std::move(other.lru_);
    index_ = std::move(other.index_);
    busy_ = std::move(other.busy_);
    profile_ = std::move(other.profile_);
    other.lru_.clear();
    other.index_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  flush_cache();
  if (db_ != nullptr) {
    // The _v2 form: statements the caller still holds keep the connection alive until finalized,
    // so the hooks, whose boxes go now, are taken off first.
    if (busy_) sqlite3_busy_handler(db_, nullptr, nullptr);
    if (profile_) sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  busy_.reset();
  profile_.reset();
}

Result<void> Connection::execute_batch(std::string_view sql) {
  if (db_ == nullptr) return std::unexpected(Error::other("the connection is closed"));
  if (auto nul = holds_nul(sql)) return std::unexpected(std::move(*nul));
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  Error error = Error::sqlite(sqlite3_extended_errcode(db_), message != nullptr ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (db_ == nullptr) return std::unexpected(Error::other("the connection is closed"));
  if (auto nul = holds_nul(sql)) return std::unexpected(std::move(*nul));
  if (sql.empty()) return std::unexpected(Error::other("the SQL text holds no statement"));
  // SQLite takes the length as an int; a longer text would be read past its end.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(Error::other("the SQL text is too long"));
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) return std::unexpected(connection_error(db_));
  Statement stmt(db_, raw);
  if (raw == nullptr) return std::unexpected(Error::other("the SQL text holds no statement"));
  // Only white space or comments may follow the statement: preparing the rest tells.
  const std::string_view rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
  if (!rest.empty()) {
    sqlite3_stmt* next = nullptr;
    const int next_rc = sqlite3_prepare_v2(db_, rest.data(), static_cast<int>(rest.size()), &next, nullptr);
    sqlite3_finalize(next);
    if (next_rc != SQLITE_OK || next != nullptr) {
      return std::unexpected(Error::other("more than one statement in the SQL text; the rest begins: " +
                                          std::string(rest.substr(0, 80))));
    }
  }
  return stmt;
}

Result<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  if (auto found = index_.find(sql); found != index_.end()) {
    auto entry = found->second;
    index_.erase(found);
    std::string key = std::move(entry->first);
    Statement stmt = std::move(entry->second);
    lru_.erase(entry);
    return CachedStatement(this, std::move(key), std::move(stmt));
  }
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  return CachedStatement(this, std::string(sql), std::move(*stmt));
}

void Connection::give_back(std::string sql, Statement stmt) noexcept {
  stmt.reset();
  stmt.clear_bindings();
  if (cache_capacity_ == 0 || db_ == nullptr) return;
  // A second copy of a statement that was out on loan replaces the one kept meanwhile.
  if (auto found = index_.find(sql); found != index_.end()) {
    auto entry = found->second;
    index_.erase(found);
    lru_.erase(entry);
  }
  lru_.emplace_front(std::move(sql), std::move(stmt));
  index_.emplace(lru_.front().first, lru_.begin());
  while (lru_.size() > cache_capacity_) {
    index_.erase(lru_.back().first);
    lru_.pop_back();
  }
}

void Connection::set_cache_capacity(std::size_t capacity) {
  cache_capacity_ = capacity;
  while (lru_.size() > cache_capacity_) {
    index_.erase(lru_.back().first);
    lru_.pop_back();
  }
}

void Connection::flush_cache() noexcept {
  index_.clear();
  lru_.clear();
}

void Connection::set_busy_handler(BusyHandler handler) {
  if (db_ == nullptr) return;
  if (!handler) {
    sqlite3_busy_handler(db_, nullptr, nullptr);
    busy_.reset();
    return;
  }
  auto boxed = std::make_unique<BusyHandler>(std::move(handler));
  sqlite3_busy_handler(db_, busy_trampoline, boxed.get());
  busy_ = std::move(boxed);
}

void Connection::set_profile_hook(ProfileHook hook) {
  if (db_ == nullptr) return;
  if (!hook) {
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    profile_.reset();
    return;
  }
  auto boxed = std::make_unique<ProfileHook>(std::move(hook));
  sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, profile_trampoline, boxed.get());
  profile_ = std::move(boxed);
}

bool Connection::is_autocommit() const noexcept { return db_ == nullptr || sqlite3_get_autocommit(db_) != 0; }

std::int64_t Connection::last_insert_rowid() const noexcept {
  return db_ == nullptr ? 0 : sqlite3_last_insert_rowid(db_);
}

std::int64_t Connection::changes() const noexcept { return db_ == nullptr ? 0 : sqlite3_changes64(db_); }

std::int64_t Connection::total_changes() const noexcept { return db_ == nullptr ? 0 : sqlite3_total_changes64(db_); }

// ---------------------------------------------------------------------------------------------
// Transaction

Result<Transaction> Transaction::begin_immediate(Connection& conn) {
  if (auto begun = conn.execute_batch("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (conn_ != nullptr && !conn_->is_autocommit()) (void)conn_->execute_batch("ROLLBACK");
}

Result<void> Transaction::commit() {
  if (conn_ == nullptr) return std::unexpected(Error::other("the transaction has already ended"));
  // A failed COMMIT (a busy reader in rollback-journal mode) leaves the transaction open; the
  // guard then rolls it back when dropped.
  if (auto committed = conn_->execute_batch("COMMIT"); !committed) return committed;
  conn_ = nullptr;
  return {};
}

// ---------------------------------------------------------------------------
// Savepoint

namespace {

bool plain_identifier(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

Result<Savepoint> Savepoint::begin(Connection& conn, std::string_view name) {
  if (!plain_identifier(name)) return std::unexpected(Error::other("not a savepoint name: " + std::string(name)));
  // Outside a transaction SAVEPOINT would begin a deferred one of its own; a savepoint here is
  // always a part of the caller's transaction.
  if (conn.is_autocommit()) {
    return std::unexpected(Error::other("no transaction is open for savepoint " + std::string(name)));
  }
  // Kept statements: a savepoint is begun and released at every part of a step.
  if (auto begun = conn.exec_cached("SAVEPOINT " + std::string(name)); !begun) return std::unexpected(begun.error());
  return Savepoint(&conn, std::string(name));
}

Savepoint::~Savepoint() {
  // When SQLite has already ended the transaction there is nothing left to undo.
  if (conn_ == nullptr || conn_->is_autocommit()) return;
  // A part that cannot be undone alone must not be committed half-written: the whole transaction
  // goes instead, so its commit fails and the caller writes everything again.
  if (!conn_->execute_batch("ROLLBACK TO " + name_ + "; RELEASE " + name_)) {
    (void)conn_->execute_batch("ROLLBACK");
  }
}

Result<void> Savepoint::release() {
  if (conn_ == nullptr) return std::unexpected(Error::other("the savepoint has already ended"));
  if (auto released = conn_->exec_cached("RELEASE " + name_); !released) return std::unexpected(released.error());
  conn_ = nullptr;
  return {};
}

Result<void> define_text_function(Connection& conn, std::string_view name,
                                  std::function<std::string(std::string_view)> fn) {
  using Fn = std::function<std::string(std::string_view)>;
  auto* boxed = new Fn(std::move(fn));
  const std::string function_name(name);
  const int rc = sqlite3_create_function_v2(
      conn.handle(), function_name.c_str(), 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, boxed,
      [](sqlite3_context* ctx, int, sqlite3_value** args) {
        const unsigned char* text = sqlite3_value_text(args[0]);
        if (text == nullptr) {
          sqlite3_result_null(ctx);
          return;
        }
        const std::string_view in(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(sqlite3_value_bytes(args[0])));
        const std::string out = (*static_cast<Fn*>(sqlite3_user_data(ctx)))(in);
        sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
      },
      nullptr, nullptr, [](void* p) { delete static_cast<Fn*>(p); });
  // SQLite calls the destructor itself when registering fails.
  if (rc != SQLITE_OK) return std::unexpected(Error::sqlite(rc, sqlite3_errmsg(conn.handle())));
  return {};
}

}  // namespace orvex_sqlite
