#include "libs/execution/rurodi-db/pool.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>

#include "libs/execution/rurodi-db/observe.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"

namespace rurodi_db::pool {

namespace {

constexpr std::size_t kStatementCache = 128;

std::shared_ptr<const orvex_clock::Clock> clock_or_system(std::shared_ptr<const orvex_clock::Clock> clock) {
  if (clock) return clock;
  return std::make_shared<const orvex_clock::SystemClock>();
}

// The task store is its owner's alone: a missing file is made 0600 before SQLite opens it. URI
// names and in-memory databases are left to SQLite.
void create_private(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
  orvex_fs::create_private_if_missing(path);
}

// Waits out the writes of a burst, then rests the database; gives up once the pool is gone.
orvex_engine::Task<void> rest_when_quiet(std::weak_ptr<Pool> weak, std::shared_ptr<const orvex_clock::Clock> clock) {
  for (;;) {
    orvex_clock::SteadyTime at{};
    {
      const std::shared_ptr<Pool> pool = weak.lock();
      if (pool == nullptr) co_return;
      at = pool->quiet_at();
    }
    co_await orvex_engine::sleep_until(*clock, at);
    if (weak.expired()) co_return;
    auto rested = [weak] {
      const std::shared_ptr<Pool> pool = weak.lock();
      return pool == nullptr || pool->rest();
    };
    if (co_await orvex_engine::blocking(std::move(rested))) co_return;
  }
}

}  // namespace

Pooled::Pooled(std::shared_ptr<Pool> pool, std::unique_ptr<orvex_sqlite::Connection> conn) noexcept
    : pool_(std::move(pool)),
      conn_(std::move(conn)),
      taker_(std::this_thread::get_id()),
      uncaught_(std::uncaught_exceptions()) {}

Pooled::Pooled(Pooled&& other) noexcept
    : pool_(std::move(other.pool_)),
      conn_(std::move(other.conn_)),
      taker_(other.taker_),
      uncaught_(other.uncaught_) {}

Pooled::~Pooled() {
  if (pool_) pool_->give_back(taker_, std::move(conn_), std::uncaught_exceptions() > uncaught_);
}

Pool::Pool(std::string path, Settings settings)
    : path_(std::move(path)), settings_(std::move(settings)), clock_(clock_or_system(settings_.clock)) {
  idle_.reserve(settings_.max_idle);
}

std::size_t Pool::open_count() const {
  std::lock_guard lock(mu_);
  return open_;
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

std::size_t* Pool::held_by(std::thread::id thread) {
  for (auto& [holder, count] : holders_) {
    if (holder == thread) return &count;
  }
  return nullptr;
}

void Pool::release_holder(std::thread::id thread) {
  const auto it = std::find_if(holders_.begin(), holders_.end(), [&](const auto& h) { return h.first == thread; });
  if (it == holders_.end()) return;
  if (--it->second == 0) {
    *it = holders_.back();
    holders_.pop_back();
  }
}

bool Pool::wake_at(orvex_clock::SteadyTime deadline) {
  return clock_->call_at(deadline, [weak = weak_from_this()] {
    if (const auto pool = weak.lock()) {
      std::lock_guard lock(pool->mu_);
      pool->returned_.notify_all();
    }
  });
}

bool Pool::wait_for_return(std::unique_lock<std::mutex>& lock, const std::optional<orvex_clock::SteadyTime>& deadline,
                           Alarm& alarm) {
  if (deadline && clock_->steady_now() >= *deadline) return false;
  if (deadline && !alarm.set) {
    // Set outside the lock: a clock may fire the alarm at once on this thread.
    lock.unlock();
    alarm.system_time = !wake_at(*deadline);
    alarm.set = true;
    lock.lock();
    return true;
  }
  if (deadline && alarm.system_time) {
    returned_.wait_until(lock, *deadline);
  } else {
    returned_.wait(lock);
  }
  return true;
}

Result<Pooled> Pool::take() {
  const std::thread::id me = std::this_thread::get_id();
  // None when the wait is too long to have an end.
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(*clock_, settings_.timeout);
  std::unique_ptr<orvex_sqlite::Connection> conn;
  Alarm alarm;
  {
    std::unique_lock lock(mu_);
    for (;;) {
      if (closed_) return std::unexpected(Error::text("the store at " + path_ + " is closed"));
      if (!idle_.empty()) {
        conn = std::move(idle_.back());
        idle_.pop_back();
        break;
      }
      // A thread that already holds a connection gets another at once, past the limit if need be.
      if (held_by(me) != nullptr || open_ < settings_.max_open) {
        ++open_;
        break;
      }
      if (!wait_for_return(lock, deadline, alarm)) {
        return std::unexpected(Error::text("store connection pool for " + path_ + " is exhausted: " +
                                           std::to_string(open_) + " connections open and none returned within " +
                                           orvex_clock::compact_duration(settings_.timeout)));
      }
    }
    if (std::size_t* count = held_by(me)) {
      ++*count;
    } else {
      holders_.emplace_back(me, 1);
    }
  }
  if (!conn) {
    auto opened = open_connection();
    if (!opened) {
      {
        std::lock_guard lock(mu_);
        --open_;
        release_holder(me);
      }
      returned_.notify_one();
      return std::unexpected(std::move(opened.error()));
    }
    conn = std::make_unique<orvex_sqlite::Connection>(std::move(*opened));
  }
  return Pooled(shared_from_this(), std::move(conn));
}

void Pool::give_back(std::thread::id taker, std::unique_ptr<orvex_sqlite::Connection> conn, bool unwinding) noexcept {
  // A connection inside a transaction is never reused: closing it rolls the transaction back.
  const bool reusable = !unwinding && conn->is_autocommit();
  bool closed = false;
  {
    std::lock_guard lock(mu_);
    release_holder(taker);
    closed = closed_;
    if (reusable && !closed && idle_.size() < settings_.max_idle) idle_.push_back(std::move(conn));
  }
  if (conn) {
    // Closed outside the lock, and before it stops counting as open: a close waiting for the
    // last connection returns only once SQLite has let go of the file.
    {
      const std::lock_guard closing(closing_mu_);
      conn.reset();
    }
    std::lock_guard lock(mu_);
    --open_;
  }
  if (closed) {
    returned_.notify_all();  // the close waits with the takers
  } else {
    returned_.notify_one();
  }
}

Result<void> Pool::close(std::chrono::milliseconds wait) {
  const std::thread::id me = std::this_thread::get_id();
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(*clock_, wait);
  std::vector<std::unique_ptr<orvex_sqlite::Connection>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    idle.swap(idle_);
  }
  returned_.notify_all();  // waiting takers see the close
  const std::size_t closed_idle = idle.size();
  {
    // Closed outside the lock, and before they stop counting as open.
    const std::lock_guard closing(closing_mu_);
    idle.clear();
  }
  std::unique_lock lock(mu_);
  open_ -= closed_idle;
  // The calling thread's own loans cannot come back while it waits here.
  Alarm alarm;
  for (;;) {
    const std::size_t* mine = held_by(me);
    if (open_ <= (mine != nullptr ? *mine : 0) || !wait_for_return(lock, deadline, alarm)) break;
  }
  if (open_ == 0) return {};
  return std::unexpected(Error::text(std::to_string(open_) + " connection(s) to " + path_ +
                                     " were still on loan when the store closed; each closes when it comes back"));
}

orvex_clock::SteadyTime Pool::quiet_at() const {
  return orvex_clock::SteadyTime(orvex_clock::SteadyTime::duration(last_write_.load())) + Store::kQuiet;
}

void Pool::committed() {
  last_write_.store(clock_->steady_now().time_since_epoch().count());
  if (rest_due_.exchange(true)) return;
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  // Without an engine the log is folded back when the last connection closes.
  if (engine == nullptr) {
    rest_due_.store(false);
    return;
  }
  (void)orvex_engine::spawn(*engine, rest_when_quiet(weak_from_this(), clock_));
}

bool Pool::rest() {
  if (clock_->steady_now() < quiet_at()) return false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return true;
  }
  // Cleared before the checkpoint: a write from now on arranges a rest of its own.
  rest_due_.store(false);
  auto conn = take();
  if (!conn) return true;  // closed meanwhile
  auto checkpoint = conn->conn().prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (checkpoint) {
    // (busy, frames in the log, frames copied): busy while a reader elsewhere holds the log.
    auto busy = checkpoint->query_row([](const orvex_sqlite::Statement& row) { return row.get<std::int64_t>(0); });
    if (busy && *busy == 0) return true;
  }
  rest_due_.store(true);  // the task tries again after the next quiet spell
  return false;
}

Result<orvex_sqlite::Connection> Pool::open_connection() {
  create_private(path_);
  auto conn = orvex_sqlite::Connection::open(path_, orvex_sqlite::kDefaultOpen);
  if (!conn) return std::unexpected(Error::from(std::move(conn.error())));
  conn->set_busy_handler(
      [clock = clock_, limit = settings_.busy_limit](int n) { return busy(n, *clock, limit); });
  // The handle stays the same wherever the connection object is moved. Only statements open and
  // close transactions, so the state after the previous one is the state before this one.
  conn->set_profile_hook([clock = clock_, db = conn->handle(), in_transaction = false](
                             std::string_view sql, std::chrono::nanoseconds) mutable {
    const bool before = std::exchange(in_transaction, ::sqlite3_get_autocommit(db) == 0);
    observe::traced(sql, {.before = before, .after = in_transaction}, *clock);
  });
  ::sqlite3_commit_hook(
      conn->handle(),
      [](void* self) {
        static_cast<Pool*>(self)->committed();
        return 0;  // the commit goes ahead
      },
      this);
  if (auto set = conn->execute_batch("PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;"); !set) {
    return std::unexpected(Error::from(std::move(set.error())));
  }
  conn->set_cache_capacity(kStatementCache);
  return std::move(*conn);
}

}  // namespace rurodi_db::pool
