// The records of the job-result ledger: the durable copy of what each background code run produced
// (its state, settled value, error, log lines, command calls and permission waits), and the inputs
// that start and settle one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libs/execution/rurodi-db/error.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace rurodi_ledger::jobs {

// Where a job stands; stored and serialised as its word. Done, failed, cancelled and timed_out
// are settled.
enum class JobState : std::uint8_t { Running, AwaitingPermission, Done, Failed, Cancelled, TimedOut };

inline auto json_words(std::type_identity<JobState>) {
  return orvex_json::words<JobState>({{JobState::Running, "running"},
                                      {JobState::AwaitingPermission, "awaiting_permission"},
                                      {JobState::Done, "done"},
                                      {JobState::Failed, "failed"},
                                      {JobState::Cancelled, "cancelled"},
                                      {JobState::TimedOut, "timed_out"}});
}

// The state's word ("awaiting_permission").
std::string_view job_state_word(JobState state) noexcept;
// Exactly one of the six words, case-sensitive; anything else is none.
std::optional<JobState> parse_job_state(std::string_view word) noexcept;
// Done, failed, cancelled or timed_out.
bool is_settled(JobState state) noexcept;

struct JobError {
  std::string code;
  std::string message;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<JobError>("JobError", field("code", &JobError::code),
                                        field("message", &JobError::message));
  }
  friend bool operator==(const JobError&, const JobError&) = default;
};

// One time the job waited on a permission card; `resolved_at` is absent while it still waits.
struct PermissionWait {
  std::string capability;
  std::string subject;
  std::string waited_at;
  std::optional<std::string> resolved_at;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<PermissionWait>(
        "PermissionWait", field("capability", &PermissionWait::capability),
        field("subject", &PermissionWait::subject), field("waitedAt", &PermissionWait::waited_at),
        field("resolvedAt", &PermissionWait::resolved_at));
  }
  friend bool operator==(const PermissionWait&, const PermissionWait&) = default;
};

struct JobRecord {
  std::string id;
  std::string run_id;
  std::optional<std::string> workspace_id;
  std::string owner;
  JobState state = JobState::Running;
  std::string source_preview;
  std::optional<orvex_json::Value> result;  // the settled value, whole
  std::optional<JobError> error;
  std::vector<std::string> logs;
  std::vector<orvex_json::Value> calls;
  std::vector<PermissionWait> permission_waits;
  bool cancelled = false;
  std::string started_at;
  std::optional<std::string> finished_at;  // the first terminal settle
  std::optional<std::string> expires_at;   // when the record may be pruned; none while it runs

  // Milliseconds spent waiting for permissions: each resolved wait whose two stamps read as
  // RFC 3339 adds its whole milliseconds; negative spans, unresolved and unreadable waits add none.
  std::uint64_t permission_wait_ms() const noexcept;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<JobRecord>(
        "JobRecord", field("id", &JobRecord::id), field("runId", &JobRecord::run_id),
        field("workspaceId", &JobRecord::workspace_id), field("owner", &JobRecord::owner),
        field("state", &JobRecord::state), field("sourcePreview", &JobRecord::source_preview),
        field("result", &JobRecord::result), field("error", &JobRecord::error), field("logs", &JobRecord::logs),
        field("calls", &JobRecord::calls), field("permissionWaits", &JobRecord::permission_waits),
        field("cancelled", &JobRecord::cancelled), field("startedAt", &JobRecord::started_at),
        field("finishedAt", &JobRecord::finished_at), field("expiresAt", &JobRecord::expires_at));
  }
  friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

// What a start stores.
struct NewJobRecord {
  std::string id;
  std::string run_id;
  std::optional<std::string> workspace_id;
  std::string owner;
  std::string source_preview;
};

// What a settle stores; no state means done, no expiry keeps the one stamped earlier.
struct JobOutcome {
  std::optional<JobState> state;
  std::optional<orvex_json::Value> result;
  std::optional<JobError> error;
  std::vector<std::string> logs;
  std::vector<orvex_json::Value> calls;
  bool cancelled = false;
  std::optional<std::string> expires_at;
};

// The stamp (in the form of rurodi_db::now) `keep` after now, for a record's expiry. A negative
// span, or one that reaches past the last stamp the store can write (year 9999), fails with a
// message naming it.
rurodi_db::Result<std::string> expiry_after(std::chrono::seconds keep);

}  // namespace rurodi_ledger::jobs
