// Thread budgets of the inbox: a reply joins the thread of the event it answers, a thread is named
// by the id of its first event (its root), and each thread may carry 64 events plus whatever its
// extensions added. The budget is counted at each reading, never stored; only extensions are kept,
// in `inbox_thread_extensions`.
//
// Membership: an event is in the thread of root R when its `thread_root` is R or its own id is R
// (the root itself, and rows written before the column existed, where it stands NULL).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/execution/rurodi-db/error.h"
#include "libs/execution/rurodi-inbox/access.h"
#include "libs/platform/json/record.h"
#include "libs/platform/sqlite/sqlite.h"

namespace rurodi_inbox::inbox {

// Events every thread may carry before extensions.
inline constexpr std::int64_t kThreadCap = 64;

// A thread's budget as counted now.
struct ThreadBudget {
  std::string root;             // the thread's root event id
  std::int64_t sent = 0;        // events now in the thread, of every state, the root included
  std::int64_t cap = kThreadCap;
  std::int64_t extended = 0;    // events added by extensions
  std::int64_t grants = 0;      // extensions granted
  std::int64_t allowance = kThreadCap;  // cap + extended

  bool exhausted() const noexcept { return sent >= allowance; }

  friend bool operator==(const ThreadBudget&, const ThreadBudget&) = default;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ThreadBudget>(
        "ThreadBudget", field("root", &ThreadBudget::root), field("sent", &ThreadBudget::sent),
        field("cap", &ThreadBudget::cap), field("extended", &ThreadBudget::extended),
        field("grants", &ThreadBudget::grants), field("allowance", &ThreadBudget::allowance));
  }
};

// The refusal of a post into a thread that has used up its allowance; callers tell it apart from
// other failures by its type and read the budget from it.
struct ThreadBudgetExhausted {
  ThreadBudget budget;

  // "thread budget exhausted: the thread rooted at <root> has carried <sent> of its <allowance>
  // messages"
  std::string to_string() const;
  // "ThreadBudgetExhausted(" + the budget's JSON + ")"
  std::string debug_string() const;

  friend bool operator==(const ThreadBudgetExhausted&, const ThreadBudgetExhausted&) = default;
};

}  // namespace rurodi_inbox::inbox

namespace rurodi_inbox::store::inbox_threads {

// The batch that the inbox schema's third migration step runs after making sure `inbox_events`
// has its `thread_root` column: the index that serves thread counts and the extension table.
inline constexpr std::string_view kThreadExtensionsDdl =
    "CREATE INDEX IF NOT EXISTS inbox_events_thread_root ON inbox_events(thread_root);\n"
    "CREATE TABLE IF NOT EXISTS inbox_thread_extensions (\n"
    "  -- The root event id of the extended thread.\n"
    "  thread_root TEXT PRIMARY KEY,\n"
    "  -- Events added to the thread's allowance by every extension together.\n"
    "  extended INTEGER NOT NULL DEFAULT 0,\n"
    "  -- How many extensions were granted.\n"
    "  grants INTEGER NOT NULL DEFAULT 0,\n"
    "  updated_at TEXT NOT NULL\n"
    ");\n";

// The root of the event: COALESCE(thread_root, id); none when no event has that id.
rurodi_db::Result<std::optional<std::string>> thread_root_of(orvex_sqlite::Connection& conn,
                                                             std::string_view event_id);

// The root of the thread a new event joins: that of the reply-to event when a reply-to id is given
// (none when it does not exist: the hint is then not tried), else that of the hint event; none
// when neither is given.
rurodi_db::Result<std::optional<std::string>> joined_thread(orvex_sqlite::Connection& conn,
                                                            const std::optional<std::string>& reply_to,
                                                            const std::optional<std::string>& hint);

// The budget of the thread rooted at `root`, counted now. A root that no event has counts 0 sent.
rurodi_db::Result<rurodi_inbox::inbox::ThreadBudget> budget_of(orvex_sqlite::Connection& conn, std::string_view root);

// Deletes the extension rows of threads that have no event left; answers how many went.
rurodi_db::Result<std::int64_t> prune_thread_extensions(orvex_sqlite::Connection& conn);

// The thread operation with a connection of its own.
class InboxThreadStore {
 public:
  explicit InboxThreadStore(rurodi_db::Store store) : access_(access_of(std::move(store))) {}
  explicit InboxThreadStore(SharedAccess access) : access_(std::move(access)) {}

  // Adds `events` to the thread's allowance as one more grant, in one immediate transaction, and
  // answers the budget after it; concurrent extensions add up. Fails with "a thread budget
  // extension must be positive, got <n>" for 0 or less, writing nothing. The root is not checked
  // against the events: a root no event has gets a row all the same, which the next pruning
  // deletes.
  rurodi_db::Result<rurodi_inbox::inbox::ThreadBudget> extend_inbox_thread_budget(std::string_view root,
                                                                    std::int64_t events) const;

 private:
  SharedAccess access_;
};

}  // namespace rurodi_inbox::store::inbox_threads
