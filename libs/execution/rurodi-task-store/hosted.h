// Hosted tasks: tasks that a host program runs with its own agent loop while the task database
// keeps their rows, conversations, tool results, journal and attempts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-model/model.h"

namespace rurodi_task_store::store::hosted {

struct HostedTask {
  orvex_hash::Uuid id;
  std::optional<std::string> host_ref;
  rurodi_model::model::TaskStatus status = rurodi_model::model::TaskStatus::Running;
  std::string prompt;
  std::string system_prompt;
  std::string context;
  std::string created_at;
  friend bool operator==(const HostedTask&, const HostedTask&) = default;
};

struct HostedResult {
  std::string call_id;
  std::string name;
  orvex_json::Value arguments;
  orvex_json::Value result;  // null when the row has none
  bool ok = false;           // stored as "completed" (true) or "failed"
  friend bool operator==(const HostedResult&, const HostedResult&) = default;
};

struct NewHostedTask {
  std::string host;
  std::string host_ref;
  std::string prompt;
  std::string system_prompt;
  std::string context;
};

enum class HostedEnd : std::uint8_t { Completed, Failed, Blocked, Cancelled };

// What one step of a hosted task adds: the conversation from message `first` on (nothing of it
// when `messages` is none), run results in order, and one journal event.
struct HostedStep {
  std::uint64_t first = 0;
  std::optional<std::vector<rurodi_model::model::Message>> messages;
  std::vector<HostedResult> results;
  std::string_view event_kind;
  orvex_json::Value event_payload;
};

// How each part of a saved step went. A part that failed left nothing behind; the results stop at
// the first that failed.
struct HostedStepSaved {
  rurodi_db::Result<void> messages;  // passes when there were none to write
  std::size_t results = 0;           // the results written, from the first
  rurodi_db::Result<void> result;    // the first result's refusal, when one failed
  rurodi_db::Result<void> event;
};

// The hosted-task operations on the task database; each takes one pooled connection for its
// whole run, and each mutating one runs in one immediate transaction.
class HostedTaskStore {
 public:
  explicit HostedTaskStore(rurodi_db::Store store) : store_(std::move(store)) {}

  rurodi_db::Result<orvex_hash::Uuid> create_hosted_task(const NewHostedTask& task) const;
  rurodi_db::Result<std::vector<HostedTask>> hosted_tasks(
      std::string_view host, const std::vector<rurodi_model::model::TaskStatus>& statuses) const;
  rurodi_db::Result<std::uint64_t> next_hosted_number(std::string_view host, std::string_view prefix) const;
  rurodi_db::Result<void> save_hosted_messages(const orvex_hash::Uuid& id, std::uint64_t first,
                                               const std::vector<rurodi_model::model::Message>& messages) const;
  rurodi_db::Result<std::vector<rurodi_model::model::Message>> hosted_messages(const orvex_hash::Uuid& id) const;
  rurodi_db::Result<void> record_hosted_result(const orvex_hash::Uuid& id, const HostedResult& result) const;
  rurodi_db::Result<std::vector<HostedResult>> hosted_results(const orvex_hash::Uuid& id) const;
  rurodi_db::Result<void> record_hosted_event(const orvex_hash::Uuid& id, std::string_view kind,
                                              const orvex_json::Value& payload) const;
  // Saves a step in one immediate transaction, each part (the messages, each result, the event)
  // in a savepoint of its own: a part the database refuses is undone alone and the others are
  // kept, as if each had been written apart, but the step reaches the disk whole or not at all.
  // Fails (writing nothing) when the task is not a hosted one or the transaction cannot begin or
  // commit.
  rurodi_db::Result<HostedStepSaved> save_hosted_step(const orvex_hash::Uuid& id, const HostedStep& step) const;
  rurodi_db::Result<std::vector<orvex_json::Value>> hosted_events(const orvex_hash::Uuid& id,
                                                                  std::string_view kind) const;
  rurodi_db::Result<void> finish_hosted(const orvex_hash::Uuid& id, HostedEnd end,
                                        const orvex_json::Value& result) const;
  rurodi_db::Result<void> resume_hosted(const orvex_hash::Uuid& id) const;

 private:
  rurodi_db::Store store_;
};

// One run of a task as `begin_attempt` and the running-attempt backfill store it.
struct Attempt {
  orvex_hash::Uuid id;
  std::int64_t ordinal = 0;
  orvex_hash::Uuid lease_token;
};

// Inserts the task's next attempt (ordinal one past the largest, status "running", started now)
// without recording anything in the journal. Runs in the caller's transaction.
rurodi_db::Result<Attempt> insert_running_attempt(orvex_sqlite::Connection& conn, std::string_view task_id);

// Starts the task's next attempt and records "task_running" with its id, ordinal and lease
// token. Runs in the caller's transaction.
rurodi_db::Result<Attempt> begin_attempt(orvex_sqlite::Connection& conn, std::string_view task_id);

// Passes when the task exists and has a host; fails with "no task <id>" or with "task <id> is the
// engine's, not a hosted task".
rurodi_db::Result<void> ensure_hosted(orvex_sqlite::Connection& conn, const orvex_hash::Uuid& id);

// The ordinal of a call id: the number from its first ASCII digit to the end, or the largest
// 64-bit value when that is not all digits or overflows (such calls sort last).
std::uint64_t run_ordinal(std::string_view call_id) noexcept;

}  // namespace rurodi_task_store::store::hosted
