#include "desktop/chat/jobs.h"

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "desktop/chat/chat.h"
#include "desktop/chat/core.h"
#include "desktop/chat/operations.h"
#include "desktop/chat/summary.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/answer.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/kept.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/utf8_cut.h"

namespace orvex_chat::jobs {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using rurodi_ledger::jobs::JobState;

constexpr std::string_view kTarget = "orvex_chat::jobs";

using Visible = std::expected<std::optional<JobRecord>, ApiError>;

std::optional<std::string> active_workspace(core::ChatCore& core) { return core.settings().get()->active_workspace; }

// Whether a caller of restricted reach may see the record: its own, of no workspace or of the
// active one.
bool owned_here(core::ChatCore& core, const Caller& caller, const JobRecord& record) {
  if (record.owner != caller.address()) return false;
  if (!record.workspace_id) return true;
  const std::optional<std::string> active = active_workspace(core);
  return active && *active == *record.workspace_id;
}

bool may_see(core::ChatCore& core, const Caller& caller, const JobRecord& record) {
  return sees_all(caller) || owned_here(core, caller, record);
}

// The record by id, none when it is missing or hidden from the caller.
Visible visible(core::ChatCore& core, const Caller& caller, std::string_view id) {
  auto store = core.tasks();
  if (!store) return std::unexpected(std::move(store.error()));
  auto record = (*store)->job_record(id);
  if (!record) return std::unexpected(operations::failed(record.error()));
  if (!*record || !may_see(core, caller, **record)) return std::optional<JobRecord>();
  return std::move(*record);
}

// The record named by a command's {"id"} arguments, as `visible` answers it.
Visible visible_by_args(core::ChatCore& core, const Caller& caller, Value args) {
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::jobs::IdArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return visible(core, caller, decoded->id);
}

// Runs a hook's store call; a store that cannot be opened or a failing call leaves one warning.
template <class Call>
void hook(core::ChatCore& core, std::string_view what, std::string_view id, Call&& call) {
  auto store = core.tasks();
  if (!store) {
    ORVEX_LOG_WARN(kTarget, "job {}: {} dropped: {}", id, what, store.error().message);
    return;
  }
  auto done = std::forward<Call>(call)(**store);
  if (!done) ORVEX_LOG_WARN(kTarget, "job {}: {} dropped: {}", id, what, done.error().message);
}

// Whether the compact JSON of `v` surely has more than `limit` characters: a lower bound on its
// length (every character of text at least once, no escapes counted), taken only as far as the
// limit, so that a large value is not written out only to be found too long.
bool longer_than(const Value& v, std::size_t limit, std::size_t& counted) {
  switch (v.kind()) {
    case orvex_json::Kind::Null: counted += 4; break;
    case orvex_json::Kind::Bool: counted += v.as_bool() ? 4 : 5; break;
    case orvex_json::Kind::Number: counted += v.number_text().size(); break;
    case orvex_json::Kind::String: counted += 2 + orvex_wm_types::body::char_count(v.as_string()); break;
    case orvex_json::Kind::Array:
      counted += 2;
      for (const Value& item : v.as_array()) {
        if (&item != &v.as_array().front()) ++counted;  // the comma
        if (longer_than(item, limit, counted)) return true;
      }
      break;
    case orvex_json::Kind::Object:
      counted += 2;
      for (const auto& member : v.as_object()) {
        if (&member != &*v.as_object().begin()) ++counted;  // the comma
        counted += 3 + orvex_wm_types::body::char_count(member.first);  // quotes and colon
        if (longer_than(member.second, limit, counted)) return true;
      }
      break;
  }
  return counted > limit;
}

// ---- what a stored record keeps of large fields (see `settled`) ----

// The room kept for the note after console lines that do not all fit.
constexpr std::size_t kNoteBytes = 256;

Value stored_result(const Value& result) { return orvex_wm_types::answer::kept_within(result, kStoredFieldBytes); }

std::string stored_text(std::string text) {
  if (orvex_text::truncate_bytes_on_char_boundary(text, kStoredFieldBytes)) text += "…";
  return text;
}

std::vector<std::string> stored_logs(const std::vector<std::string>& logs) {
  std::size_t total = 0;
  for (const std::string& line : logs) total += line.size();
  if (total <= kStoredFieldBytes) return logs;
  std::vector<std::string> out;
  std::size_t kept = 0;
  std::size_t bytes = 0;
  for (; kept < logs.size() && logs[kept].size() <= kStoredFieldBytes - kNoteBytes - bytes; ++kept) {
    bytes += logs[kept].size();
    out.push_back(logs[kept]);
  }
  const std::size_t dropped = logs.size() - kept;
  out.push_back(fmt::format("… {} more {} ({}) {} not stored: a job record keeps {} of console output", dropped,
                            dropped == 1 ? "line" : "lines", orvex_wm_types::answer::size_label(total - bytes),
                            dropped == 1 ? "was" : "were", orvex_wm_types::answer::size_label(kStoredFieldBytes)));
  return out;
}

std::vector<Value> stored_calls(const Array& calls) {
  std::vector<Value> out;
  std::size_t bytes = 2;  // the brackets
  for (const Value& call : calls) {
    const std::size_t comma = out.empty() ? 0 : 1;
    if (bytes + comma >= kStoredFieldBytes) break;
    const auto text = orvex_wm_types::answer::to_json_within(call, kStoredFieldBytes - bytes - comma);
    if (!text) break;
    bytes += comma + text->size();
    out.push_back(call);
  }
  return out;
}

std::string preview_note(std::string_view what, std::string_view retrieve) {
  std::string note = "(preview — the whole ";
  note.append(what).append(" is durable: ").append(retrieve).append(")");
  return note;
}

}  // namespace

bool sees_all(const Caller& caller) {
  return caller.holds<Caller::Console>() || caller.holds<Caller::System>() || caller.holds<Caller::External>();
}

std::string retrieve_call(std::string_view id) {
  std::string call = "wm.jobs.result(";
  orvex_json::append_quoted(call, id);
  call.push_back(')');
  return call;
}

std::string retrieval_hint(std::string_view id) {
  std::string hint = "the full result is durable: read it with ";
  hint.append(retrieve_call(id));
  hint.append(" at any time, before or after the wake, as often as you like.");
  return hint;
}

std::string expiry_stamp(core::ChatCore& core) {
  const orvex_clock::WallTime now = core.chat().clock().now();
  return orvex_clock::utc_fraction_text(now + std::chrono::days(kRetentionDays), "+00:00");
}

void started(core::ChatCore& core, std::string_view id, const Caller& caller, std::string_view source_preview) {
  hook(core, "start", id, [&](const rurodi::store::Store& store) {
    rurodi_ledger::jobs::NewJobRecord job;
    job.id = std::string(id);
    job.run_id = std::string(id);
    job.workspace_id = active_workspace(core);
    job.owner = caller.address();
    job.source_preview = std::string(source_preview);
    return store.start_job_record(job);
  });
}

void parked(core::ChatCore& core, std::string_view id, std::string_view capability, std::string_view subject) {
  hook(core, "permission wait", id, [&](const rurodi::store::Store& store) {
    return store.record_job_permission_wait(id, capability, subject);
  });
}

void resumed(core::ChatCore& core, std::string_view id) {
  hook(core, "resume", id, [&](const rurodi::store::Store& store) { return store.resolve_job_permission_wait(id); });
}

void settled(core::ChatCore& core, std::string_view id, const Outcome& outcome, const std::vector<std::string>& logs,
             const Value& calls, bool cancelled) {
  rurodi_ledger::jobs::JobOutcome settle;
  if (const Value* success = std::get_if<Value>(&outcome)) {
    settle.state = JobState::Done;
    const Value* inner = success->is_object() ? success->find("result") : nullptr;
    settle.result = stored_result(inner != nullptr ? *inner : *success);
  } else {
    const JobError& error = std::get<JobError>(outcome);
    settle.state = error.code == "timeout" ? JobState::TimedOut : JobState::Failed;
    settle.error = JobError{error.code, stored_text(error.message)};
  }
  if (cancelled) settle.state = JobState::Cancelled;
  settle.logs = stored_logs(logs);
  if (const Array* list = calls.if_array()) settle.calls = stored_calls(*list);
  settle.cancelled = cancelled;
  settle.expires_at = expiry_stamp(core);
  hook(core, "settle", id, [&](const rurodi::store::Store& store) { return store.finish_job_record(id, settle); });
}

void reap_and_prune(core::ChatCore& core) {
  auto store = core.tasks();
  if (!store) return;
  auto reaped = (*store)->reap_orphaned_job_records(expiry_stamp(core));
  if (!reaped) {
    fmt::print(stderr, "[orvex-desktop] job reaper: {}\n", reaped.error().message);
  } else if (*reaped > 0) {
    fmt::print(stdout, "[orvex-desktop] jobs: {} interrupted job(s) settled\n", *reaped);
  }
  auto pruned = (*store)->prune_job_records();
  if (!pruned) {
    fmt::print(stderr, "[orvex-desktop] job retention: {}\n", pruned.error().message);
  } else if (*pruned > 0) {
    fmt::print(stdout, "[orvex-desktop] jobs: evicted {} expired result(s)\n", *pruned);
  }
  std::fflush(stdout);
  std::fflush(stderr);
}

std::vector<Value> operations_for(core::ChatCore& core, std::string_view id) {
  auto store = core.tasks();
  if (!store) return {};
  auto record = (*store)->job_record(id);
  if (!record || !*record) return {};
  return std::move((*record)->calls);
}

Notice notice(core::ChatCore& core, std::string_view id, std::uint64_t turn, const Outcome& outcome) {
  return notification(id, turn, outcome, operations_for(core, id));
}

Notice notification(std::string_view id, std::uint64_t turn, const Outcome& outcome, const std::vector<Value>& calls) {
  const std::string retrieve = retrieve_call(id);
  Array listed;
  const std::size_t shown_calls = std::min(calls.size(), kNoticeCalls);
  listed.reserve(shown_calls);
  for (std::size_t i = 0; i < shown_calls; ++i) listed.push_back(summary::operation(calls[i], kNoticeIdentifiers));
  const std::size_t omitted = calls.size() - shown_calls;
  const auto with_operations = [&](Object& into) {
    if (!listed.empty()) into.set("operations", listed);
    if (omitted > 0) into.set("operationsOmitted", omitted);
  };

  Notice out;
  bool truncated = false;
  if (const JobError* error = std::get_if<JobError>(&outcome)) {
    out.ok = false;
    Object body;
    body.push_back("error", Object{{"code", error->code},
                                   {"message", orvex_wm_types::receipt::bounded(error->message, kNoticeChars)}});
    with_operations(body);
    truncated = omitted > 0 || orvex_wm_types::body::char_count(error->message) > kNoticeChars;
    if (truncated) {
      body.set("truncated", true);
      body.set("retrieve", retrieve);
      body.set("note", preview_note("error", retrieve));
    }
    out.text = orvex_json::to_string(Value(std::move(body)));
  } else {
    out.ok = true;
    const Value& success = std::get<Value>(outcome);
    const Value* inner = success.find("result");
    static const Value none;
    const Value& shown = inner != nullptr ? *inner : none;
    std::size_t counted = 0;
    std::string text = longer_than(shown, kNoticeChars, counted) ? std::string() : orvex_json::to_string(shown);
    if (!text.empty() && orvex_wm_types::body::char_count(text) <= kNoticeChars) {
      out.text = std::move(text);
    } else {
      Value s = summary::summary(shown, retrieve);
      Object& fields = s.as_object();
      with_operations(fields);
      fields.set("note", preview_note("result", retrieve));
      out.text = orvex_json::to_string(s);
      truncated = true;
    }
  }

  Object metadata;
  metadata.push_back("runId", std::string(id));
  metadata.push_back("jobId", std::string(id));
  metadata.push_back("ok", out.ok);
  metadata.push_back("turn", turn > 0 ? Value(turn) : Value());
  metadata.push_back("truncated", truncated);
  metadata.push_back("retrieve", retrieve);
  metadata.push_back("retention", fmt::format("{} days", kRetentionDays));
  with_operations(metadata);
  out.metadata = std::move(metadata);
  return out;
}

Value value(const JobRecord& record) {
  Value out = orvex_json::to_value(record);
  Object& fields = out.as_object();
  fields.push_back("settled", rurodi_ledger::jobs::is_settled(record.state));
  fields.push_back("permissionWaitMs", record.permission_wait_ms());
  fields.push_back("operations", summary::operations(record.calls));
  return out;
}

Value result_value(const JobRecord& record) {
  Object out;
  out.push_back("id", record.id);
  out.push_back("runId", record.run_id);
  out.push_back("state", std::string(rurodi_ledger::jobs::job_state_word(record.state)));
  out.push_back("settled", rurodi_ledger::jobs::is_settled(record.state));
  out.push_back("ok", record.state == JobState::Done);
  out.push_back("startedAt", record.started_at);
  out.push_back("operations", summary::operations(record.calls));
  if (record.result) out.push_back("result", *record.result);
  if (record.error) out.push_back("error", orvex_json::to_value(*record.error));
  if (record.finished_at) out.push_back("finishedAt", *record.finished_at);
  if (record.expires_at) out.push_back("expiresAt", *record.expires_at);
  return out;
}

Answer get(core::ChatCore& core, const Caller& caller, Value args) {
  Visible record = visible_by_args(core, caller, std::move(args));
  if (!record) return std::unexpected(std::move(record.error()));
  return *record ? value(**record) : Value();
}

Answer result(core::ChatCore& core, const Caller& caller, Value args) {
  Visible record = visible_by_args(core, caller, std::move(args));
  if (!record) return std::unexpected(std::move(record.error()));
  return *record ? result_value(**record) : Value();
}

Answer status(core::ChatCore& core, const Caller& caller, const std::string& id) {
  if (!sees_all(caller)) {
    auto store = core.tasks();
    if (!store) return std::unexpected(std::move(store.error()));
    auto record = (*store)->job_record(id);
    if (!record) return std::unexpected(operations::failed(record.error()));
    if (*record && !owned_here(core, caller, **record)) {
      return std::unexpected(ApiError(orvex_wm_types::error::code::not_found,
                                      "no job " + id + " (finished and pruned, or never started)"));
    }
  }
  core::JobStatus live = core.live_job_status(id);
  if (live) return std::move(*live);
  auto store = core.tasks();
  if (!store) return std::unexpected(std::move(store.error()));
  auto record = (*store)->job_record(id);
  if (!record) return std::unexpected(operations::failed(record.error()));
  if (!*record) return std::unexpected(std::move(live.error()));
  return value(**record);
}

Answer recent(core::ChatCore& core, const Caller& caller) {
  auto store = core.tasks();
  if (!store) return std::unexpected(std::move(store.error()));
  auto records = [&] {
    if (sees_all(caller)) return (*store)->list_job_records(kRecentRecords);
    const std::optional<std::string> workspace = active_workspace(core);
    return (*store)->list_job_records_owned_by(caller.address(), workspace, kRecentRecords);
  }();
  if (!records) return std::unexpected(operations::failed(records.error()));
  Array jobs;
  jobs.reserve(records->size());
  for (const JobRecord& record : *records) jobs.push_back(value(record));
  return Value(Object{{"jobs", std::move(jobs)}});
}

}  // namespace orvex_chat::jobs
