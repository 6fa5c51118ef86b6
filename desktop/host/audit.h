// The audit log: an append-only record of actions taken for or with the person's consent
// (approvals, consent-gate grants and revocations, computer-use and browser actions, seat events,
// AI media use and the like).
//
// Each action is one compact JSON line in `audit.jsonl` beside the settings file, oldest first. A
// record is capped (`kMaxFieldBytes` per field), so one line stays small. After an append that took
// the current file to 2 MiB or more, it is rotated: audit.3.jsonl is dropped, audit.2 becomes
// audit.3, audit.1 becomes audit.2 and the current file audit.1.jsonl (these names, in the log's
// folder); a current file found at 2 MiB or more before an append (its rotation failed) is rotated
// first. A generation is thus never larger than 2 MiB and one line. Missing folders are made 0700
// (and the per-user folder is made 0700 when it is looser), files are created 0600. Appends from
// all threads are serialised by one process-wide lock, and each line is written with one write
// call to the file opened for appending, so a reader (which takes no lock) sees whole lines and
// other processes may append to the same log. A rotation takes the log's lock across processes
// ("<log>.lock" beside it) and looks at the size again under it, so that of two processes that
// find the file full only the first rotates it; a line written meanwhile through a descriptor of
// the file that was rotated lands in audit.1.jsonl. Listing reads the files every time,
// newest first, skipping what it cannot read: a damaged line hides nothing but itself, and nothing
// is ever rewritten or removed except by rotation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_host::audit {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// One action. JSON keys in this order; the first three are always written, every other one only
// when present. Reading ignores other keys; a line without "kind" or "action", with a key twice or
// with a value of the wrong type is not a record.
struct Record {
  std::string at;      // "at": time of recording, set by `append_at`; "" when a line has none
  std::string kind;    // "kind": the kind of action, the filter of "audit.list"
  std::string action;  // "action": what was done
  std::optional<std::string> recorder;     // "recorder": who recorded it
  std::optional<std::string> recipient;    // "recipient": to whom it was addressed
  std::optional<std::string> subject;      // "subject": what it concerned
  std::optional<std::string> source;       // "source": where the request came from
  std::optional<std::string> approver;     // "approver": who approved
  std::optional<std::string> outcome;      // "outcome": the result
  std::optional<std::string> external_id;  // "externalId": an identifier in an outside system
  std::optional<std::string> body_hash;    // "bodyHash": a digest made by `body_hash`
  std::optional<std::string> note;         // "note": free text
  std::optional<orvex_json::Value> origin;  // "origin": provenance of the request, any JSON value
  std::optional<std::string> trust;        // "trust": trust label
  std::optional<std::string> tier;         // "tier": tier label
  std::optional<std::uint64_t> duration_ms;  // "durationMs"

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Record>(
        "Record", field("at", &Record::at, orvex_json::defaulted), field("kind", &Record::kind),
        field("action", &Record::action), field("recorder", &Record::recorder),
        field("recipient", &Record::recipient), field("subject", &Record::subject),
        field("source", &Record::source), field("approver", &Record::approver), field("outcome", &Record::outcome),
        field("externalId", &Record::external_id), field("bodyHash", &Record::body_hash),
        field("note", &Record::note), field("origin", &Record::origin), field("trust", &Record::trust),
        field("tier", &Record::tier), field("durationMs", &Record::duration_ms));
  }

  friend bool operator==(const Record&, const Record&) = default;
};

// The current file's size from which it is rotated.
inline constexpr std::uint64_t kRotateAt = 2097152;
// The most bytes one field's value takes in a record's line: its JSON text, quotation marks and
// escapes counted, the key not. A longer text is cut on a character boundary to the longest start
// that fits with the marker "…[cut N bytes]" after it, N being how many bytes of the text were left
// out; the rest is not kept anywhere. An "origin" whose JSON text is longer becomes a string: that
// text, cut the same way. Nothing else changes, so the line stays one valid record, and a
// "bodyHash" made by `body_hash` (71 bytes) always stays whole to identify the whole body. With
// "at" and "durationMs" short, a line is never longer than `kMaxLineBytes`.
inline constexpr std::size_t kMaxFieldBytes = 4096;
inline constexpr std::size_t kMaxLineBytes = 65536;
// How many records a listing answers: 100 when not asked, at least 1, at most 500.
inline constexpr std::uint64_t kDefaultLimit = 100;
inline constexpr std::uint64_t kMaxLimit = 500;

// Appends to the log beside the settings file (`audit.jsonl` in its folder).
Result<Record> append(host::Host& host, Record record);

// Appends the record to the log at `log` and answers it as stored: "at" set to the current time
// (whatever the caller put there), fields longer than `kMaxFieldBytes` cut. Fails with
// "invalid_args" ("audit: a record needs a kind and an action") when kind or action is empty after
// trimming white space; with "internal" ("audit: " and the reason) when the record's text is not
// valid UTF-8; and with `io` errors ("create" the folder, "lock" the log, "drop" or "rotate" a
// generation before the append, "open" or "write" the log). A failed append stores nothing: a
// write cut short is taken back. A rotation that fails after the append leaves the record stored
// and is logged; it is tried again before the next append.
Result<Record> append_at(const std::filesystem::path& log, Record record);
// The same with the time taken from `clock`.
Result<Record> append_at(const std::filesystem::path& log, Record record, const orvex_clock::Clock& clock);

// The records of the log beside the settings file, newest first: only those whose kind equals
// `kind` exactly when given; at most `limit` of them (100 when absent, 1 for 0, at most 500).
std::vector<Record> list(host::Host& host, std::optional<std::string_view> kind, std::optional<std::uint64_t> limit);

// The records of the log at `log` and its older generations, newest first (all of the current file
// before any of audit.1.jsonl), at most `limit`. Never fails: missing or unreadable files and lines
// that are not records are skipped.
std::vector<Record> list_at(const std::filesystem::path& log, std::optional<std::string_view> kind, std::uint64_t limit);

// The handler of "audit.list". Arguments: an object with "kind" (optional text) and "limit"
// (optional unsigned), other keys ignored; none or null means no filter and the default limit.
// Answers {"records": [...]}; bad arguments fail with "invalid_args" ("audit.list: " and the
// decoder's message).
Result<orvex_json::Value> list_command(host::Host& host, std::optional<orvex_json::Value> args);

// "sha256:" and the 64 lower-case hexadecimal digits of the SHA-256 digest of the bytes.
std::string body_hash(std::string_view bytes);
std::string body_hash(std::span<const std::uint8_t> bytes);

// The error of a failed file operation: "internal", "audit: cannot <verb> <path>: <system error>".
ApiError io(std::string_view verb, const std::filesystem::path& path, const std::error_code& error);

}  // namespace orvex_host::audit
