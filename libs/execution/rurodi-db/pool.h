// The connection pool behind `rurodi_db::Store` (private to this component): a stack of idle
// connections, most recently returned first; a count of connections per holding thread, so that a
// thread that nests store calls is never made to wait for itself; and waiters on a condition
// variable until their deadline on the pool's clock. Once writes have been quiet for a while, the
// pool folds the write-ahead log back into the database and cuts the log to nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libs/execution/rurodi-db/error.h"
#include "libs/execution/rurodi-db/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/sqlite/sqlite.h"

namespace rurodi_db::pool {

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  Pool(std::string path, Settings settings);

  // A connection: an idle one, else a new one while fewer than `max_open` exist or the calling
  // thread already holds one, else the first one returned before the deadline.
  Result<Pooled> take();

  // Closes the pool: the idle connections at once, each one on loan as it comes back, and every
  // later `take` answers an error. Waits up to `wait` (on the pool's clock) for the loans of
  // other threads to come back and close; the calling thread's own close when it gives them
  // back. An error names how many were still open when the wait ended. Safe to call again.
  Result<void> close(std::chrono::milliseconds wait);

  const std::string& path() const noexcept { return path_; }
  std::size_t open_count() const;
  std::size_t idle_count() const;

  // When the writes seen so far have been quiet for `Store::kQuiet`.
  orvex_clock::SteadyTime quiet_at() const;
  // Once the writes have been quiet for `Store::kQuiet`, folds the log back into the database and cuts
  // it to nothing (`wal_checkpoint(TRUNCATE)`) and answers true; false while writes still come,
  // or when a reader elsewhere keeps the checkpoint from finishing (a later one tries again).
  // True as well when the pool is closed: its last connection folds the log as it closes.
  bool rest();

 private:
  friend class Pooled;

  // Takes a connection back from `taker`: kept idle when it is outside any transaction, its
  // thread is not unwinding and fewer than `max_idle` are idle; closed otherwise.
  void give_back(std::thread::id taker, std::unique_ptr<orvex_sqlite::Connection> conn, bool unwinding) noexcept;
  Result<orvex_sqlite::Connection> open_connection();
  // A connection committed a write: the time is noted, and a rest is arranged on the engine
  // unless one is due already.
  void committed();
  // Wakes the waiters when the pool's clock reaches `deadline` (a clock other than the system's
  // moves only when told to, so condition-variable time-outs cannot serve it). False when the
  // clock follows the system's monotonic time.
  bool wake_at(orvex_clock::SteadyTime deadline);
  // Whether the deadline's alarm is set, and whether the deadline is on the system's monotonic
  // clock (condition-variable time-outs then serve it).
  struct Alarm {
    bool set = false;
    bool system_time = false;
  };
  // Under `lock`: false once `deadline` has passed; otherwise waits for a connection to come
  // back, the pool to close or the deadline (setting its alarm first) and answers true, so that
  // the caller looks again. No deadline waits without an end.
  bool wait_for_return(std::unique_lock<std::mutex>& lock, const std::optional<orvex_clock::SteadyTime>& deadline,
                       Alarm& alarm);
  // Under `mu_`: the calling thread's count of held connections.
  std::size_t* held_by(std::thread::id thread);
  void release_holder(std::thread::id thread);

  const std::string path_;
  const Settings settings_;
  const std::shared_ptr<const orvex_clock::Clock> clock_;

  mutable std::mutex mu_;
  // Held while a connection closes, so that closes never overlap: SQLite folds the write-ahead log
  // into the file and removes it only when the connection it closes is the last one, and two that
  // close at once each still see the other.
  std::mutex closing_mu_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<orvex_sqlite::Connection>> idle_;  // the top is the back
  std::vector<std::pair<std::thread::id, std::size_t>> holders_;  // threads with a count above 0
  std::size_t open_ = 0;
  bool closed_ = false;

  std::atomic<orvex_clock::SteadyTime::rep> last_write_{0};  // the pool's steady time of the last commit
  std::atomic<bool> rest_due_{false};                        // a rest is arranged
};

}  // namespace rurodi_db::pool
