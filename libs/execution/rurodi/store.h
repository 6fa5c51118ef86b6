// The task store as the rest of the system reaches it: one handle on the task database through
// which the inbox, the delivery ledger, the thread budgets, the job-result ledger and the
// operation ledger are used. Most operations forward unchanged (same arguments, same answer,
// messages included) to the stores of those records; eight have bodies of their own here: reading
// one event, readdressing, the per-recipient summary, the message-recipient listing, the events
// delivered more than once, a thread's budget and senders, and an event's delivery history.
//
//   auto store = rurodi::store::Store::open(path);          // once per process, shared
//   auto summary = store->inbox_summary("assistant", std::nullopt);
//
// Posting is not here: the inbox subsystem posts through `InboxStore` on `db()` directly.
// Every operation is synchronous and blocks while it waits for a pooled connection or for the
// database lock: run it where blocking is allowed (orvex_engine::blocking).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/execution/rurodi-db/error.h"
#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-inbox/access.h"
#include "libs/execution/rurodi-inbox/deliveries.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/execution/rurodi-inbox/inbox_threads.h"
#include "libs/execution/rurodi-ledger/job_store.h"
#include "libs/execution/rurodi-ledger/jobs.h"
#include "libs/execution/rurodi-ledger/operation_store.h"
#include "libs/execution/rurodi-ledger/operations.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace rurodi_inbox::inbox {

// One recipient's open work. Settled events do not appear in it.
struct InboxSummary {
  std::string recipient;
  std::uint64_t pending = 0;
  std::uint64_t claimed = 0;
  std::uint64_t deferred = 0;
  std::map<std::string, std::uint64_t> kinds;  // pending events by kind, ordered by kind
  bool wants_wake = false;                     // whether a pending event asks for a wake

  friend bool operator==(const InboxSummary&, const InboxSummary&) = default;
  static auto json_record() {
    using orvex_json::field;
    using S = InboxSummary;
    return orvex_json::record<S>("InboxSummary", field("recipient", &S::recipient), field("pending", &S::pending),
                                 field("claimed", &S::claimed), field("deferred", &S::deferred),
                                 field("kinds", &S::kinds), field("wantsWake", &S::wants_wake));
  }
};

}  // namespace rurodi_inbox::inbox

namespace rurodi::store {

namespace inbox = rurodi_inbox::inbox;
namespace jobs = rurodi_ledger::jobs;
namespace operations = rurodi_ledger::operations;

template <class T>
using Result = rurodi_db::Result<T>;

// A message recipient: how many message events it has and how many of them are still open
// (pending, claimed or deferred).
struct MailboxAddress {
  std::string recipient;
  std::uint64_t messages = 0;
  std::uint64_t open = 0;
  friend bool operator==(const MailboxAddress&, const MailboxAddress&) = default;
};

// A sender of a thread and how many of the thread's events it sent.
struct ThreadSender {
  std::string sender;
  std::uint64_t sent = 0;
  friend bool operator==(const ThreadSender&, const ThreadSender&) = default;
};

class Store {
 public:
  // The facade over an open database (which must have the inbox and ledger schemas).
  explicit Store(rurodi_db::Store db);

  // Opens the task database at `path` with the schemas tasks, inbox and ledger, in that order,
  // and records the diagnostic event "store.opened" with {"database": path} (a path that is not
  // valid UTF-8 is written with replacement characters).
  static Result<Store> open(const std::filesystem::path& path);

  // The wrapped database; copies of the facade share its pool.
  const rurodi_db::Store& db() const noexcept { return db_; }

  // Closes the database for every holder of it (`rurodi_db::Store::close`); every later operation
  // answers an error.
  Result<void> close(std::chrono::milliseconds wait) const { return db_.close(wait); }

  // ---- Inbox events ----
  // The event with that id; none when no event has it.
  Result<std::optional<inbox::InboxEvent>> inbox_event(std::string_view id) const;
  Result<std::vector<inbox::InboxEvent>> list_inbox_events(const inbox::InboxQuery& query) const {
    return inbox_.list_inbox_events(query);
  }
  Result<inbox::InboxPage> list_inbox_page(const inbox::InboxQuery& query, const std::vector<inbox::InboxState>& states,
                                           std::uint32_t offset) const {
    return inbox_.list_inbox_page(query, states, offset);
  }
  Result<std::map<std::string, std::string>> last_activity(const std::vector<std::string>& senders) const {
    return inbox_.last_activity(senders);
  }
  Result<std::optional<inbox::InboxLease>> claim_inbox_event_recorded(
      std::string_view id, std::string_view owner, std::int64_t lease_seconds, std::int64_t attempt_limit,
      const std::optional<inbox::NewDelivery>& delivery) const {
    return inbox_.claim_inbox_event_recorded(id, owner, lease_seconds, attempt_limit, delivery);
  }
  Result<std::optional<inbox::InboxLease>> renew_inbox_lease(std::string_view id, std::string_view owner,
                                                             std::int64_t lease_seconds) const {
    return inbox_.renew_inbox_lease(id, owner, lease_seconds);
  }
  Result<std::optional<inbox::InboxEvent>> settle_inbox_event(std::string_view id, inbox::InboxState state,
                                                              std::optional<std::string_view> text,
                                                              std::optional<std::string_view> expected_owner) const {
    return inbox_.settle_inbox_event(id, state, text, expected_owner);
  }
  Result<std::optional<inbox::InboxEvent>> settle_inbox_event_recorded(
      std::string_view id, inbox::InboxState state, std::optional<std::string_view> text,
      std::optional<std::string_view> expected_owner,
      const rurodi_inbox::store::inbox::SettlementEntries& entries) const {
    return inbox_.settle_inbox_event_recorded(id, state, text, expected_owner, entries);
  }
  Result<std::optional<inbox::InboxEvent>> defer_inbox_event_recorded(
      std::string_view id, std::string_view until, const std::optional<inbox::NewDelivery>& delivery,
      std::optional<std::string_view> expected_owner = std::nullopt) const {
    return inbox_.defer_inbox_event_recorded(id, until, delivery, expected_owner);
  }
  Result<std::uint64_t> release_expired_leases(std::int64_t attempt_limit) const {
    return inbox_.release_expired_leases(attempt_limit);
  }
  Result<std::uint64_t> promote_due_deferrals() const { return inbox_.promote_due_deferrals(); }
  bool lease_runs(const inbox::InboxEvent& event) const { return inbox_.lease_runs(event); }
  Result<bool> set_inbox_payload_field(std::string_view id, std::string_view field,
                                       const orvex_json::Value& value) const {
    return inbox_.set_inbox_payload_field(id, field, value);
  }
  Result<std::uint64_t> prune_inbox(std::int64_t days, std::uint64_t keep) const {
    return inbox_.prune_inbox(days, keep);
  }
  // Moves the pending and deferred events of `from` to `to` (claimed and settled ones keep their
  // recipient); answers how many moved.
  Result<std::uint64_t> readdress_inbox_events(std::string_view from, std::string_view to) const;
  // The recipient's pending, claimed and deferred counts, its pending events by kind and whether
  // one of them asks for a wake; of one workspace, or of all when none is given.
  Result<inbox::InboxSummary> inbox_summary(std::string_view recipient,
                                            std::optional<std::string_view> workspace_id) const;

  // ---- Delivery ledger ----
  Result<inbox::Delivery> record_delivery(const inbox::NewDelivery& delivery) const {
    return deliveries_.record_delivery(delivery);
  }
  // The event's ledger rows in seq order.
  Result<std::vector<inbox::Delivery>> delivery_history(std::string_view event_id) const;
  Result<std::uint64_t> delivery_count(std::string_view event_id) const {
    return deliveries_.delivery_count(event_id);
  }
  Result<inbox::Lifecycle> lifecycle(const inbox::InboxEvent& event) const { return deliveries_.lifecycle(event); }
  Result<std::vector<inbox::MessageRecord>> message_records(const std::optional<std::string>& recipient,
                                                            const std::optional<std::string>& workspace_id,
                                                            std::uint32_t limit, std::uint32_t excerpt_length) const {
    return deliveries_.message_records(recipient, workspace_id, limit, excerpt_length);
  }
  // The recipients of message events: most open messages first, then most messages, then by
  // address; of one workspace, or of all when none is given.
  Result<std::vector<MailboxAddress>> mailbox_addresses(std::optional<std::string_view> workspace_id) const;
  // The events handed over (counted deliveries) more than once, the most recently handed over
  // first; of one workspace, or of all when none is given. Deleted events are not listed.
  Result<std::vector<std::string>> events_delivered_more_than_once(
      std::optional<std::string_view> workspace_id) const;

  // ---- Thread budgets ----
  // The budget of the thread the event belongs to; none when no event has the id.
  Result<std::optional<inbox::ThreadBudget>> inbox_thread_budget(std::string_view event_id) const;
  Result<inbox::ThreadBudget> extend_inbox_thread_budget(std::string_view root, std::int64_t events) const {
    return threads_.extend_inbox_thread_budget(root, events);
  }
  // The senders of the thread rooted at `root` with their event counts, most active first, ties
  // by address; at most `limit`.
  Result<std::vector<ThreadSender>> inbox_thread_senders(std::string_view root, std::uint32_t limit) const;

  // ---- Job results ----
  Result<jobs::JobRecord> start_job_record(const jobs::NewJobRecord& job) const { return jobs_.start_job_record(job); }
  Result<jobs::JobRecord> finish_job_record(std::string_view id, const jobs::JobOutcome& outcome) const {
    return jobs_.finish_job_record(id, outcome);
  }
  Result<void> record_job_permission_wait(std::string_view id, std::string_view capability,
                                          std::string_view subject) const {
    return jobs_.record_job_permission_wait(id, capability, subject);
  }
  Result<void> resolve_job_permission_wait(std::string_view id) const { return jobs_.resolve_job_permission_wait(id); }
  Result<std::optional<jobs::JobRecord>> job_record(std::string_view id) const { return jobs_.job_record(id); }
  Result<std::vector<jobs::JobRecord>> list_job_records_owned_by(std::string_view owner,
                                                                 std::optional<std::string_view> workspace_id,
                                                                 std::size_t limit) const {
    return jobs_.list_job_records_owned_by(owner, workspace_id, limit);
  }
  Result<std::vector<jobs::JobRecord>> list_job_records(std::size_t limit) const {
    return jobs_.list_job_records(limit);
  }
  Result<std::uint64_t> prune_job_records() const { return jobs_.prune_job_records(); }
  Result<std::uint64_t> reap_orphaned_job_records(std::string_view expires_at) const {
    return jobs_.reap_orphaned_job_records(expires_at);
  }

  // ---- Operations ----
  Result<operations::Operation> begin_operation(const operations::NewOperation& op) const {
    return operations_.begin_operation(op);
  }
  Result<operations::OperationItem> record_operation_step(std::string_view id, std::string_view key,
                                                          std::string_view step, std::string_view outcome,
                                                          const orvex_json::Value& detail) const {
    return operations_.record_operation_step(id, key, step, outcome, detail);
  }
  Result<operations::OperationItem> set_operation_item(std::string_view id, std::string_view key,
                                                       operations::ItemStatus status,
                                                       std::optional<std::string_view> note) const {
    return operations_.set_operation_item(id, key, status, note);
  }
  Result<operations::Operation> finish_operation(std::string_view id, operations::OperationStatus status) const {
    return operations_.finish_operation(id, status);
  }
  Result<std::optional<operations::Operation>> operation(std::string_view id) const {
    return operations_.operation(id);
  }
  Result<operations::OperationItem> operation_item(std::string_view id, std::string_view key) const {
    return operations_.operation_item(id, key);
  }
  Result<std::vector<operations::Operation>> list_operations(std::optional<std::string_view> kind,
                                                             std::size_t limit) const {
    return operations_.list_operations(kind, limit);
  }

 private:
  rurodi_db::Store db_;
  rurodi_inbox::SharedAccess access_;  // shared by the inbox, ledger and thread stores
  rurodi_inbox::store::inbox::InboxStore inbox_;
  rurodi_inbox::store::deliveries::DeliveryStore deliveries_;
  rurodi_inbox::store::inbox_threads::InboxThreadStore threads_;
  rurodi_ledger::job_store::JobStore jobs_;
  rurodi_ledger::operation_store::OperationStore operations_;
};

}  // namespace rurodi::store
