// Background jobs: the durable record the chat keeps of every code-mode run.
//
// Code mode keeps its runs in memory only for a short while; the chat writes one record per run
// into the job-result ledger of the task database as the run starts, waits for a permission,
// resumes and settles, so that the run's whole value survives. It also builds the notice that
// tells the assistant a run it no longer waited for has finished, settles at start-up the records
// an earlier process left running, deletes expired ones, and answers the `jobs.*` commands.
//
// Every function blocks on the task database: run it on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/execution/rurodi-ledger/jobs.h"
#include "libs/platform/json/value.h"

namespace orvex_chat::core {
class ChatCore;
}

namespace orvex_chat::jobs {

using orvex_wm_types::error::ApiError;
using Answer = std::expected<orvex_json::Value, ApiError>;
using JobError = rurodi_ledger::jobs::JobError;
using JobRecord = rurodi_ledger::jobs::JobRecord;

// A run's outcome as code mode hands it over: a success value (for a script, an object whose
// "result" holds the script's value) or an error with a code and a message.
using Outcome = std::variant<orvex_json::Value, JobError>;

// How long a settled record is kept.
inline constexpr std::int64_t kRetentionDays = 14;
// Call records listed in a notice, and identifiers listed per call there.
inline constexpr std::size_t kNoticeCalls = 20;
inline constexpr std::size_t kNoticeIdentifiers = 5;
// Characters of a result or an error message a notice shows.
inline constexpr std::size_t kNoticeChars = 200;
// Records `recent` lists.
inline constexpr std::size_t kRecentRecords = 50;
// The bytes a stored record keeps of each of its large fields: the result's JSON, the error
// message, the console lines and the call records' JSON.
inline constexpr std::size_t kStoredFieldBytes = std::size_t{1} << 20;

// The sentence that tells a model how to read a job's whole result: "the full result is durable:
// read it with wm.jobs.result("<id>") at any time, ...", the id written as a quoted literal.
std::string retrieval_hint(std::string_view id);

// The call that fetches a job's whole result: wm.jobs.result("<id>").
std::string retrieve_call(std::string_view id);

// The expiry stamp of a record settled now (by the chat's clock): 14 days ahead, RFC 3339 with
// "+00:00" and the shortest exact fraction of a second.
std::string expiry_stamp(core::ChatCore& core);

// ---- hooks: they never fail outward; a store error is dropped with one warning line ----

// Starts the run's record: owner the caller's address, workspace the active one.
void started(core::ChatCore& core, std::string_view id, const orvex_wm_types::caller::Caller& caller,
             std::string_view source_preview);
// The run waits for the person to grant `capability` on `subject`.
void parked(core::ChatCore& core, std::string_view id, std::string_view capability, std::string_view subject);
// The run's permission wait ended.
void resumed(core::ChatCore& core, std::string_view id);
// The run ended: its state, result or error, logs, call records (a JSON array) and the cancelled
// flag, with an expiry 14 days ahead. Each large field is stored within `kStoredFieldBytes`:
// - a result whose compact JSON is longer as {"truncated": true, "bytes": <its length>, "head":
//   <the JSON text's first bytes, cut on a character boundary>};
// - an error message cut on a character boundary, followed by "…";
// - the console lines whole when they fit, else the first that fit with room for one last line:
//   "… 10 more lines (1000.0 KB) were not stored: a job record keeps 1.0 MB of console output";
// - as many of the first call records as fit (the list's brackets and commas counted).
void settled(core::ChatCore& core, std::string_view id, const Outcome& outcome, const std::vector<std::string>& logs,
             const orvex_json::Value& calls, bool cancelled);

// Start-up housekeeping: settles the records an earlier process left running as interrupted and
// deletes the expired ones, printing "[orvex-desktop] jobs: ..." lines for what it did (standard
// output) and for what failed (standard error).
void reap_and_prune(core::ChatCore& core);

// ---- notices ----

struct Notice {
  std::string text;
  bool ok = false;
  orvex_json::Value metadata;
};

// The notice of a finished run, built from its stored call records. `turn` 0 stands for none.
Notice notice(core::ChatCore& core, std::string_view id, std::uint64_t turn, const Outcome& outcome);
// The notice itself: a bounded preview of the outcome (a result of up to 200 characters of
// compact JSON whole, else its summary; an error message cut to 200 characters), at most 20 call
// summaries, and the metadata {"runId", "jobId", "ok", "turn", "truncated", "retrieve",
// "retention", ...}.
Notice notification(std::string_view id, std::uint64_t turn, const Outcome& outcome,
                    const std::vector<orvex_json::Value>& calls);

// The stored record's call records; empty when there is no record or the store cannot be read.
std::vector<orvex_json::Value> operations_for(core::ChatCore& core, std::string_view id);

// ---- record values ----

// The record's JSON followed by "settled", "permissionWaitMs" and "operations".
orvex_json::Value value(const JobRecord& record);
// {"id", "runId", "state", "settled", "ok", "startedAt", "operations"} and, when present,
// "result", "error", "finishedAt", "expiresAt".
orvex_json::Value result_value(const JobRecord& record);

// ---- commands ----

// jobs.get {"id"}: the visible record's value, or null.
Answer get(core::ChatCore& core, const orvex_wm_types::caller::Caller& caller, orvex_json::Value args);
// jobs.result {"id"}: the visible record's result value, or null.
Answer result(core::ChatCore& core, const orvex_wm_types::caller::Caller& caller, orvex_json::Value args);
// jobs.status: code mode's live row of the run, else its record value; a record the caller may
// not see is answered "not_found".
Answer status(core::ChatCore& core, const orvex_wm_types::caller::Caller& caller, const std::string& id);
// jobs.recent: {"jobs": [record value, ...]}, the 50 most recently started the caller may see.
Answer recent(core::ChatCore& core, const orvex_wm_types::caller::Caller& caller);

// Whether the caller sees every record (the console, the system, a command-port client) rather
// than only its own.
bool sees_all(const orvex_wm_types::caller::Caller& caller);

}  // namespace orvex_chat::jobs
