// The task database: one SQLite file behind a small blocking connection pool. Opening applies the
// schemas (creation text, then migrations) in order; every store operation takes a pooled
// connection, runs its statements and gives the connection back.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/execution/rurodi-db/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/sqlite/sqlite.h"

namespace rurodi_db {

namespace schema {

// One schema of the database: its name, its creation text, and its migrations.
class Schema {
 public:
  virtual ~Schema() = default;
  virtual std::string_view name() const = 0;
  virtual std::string_view ddl() const = 0;
  virtual Result<void> migrate(orvex_sqlite::Connection& conn) const = 0;
};

using Migration = std::function<Result<void>(orvex_sqlite::Connection&)>;

// A name, a creation text and an ordered list of migration steps; migrate runs the steps in
// order and stops at the first error.
class StaticSchema final : public Schema {
 public:
  StaticSchema(std::string name, std::string ddl, std::vector<Migration> steps)
      : name_(std::move(name)), ddl_(std::move(ddl)), steps_(std::move(steps)) {}
  std::string_view name() const override { return name_; }
  std::string_view ddl() const override { return ddl_; }
  Result<void> migrate(orvex_sqlite::Connection& conn) const override;

 private:
  std::string name_;
  std::string ddl_;
  std::vector<Migration> steps_;
};

// Runs the schema's creation text as one batch ("creating the <name> schema" around a failure),
// then its migrations ("migrating the <name> schema").
Result<void> apply(const Schema& schema, orvex_sqlite::Connection& conn);

}  // namespace schema

namespace migrations {
// Whether the table has a column of exactly that name (case-sensitive).
Result<bool> column_exists(orvex_sqlite::Connection& conn, std::string_view table, std::string_view column);
}  // namespace migrations

namespace pool {

struct Settings {
  std::chrono::milliseconds timeout{30'000};  // how long a caller waits for a connection
  std::size_t max_open = 16;                  // the connection limit (a nesting thread may pass it)
  std::size_t max_idle = 8;                   // idle connections kept for reuse
  std::chrono::milliseconds busy_limit{30'000};  // how long a statement waits for the lock
  // The clock of pool waits, lock waits and write holds; the system's when null.
  std::shared_ptr<const orvex_clock::Clock> clock{};
};

class Pool;

// A connection on loan from the pool; it goes back when the handle is dropped.
class Pooled {
 public:
  Pooled(Pooled&& other) noexcept;
  Pooled& operator=(Pooled&&) = delete;
  Pooled(const Pooled&) = delete;
  ~Pooled();
  orvex_sqlite::Connection& conn() noexcept { return *conn_; }
  orvex_sqlite::Connection* operator->() noexcept { return conn_.get(); }
  orvex_sqlite::Connection& operator*() noexcept { return *conn_; }

 private:
  friend class Pool;
  Pooled(std::shared_ptr<Pool> pool, std::unique_ptr<orvex_sqlite::Connection> conn) noexcept;
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<orvex_sqlite::Connection> conn_;
  std::thread::id taker_;  // the thread whose count of held connections this one is in
  int uncaught_ = 0;  // std::uncaught_exceptions() when taken: more at return means unwinding
};

}  // namespace pool

// The one handle on the task database; copies share the pool.
class Store {
 public:
  // Once no write has been committed for this long (on the pool's clock), the write-ahead log is
  // folded back into the database and cut to nothing, so that a database at rest keeps none of it.
  // Without an engine to wait on, that is left to the close of the last connection.
  static constexpr std::chrono::seconds kQuiet{2};

  // Creates the pool for `path` (the file is made 0600 first when missing), takes one connection,
  // turns on the write-ahead log and foreign keys, applies each schema in order (stopping at the
  // first error) and gives the connection back.
  static Result<Store> open_with(const std::string& path, const std::vector<const schema::Schema*>& schemas,
                                 pool::Settings settings = {});

  // A pooled connection; blocks while the pool is full (never call it on an engine worker).
  Result<pool::Pooled> connection() const;

  // Closes the database for every copy of this handle: the idle connections at once, those on
  // loan as they come back (waiting up to `wait` for other threads' loans), so that SQLite
  // checkpoints the write-ahead log and removes it with the last one. Every later `connection()`
  // answers an error. Safe to call again.
  Result<void> close(std::chrono::milliseconds wait) const;

  const std::string& path() const noexcept;
  // Connections that exist now, idle or on loan.
  std::size_t open_count() const noexcept;
  std::size_t idle_count() const noexcept;

 private:
  explicit Store(std::shared_ptr<pool::Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<pool::Pool> pool_;
};

// The clock that `now()` and `steady_now()` read: the system's, unless a test puts another in place for a scope.
// Scopes may overlap and end in any order, on any thread: the clock in place is the newest open
// scope's, and the system's once none is open.
class ScopedClock {
 public:
  explicit ScopedClock(const orvex_clock::Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const orvex_clock::Clock* clock_;
};

// The current UTC time as RFC 3339 text with "+00:00", fractions shown only as far as non-zero
// in groups of 3, 6 or 9 digits. The clock-taking form serves tests and the pool's clock.
std::string now();
std::string now(const orvex_clock::Clock& clock);
// The monotonic time of the same clock, for what expires within a running program.
orvex_clock::SteadyTime steady_now();

}  // namespace rurodi_db
