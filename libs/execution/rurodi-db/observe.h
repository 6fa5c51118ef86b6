// Lock contention on the task database: how long a statement waited for the database lock and how
// long a write transaction held it. Every wait and hold goes to the process-wide observer (when
// one is installed) as "db.busy_wait" / "db.write_hold"; one of 100 ms or more also gets a line on
// standard error. The wait instant and the write hold are kept per thread: the busy handler and
// the statement-finished trace of each pooled connection set and clear them on the thread that
// runs the statement.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "libs/platform/clock/clock.h"

namespace rurodi_db::observe {

// The receiver of every lock wait and write hold.
using Observer = void (*)(std::string_view name, std::chrono::nanoseconds elapsed);

// Installs the observer once for the life of the process: true when this call installed it,
// false when one was already there (that one stays).
bool set_db_observer(Observer observer) noexcept;

// A finished lock wait: to the observer as "db.busy_wait", and from 100 ms on the line
// "[rurodi] db: <thread> waited <ms> ms for the store's lock: <what>".
void finished_waiting(std::chrono::nanoseconds elapsed, std::string_view what);

// Whether a statement's connection was inside a transaction before the statement ran and is
// after it. SQLite reports failed statements as finished too: a BEGIN that failed opened no
// transaction, and a COMMIT that failed closed none.
struct Transition {
  bool before = false;
  bool after = false;
};

// A statement finished on the calling thread. Ends a lock wait the busy handler kept for it;
// starts the thread's write hold at a BEGIN IMMEDIATE / BEGIN EXCLUSIVE that opened a transaction,
// ends it at a COMMIT, END or ROLLBACK (but not ROLLBACK TO a savepoint) that closed one, and
// otherwise records the first statement run inside the hold.
void traced(std::string_view sql, Transition transaction, const orvex_clock::Clock& clock);

// A statement's words joined by single spaces, cut to its first 120 characters.
std::string head(std::string_view sql);

// The calling thread's name, or "an unnamed thread".
std::string thread_name();

}  // namespace rurodi_db::observe

namespace rurodi_db::pool {

// The busy handler of every pooled connection; SQLite calls it with n = 0, 1, 2, ... while a
// statement waits for the database lock. Until `limit` has passed since the wait began (on
// `clock`) it sleeps 50 µs + 10 µs·n (the added part at most 150 µs) and answers true (retry);
// then it reports the wait as "a statement that gave up waiting" and answers false.
bool busy(int n, const orvex_clock::Clock& clock, std::chrono::nanoseconds limit);

}  // namespace rurodi_db::pool
