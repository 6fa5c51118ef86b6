// The job-result ledger on the task database: the table `job_results`, written when a background
// code run starts, parks on a permission card, resumes and settles; read to show and list results;
// reaped of runs an earlier process left behind and pruned of expired records at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/execution/rurodi-db/error.h"
#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-ledger/jobs.h"
#include "libs/platform/json/value.h"
#include "libs/platform/sqlite/sqlite.h"

namespace rurodi_ledger::job_store {

// The columns every read selects, in the table's order (the order `row_to_record` reads).
inline constexpr std::string_view kColumns =
    "id, run_id, workspace_id, owner, state, source_preview, result_json, error_code, error_message, "
    "logs_json, calls_json, waits_json, cancelled, started_at, finished_at, expires_at";

// The job-result operations; each takes one pooled connection for its whole run, and those that
// read before they write run in one immediate transaction.
class JobStore {
 public:
  explicit JobStore(rurodi_db::Store store) : store_(std::move(store)) {}

  // Starts a record in state running, or answers the stored one unchanged while it still runs; a
  // settled record started again begins afresh.
  rurodi_db::Result<jobs::JobRecord> start_job_record(const jobs::NewJobRecord& job) const;
  // Settles the record with the outcome; only the first terminal settle stamps `finished_at`.
  rurodi_db::Result<jobs::JobRecord> finish_job_record(std::string_view id, const jobs::JobOutcome& outcome) const;
  // Appends an unresolved wait (the job then awaits permission unless settled); nothing for an
  // unknown id.
  rurodi_db::Result<void> record_job_permission_wait(std::string_view id, std::string_view capability,
                                                     std::string_view subject) const;
  // Resolves the latest unresolved wait (the job then runs again unless settled); nothing for an
  // unknown id.
  rurodi_db::Result<void> resolve_job_permission_wait(std::string_view id) const;
  // The record with that id, else the latest started record of the run with that id.
  rurodi_db::Result<std::optional<jobs::JobRecord>> job_record(std::string_view id) const;
  // The owner's records that have no workspace or the given one, newest start first.
  rurodi_db::Result<std::vector<jobs::JobRecord>> list_job_records_owned_by(
      std::string_view owner, std::optional<std::string_view> workspace_id, std::size_t limit) const;
  // Every record, newest start first.
  rurodi_db::Result<std::vector<jobs::JobRecord>> list_job_records(std::size_t limit) const;
  // Deletes the records whose expiry has passed; answers how many.
  rurodi_db::Result<std::uint64_t> prune_job_records() const;
  // Fails every record still running or awaiting permission as "interrupted", stamping the given
  // expiry where none is set; answers how many changed.
  rurodi_db::Result<std::uint64_t> reap_orphaned_job_records(std::string_view expires_at) const;

 private:
  rurodi_db::Store store_;
};

// The two changes to a job's permission waits.
enum class WaitChange : std::uint8_t { Record, Resolve };

// Records (with capability and subject) or resolves a wait of job `id` in one immediate
// transaction; an unknown id changes nothing and succeeds.
rurodi_db::Result<void> amend_waits(const rurodi_db::Store& store, std::string_view id, WaitChange change,
                                    std::string_view capability = {}, std::string_view subject = {});

// A stored JSON array's elements; text that is absent or not a JSON array reads as none.
std::vector<orvex_json::Value> decode_list(std::optional<std::string_view> text);

// The current row (selected with kColumns) as a record, read leniently: an unknown state reads as
// failed, unreadable JSON as no result or empty lists, an error only when code and message are both
// there.
rurodi_db::Result<jobs::JobRecord> row_to_record(const orvex_sqlite::Statement& row);

}  // namespace rurodi_ledger::job_store
