#include "libs/execution/rurodi-db/store.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "libs/execution/rurodi-db/pool.h"
#include "libs/platform/engine/engine.h"

namespace rurodi_db {

namespace schema {

Result<void> StaticSchema::migrate(orvex_sqlite::Connection& conn) const {
  for (const Migration& step : steps_) {
    if (auto done = step(conn); !done) return done;
  }
  return {};
}

Result<void> apply(const Schema& schema, orvex_sqlite::Connection& conn) {
  const std::string name(schema.name());
  if (auto created = conn.execute_batch(schema.ddl()); !created) {
    return std::unexpected(Error::from(std::move(created.error())).context("creating the " + name + " schema"));
  }
  if (auto migrated = schema.migrate(conn); !migrated) {
    return std::unexpected(std::move(migrated.error()).context("migrating the " + name + " schema"));
  }
  return {};
}

}  // namespace schema

namespace migrations {

Result<bool> column_exists(orvex_sqlite::Connection& conn, std::string_view table, std::string_view column) {
  auto stmt = conn.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!stmt) return std::unexpected(Error::from(std::move(stmt.error())));
  bool found = false;
  auto walked = stmt->for_each([&](const orvex_sqlite::Statement& row) -> orvex_sqlite::Result<void> {
    auto name = row.get<std::string>(1);
    if (!name) return std::unexpected(std::move(name.error()));
    found = found || *name == column;
    return {};
  });
  if (!walked) return std::unexpected(Error::from(std::move(walked.error())));
  return found;
}

}  // namespace migrations

Result<Store> Store::open_with(const std::string& path, const std::vector<const schema::Schema*>& schemas,
                               pool::Settings settings) {
  Store store(std::make_shared<pool::Pool>(path, std::move(settings)));
  auto conn = store.connection();
  if (!conn) return std::unexpected(std::move(conn.error()));
  // The write-ahead log mode stays set in the file; foreign keys are set by every new connection.
  if (auto set = conn->conn().execute_batch("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"); !set) {
    return std::unexpected(Error::from(std::move(set.error())));
  }
  for (const schema::Schema* one : schemas) {
    if (auto applied = schema::apply(*one, conn->conn()); !applied) return std::unexpected(std::move(applied.error()));
  }
  return store;
}

Result<pool::Pooled> Store::connection() const {
  // Taking a connection may wait for one; an engine worker must never block.
  if (orvex_engine::Engine::current() != nullptr) {
    orvex_engine::detail::waits_on_engine_thread("rurodi_db::Store::connection()");
  }
  return pool_->take();
}

Result<void> Store::close(std::chrono::milliseconds wait) const { return pool_->close(wait); }

const std::string& Store::path() const noexcept { return pool_->path(); }

std::size_t Store::open_count() const noexcept { return pool_->open_count(); }

std::size_t Store::idle_count() const noexcept { return pool_->idle_count(); }

namespace {

// The clock a scope put in place for `now()`; the system's when null.
std::atomic<const orvex_clock::Clock*> g_now_clock{nullptr};

// The scopes open now, oldest first, behind one lock. Never destroyed: a scope may end on any
// thread, also while the process exits.
struct OpenScopes {
  std::mutex mu;
  std::vector<const ScopedClock*> open;
};

OpenScopes& open_scopes() {
  static OpenScopes* const scopes = new OpenScopes();
  return *scopes;
}

}  // namespace

ScopedClock::ScopedClock(const orvex_clock::Clock& clock) : clock_(&clock) {
  OpenScopes& scopes = open_scopes();
  const std::lock_guard lock(scopes.mu);
  scopes.open.push_back(this);
  g_now_clock.store(clock_, std::memory_order_release);
}

ScopedClock::~ScopedClock() {
  // Not simply the clock this scope replaced: that scope may have ended already.
  OpenScopes& scopes = open_scopes();
  const std::lock_guard lock(scopes.mu);
  std::erase(scopes.open, this);
  g_now_clock.store(scopes.open.empty() ? nullptr : scopes.open.back()->clock_, std::memory_order_release);
}

std::string now() {
  if (const orvex_clock::Clock* scoped = g_now_clock.load(std::memory_order_acquire)) return now(*scoped);
  static const orvex_clock::SystemClock system;
  return now(system);
}

orvex_clock::SteadyTime steady_now() {
  if (const orvex_clock::Clock* scoped = g_now_clock.load(std::memory_order_acquire)) return scoped->steady_now();
  return std::chrono::steady_clock::now();
}

std::string now(const orvex_clock::Clock& clock) { return orvex_clock::utc_fraction_text(clock.now(), "+00:00"); }

}  // namespace rurodi_db
