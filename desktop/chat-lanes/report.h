// The report a task ends with: decoded from the task model's `<report>` body, its claims checked
// against the results of the task's runs, and rendered for the assistant.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::report {

// How a task ended, in this order.
enum class Status : std::uint8_t { done, partial, failed, blocked, cancelled };

// "done", "partial", "failed", "blocked" or "cancelled".
std::string_view status_name(Status status);

// The bare word only, matched exactly (case included).
inline auto json_words(std::type_identity<Status>) {
  return orvex_json::words<Status>({{Status::done, "done"},
                                    {Status::partial, "partial"},
                                    {Status::failed, "failed"},
                                    {Status::blocked, "blocked"},
                                    {Status::cancelled, "cancelled"}})
      .bare_only();
}

// One claim as the task model wrote it. Evidence is a run label and a path: "r2", "r2.url",
// "r3.windows[0].title".
struct Claim {
  std::string text;
  std::optional<std::string> evidence;

  friend bool operator==(const Claim&, const Claim&) = default;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Claim>("Claim", field("text", &Claim::text), field("evidence", &Claim::evidence));
  }
};

// A report as the task model wrote it (or as the run loop filed it). Other keys are ignored; a
// key given twice is an error; the array form [status, claims, notDone, question] is read too.
struct Report {
  Status status = Status::done;
  std::vector<Claim> claims;
  std::vector<std::string> not_done{};
  std::optional<std::string> question{};

  friend bool operator==(const Report&, const Report&) = default;
  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    return orvex_json::record<Report>("Report", field("status", &Report::status),
                                      field("claims", &Report::claims, defaulted),
                                      field("notDone", &Report::not_done, defaulted),
                                      field("question", &Report::question, defaulted));
  }

  // Decodes the body of a `<report>` element, optionally fenced in three backticks (with "json"
  // after the opening fence). A failure is "the report is not valid JSON: " and the decoder's
  // message with its line and column.
  static std::expected<Report, std::string> parse(std::string_view text);

  // A report the run loop files itself: that status and those claims, `text` as the one thing
  // not done, no question.
  static Report from_runtime_with(Status status, std::vector<Claim> claims, std::string text);
};

// One claim of a report with what its evidence resolved to (nothing when it did not resolve).
struct Checked {
  std::string text;
  std::optional<std::string> evidence;
  std::optional<orvex_json::Value> value;

  bool verified() const { return evidence.has_value() && value.has_value(); }
  friend bool operator==(const Checked&, const Checked&) = default;
};

struct CheckedReport {
  std::vector<Checked> claims;
  std::vector<std::string> not_done;
  std::optional<std::string> question;
  Status status = Status::done;  // after checking
  bool downgraded = false;       // checking took it down from done
  friend bool operator==(const CheckedReport&, const CheckedReport&) = default;
};

// Every claim resolved against the run records (in run order); a done report without proof, or
// with something not done, becomes partial and is flagged.
CheckedReport check(const Report& report, std::span<const orvex_json::Value> runs);

// The value the evidence names in the run records: "rN" then a path into the N-th record's
// result (a leading ".result" may be spelled out). Nothing for a malformed label, a missing or
// failed run, a bad path, or a value that does not count (see `walk`).
std::optional<orvex_json::Value> resolve(std::string_view evidence, std::span<const orvex_json::Value> runs);
// Whether `resolve` finds a value, without copying it.
bool resolves(std::string_view evidence, std::span<const orvex_json::Value> runs);

// Follows a path of ".name", ".3" and "[3]" segments from the value. Nothing when a step does
// not lead anywhere, or when the value reached is null, false or a blank string.
std::optional<orvex_json::Value> walk(const orvex_json::Value& value, std::string_view path);

// A record whose result is itself {runId, result, logs?} gets the inner result, and the inner
// logs when they are a non-empty array; any other record is returned as it is.
orvex_json::Value unwrap_run(orvex_json::Value record);

// The `<task-report>` block the assistant sees. Attribute values are made tag-safe and the texts
// inside have "&", "<" and ">" written as entities, so no text of the model can close the block
// or open another.
std::string render(std::string_view task_id, const CheckedReport& report);

// The short digest for task summaries: the question, the verified claims, the things not done,
// one a line; "Nothing in the report could be checked." when there is none.
std::string digest(const CheckedReport& report);

// The text cut to its first 160 characters and "…" when it is longer.
std::string clip(std::string_view text);

}  // namespace orvex_chat_lanes::lanes::report
