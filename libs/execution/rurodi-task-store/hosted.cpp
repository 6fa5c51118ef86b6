#include "libs/execution/rurodi-task-store/hosted.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "libs/execution/rurodi-db/rows.h"
#include "libs/execution/rurodi-task-store/checkpoint.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace rurodi_task_store::store::hosted {

namespace {

using orvex_sqlite::Connection;
using rurodi_db::Error;
using rurodi_db::Result;
namespace model = rurodi_model::model;

// The task status an end stores and the journal kind it records.
struct EndWords {
  std::string_view status;
  std::string_view kind;
};
EndWords words_of(HostedEnd end) {
  switch (end) {
    case HostedEnd::Completed:
      return {"completed", "task_completed"};
    case HostedEnd::Failed:
      return {"failed", "task_failed"};
    case HostedEnd::Blocked:
      return {"blocked", "task_blocked"};
    case HostedEnd::Cancelled:
      break;
  }
  return {"cancelled", "task_cancelled"};
}

// An unsigned 64-bit decimal: an optional leading "+", then ASCII digits only, within range.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<orvex_json::Value> parse_json(std::string_view text) {
  auto value = orvex_json::read(text);
  if (!value) return std::unexpected(Error::text(value.error().to_string()));
  return std::move(*value);
}

using rurodi_db::in_transaction;
using rurodi_db::on_connection;

// Hosted operations prepare their statements per call and keep none between calls.
using rurodi_db::execute_once;
using rurodi_db::select_once;

}  // namespace

Result<Attempt> insert_running_attempt(Connection& conn, std::string_view task_id) {
  Attempt attempt{orvex_hash::Uuid::new_v4(), 0, orvex_hash::Uuid::new_v4()};
  auto next = select_once<std::int64_t>(
      conn, "SELECT COALESCE(MAX(ordinal), 0) + 1 FROM task_attempts WHERE task_id=?1", task_id);
  if (!next) return std::unexpected(std::move(next.error()));
  attempt.ordinal = std::get<0>(next->at(0));
  auto inserted =
      execute_once(conn,
                   "INSERT INTO task_attempts(id, task_id, ordinal, lease_token, status, started_at) "
                   "VALUES(?1, ?2, ?3, ?4, 'running', ?5)",
                   attempt.id.to_string(), task_id, attempt.ordinal, attempt.lease_token.to_string(), rurodi_db::now());
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return attempt;
}

Result<Attempt> begin_attempt(Connection& conn, std::string_view task_id) {
  auto attempt = insert_running_attempt(conn, task_id);
  if (!attempt) return attempt;
  orvex_json::Object payload{{"attempt_id", attempt->id.to_string()},
                             {"attempt", attempt->ordinal},
                             {"lease_token", attempt->lease_token.to_string()}};
  if (auto recorded = checkpoint::event(conn, task_id, "task_running", payload); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  return attempt;
}

Result<void> ensure_hosted(Connection& conn, const orvex_hash::Uuid& id) {
  const std::string text = id.to_string();
  auto host = rurodi_db::select_cached(
      conn, "SELECT host FROM tasks WHERE id=?1",
      [](const orvex_sqlite::Statement& row) { return row.get<std::optional<std::string>>(0); }, text);
  if (!host) return std::unexpected(std::move(host.error()));
  if (host->empty()) return std::unexpected(Error::text("no task " + text));
  if (!host->front()) {
    return std::unexpected(Error::text("task " + text + " is the engine's, not a hosted task"));
  }
  return {};
}

std::uint64_t run_ordinal(std::string_view call_id) noexcept {
  constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  const std::size_t digit = call_id.find_first_of("0123456789");
  if (digit == std::string_view::npos) return last;
  const std::string_view rest = call_id.substr(digit);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc{} || end != rest.data() + rest.size()) return last;
  return value;
}

Result<orvex_hash::Uuid> HostedTaskStore::create_hosted_task(const NewHostedTask& task) const {
  if (orvex_text::trim(task.host).empty() || orvex_text::trim(task.host_ref).empty()) {
    return std::unexpected(Error::text("a hosted task needs a host and the host's id for it"));
  }
  const orvex_hash::Uuid id = orvex_hash::Uuid::new_v4();
  const std::string text = id.to_string();
  return in_transaction(store_, [&](Connection& conn) -> Result<orvex_hash::Uuid> {
    const std::string at = rurodi_db::now();
    auto inserted =
        execute_once(conn,
                     "INSERT INTO tasks(id, template_id, template_version, system_prompt, context, prompt, "
                     "tools_json, status, host, host_ref, created_at, updated_at) "
                     "VALUES(?1, ?2, 1, ?3, ?4, ?5, '[]', 'running', ?6, ?7, ?8, ?8)",
                     text, "hosted", task.system_prompt, task.context, task.prompt, task.host, task.host_ref, at);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    orvex_json::Object payload{{"host", task.host}, {"host_ref", task.host_ref}};
    if (auto created = checkpoint::event(conn, text, "task_created", payload); !created) {
      return std::unexpected(std::move(created.error()));
    }
    if (auto attempt = begin_attempt(conn, text); !attempt) return std::unexpected(std::move(attempt.error()));
    return id;
  });
}

Result<std::vector<HostedTask>> HostedTaskStore::hosted_tasks(std::string_view host,
                                                              const std::vector<model::TaskStatus>& statuses) const {
  auto found = on_connection(store_, [&](Connection& conn) {
    return select_once<std::string, std::optional<std::string>, std::string, std::string, std::string, std::string,
                       std::string>(conn,
                                    "SELECT id, host_ref, status, prompt, system_prompt, context, created_at "
                                    "FROM tasks WHERE host=?1 ORDER BY created_at, rowid",
                                    host);
  });
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<HostedTask> tasks;
  for (auto& [id_text, host_ref, status_text, prompt, system_prompt, context, created_at] : *found) {
    auto status = model::parse_task_status(status_text);
    if (!status) return std::unexpected(Error::text(std::move(status.error())));
    if (!statuses.empty() && std::ranges::find(statuses, *status) == statuses.end()) continue;
    auto id = orvex_hash::Uuid::parse(id_text);
    if (!id) return std::unexpected(Error::text(std::move(id.error())));
    tasks.push_back({*id, std::move(host_ref), *status, std::move(prompt), std::move(system_prompt), std::move(context),
                     std::move(created_at)});
  }
  return tasks;
}

Result<std::uint64_t> HostedTaskStore::next_hosted_number(std::string_view host, std::string_view prefix) const {
  auto refs = on_connection(store_, [&](Connection& conn) {
    return select_once<std::optional<std::string>>(conn, "SELECT host_ref FROM tasks WHERE host=?1", host);
  });
  if (!refs) return std::unexpected(std::move(refs.error()));
  std::optional<std::uint64_t> largest;
  for (const auto& [ref] : *refs) {
    if (!ref || ref->size() <= prefix.size() || !ref->starts_with(prefix)) continue;
    if (auto number = parse_decimal(std::string_view(*ref).substr(prefix.size()))) {
      largest = std::max(largest.value_or(0), *number);
    }
  }
  if (!largest) return 1;
  return *largest == std::numeric_limits<std::uint64_t>::max() ? *largest : *largest + 1;
}

namespace {

// The conversation of a hosted task from message `first` on, in the caller's transaction.
Result<void> write_messages(Connection& conn, const std::string& text, std::uint64_t first,
                            const std::vector<model::Message>& messages) {
  if (first > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(
        Error::text("message sequence " + std::to_string(first) + " does not fit a signed 64-bit integer"));
  }
  // Kept statements: a task writes its conversation at every step.
  if (auto cut = rurodi_db::lift(conn.exec_cached("DELETE FROM messages WHERE task_id=?1 AND sequence>=?2", text, first));
      !cut) {
    return std::unexpected(std::move(cut.error()));
  }
  auto insert = conn.prepare_cached("INSERT INTO messages(task_id, sequence, payload_json) VALUES(?1, ?2, ?3)");
  if (!insert) return std::unexpected(Error::from(std::move(insert.error())));
  std::uint64_t sequence = first;
  for (const model::Message& message : messages) {
    auto inserted = rurodi_db::lift((*insert)->execute(text, sequence++, model::message_json(message)));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
  }
  return {};
}

// One run result of a hosted task, in the caller's transaction.
Result<void> write_result(Connection& conn, const orvex_hash::Uuid& id, const HostedResult& result) {
  const model::ToolCall call{result.call_id, result.name, result.arguments};
  return checkpoint::upsert_tool_call(conn, id, call, result.ok ? "completed" : "failed", result.result, std::nullopt);
}

// The savepoint of each part of a step (one at a time, so one name serves them all).
constexpr std::string_view kStepPart = "step_part";

// Runs one part of a step in a savepoint: undone alone when it fails. When SQLite has ended the
// whole transaction (as some errors do), nothing more may be written in it: `lost` takes the
// error that ended it, and every later part fails with that error without running.
template <class Work>
Result<void> step_part(Connection& conn, std::optional<Error>& lost, Work&& work) {
  if (lost) return std::unexpected(*lost);
  Result<void> answer;
  {
    auto sp = orvex_sqlite::Savepoint::begin(conn, kStepPart);
    if (!sp) return std::unexpected(Error::from(std::move(sp.error())));
    answer = work(conn);
    if (answer) {
      if (auto released = sp->release(); !released) answer = std::unexpected(Error::from(std::move(released.error())));
    }
  }
  if (!answer && conn.is_autocommit()) lost = answer.error();
  return answer;
}

}  // namespace

Result<void> HostedTaskStore::save_hosted_messages(const orvex_hash::Uuid& id, std::uint64_t first,
                                                   const std::vector<model::Message>& messages) const {
  const std::string text = id.to_string();
  return in_transaction(store_, [&](Connection& conn) -> Result<void> {
    if (auto hosted = ensure_hosted(conn, id); !hosted) return hosted;
    return write_messages(conn, text, first, messages);
  });
}

Result<std::vector<model::Message>> HostedTaskStore::hosted_messages(const orvex_hash::Uuid& id) const {
  auto payloads = on_connection(store_, [&](Connection& conn) {
    return select_once<std::string>(conn, "SELECT payload_json FROM messages WHERE task_id=?1 ORDER BY sequence",
                                    id.to_string());
  });
  if (!payloads) return std::unexpected(std::move(payloads.error()));
  std::vector<model::Message> messages;
  messages.reserve(payloads->size());
  for (const auto& [payload] : *payloads) {
    auto message = model::parse_message(payload);
    if (!message) return std::unexpected(Error::text(message.error().to_string()));
    messages.push_back(std::move(*message));
  }
  return messages;
}

Result<void> HostedTaskStore::record_hosted_result(const orvex_hash::Uuid& id, const HostedResult& result) const {
  return in_transaction(store_, [&](Connection& conn) -> Result<void> {
    if (auto hosted = ensure_hosted(conn, id); !hosted) return hosted;
    return write_result(conn, id, result);
  });
}

Result<std::vector<HostedResult>> HostedTaskStore::hosted_results(const orvex_hash::Uuid& id) const {
  auto found = on_connection(store_, [&](Connection& conn) {
    return select_once<std::string, std::string, std::string, std::string, std::optional<std::string>>(
        conn, "SELECT call_id, name, arguments_json, status, result_json FROM tool_calls WHERE task_id=?1",
        id.to_string());
  });
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<HostedResult> results;
  results.reserve(found->size());
  for (auto& [call_id, name, arguments_json, status, result_json] : *found) {
    auto arguments = parse_json(arguments_json);
    if (!arguments) return std::unexpected(std::move(arguments.error()));
    orvex_json::Value result;
    if (result_json) {
      auto parsed = parse_json(*result_json);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      result = std::move(*parsed);
    }
    results.push_back(
        {std::move(call_id), std::move(name), std::move(*arguments), std::move(result), status == "completed"});
  }
  // Calls in the order they were made: by the number in their ids, calls without one last.
  std::ranges::stable_sort(results, {}, [](const HostedResult& r) { return run_ordinal(r.call_id); });
  return results;
}

Result<void> HostedTaskStore::record_hosted_event(const orvex_hash::Uuid& id, std::string_view kind,
                                                  const orvex_json::Value& payload) const {
  return in_transaction(store_, [&](Connection& conn) -> Result<void> {
    if (auto hosted = ensure_hosted(conn, id); !hosted) return hosted;
    return checkpoint::event(conn, id.to_string(), kind, payload);
  });
}

Result<HostedStepSaved> HostedTaskStore::save_hosted_step(const orvex_hash::Uuid& id, const HostedStep& step) const {
  const std::string text = id.to_string();
  return in_transaction(store_, [&](Connection& conn) -> Result<HostedStepSaved> {
    if (auto hosted = ensure_hosted(conn, id); !hosted) return std::unexpected(std::move(hosted.error()));
    HostedStepSaved saved;
    std::optional<Error> lost;
    if (step.messages) {
      saved.messages = step_part(conn, lost,
                                 [&](Connection& c) { return write_messages(c, text, step.first, *step.messages); });
    }
    for (const HostedResult& result : step.results) {
      saved.result = step_part(conn, lost, [&](Connection& c) { return write_result(c, id, result); });
      if (!saved.result) break;
      ++saved.results;
    }
    saved.event = step_part(conn, lost, [&](Connection& c) {
      return checkpoint::event(c, text, step.event_kind, step.event_payload);
    });
    if (lost) return std::unexpected(std::move(*lost));
    return saved;
  });
}

Result<std::vector<orvex_json::Value>> HostedTaskStore::hosted_events(const orvex_hash::Uuid& id,
                                                                      std::string_view kind) const {
  auto payloads = on_connection(store_, [&](Connection& conn) {
    return select_once<std::string>(
        conn, "SELECT payload_json FROM execution_events WHERE task_id=?1 AND kind=?2 ORDER BY version", id.to_string(),
        kind);
  });
  if (!payloads) return std::unexpected(std::move(payloads.error()));
  std::vector<orvex_json::Value> events;
  events.reserve(payloads->size());
  for (const auto& [payload] : *payloads) {
    auto value = parse_json(payload);
    if (!value) return std::unexpected(std::move(value.error()));
    events.push_back(std::move(*value));
  }
  return events;
}

Result<void> HostedTaskStore::finish_hosted(const orvex_hash::Uuid& id, HostedEnd end,
                                            const orvex_json::Value& result) const {
  const EndWords words = words_of(end);
  const std::string text = id.to_string();
  return in_transaction(store_, [&](Connection& conn) -> Result<void> {
    if (auto hosted = ensure_hosted(conn, id); !hosted) return hosted;
    if (auto updated = execute_once(conn, "UPDATE tasks SET status=?2, result_json=?3, updated_at=?4 WHERE id=?1", text,
                                    words.status, orvex_json::to_string(result), rurodi_db::now());
        !updated) {
      return std::unexpected(std::move(updated.error()));
    }
    // The journal closes the running attempt with the end's status.
    return checkpoint::event(conn, text, words.kind, orvex_json::Object{{"host", true}});
  });
}

Result<void> HostedTaskStore::resume_hosted(const orvex_hash::Uuid& id) const {
  const std::string text = id.to_string();
  return in_transaction(store_, [&](Connection& conn) -> Result<void> {
    if (auto hosted = ensure_hosted(conn, id); !hosted) return hosted;
    auto changed =
        execute_once(conn, "UPDATE tasks SET status='running', updated_at=?2 WHERE id=?1 AND status='blocked'", text,
                     rurodi_db::now());
    if (!changed) return std::unexpected(std::move(changed.error()));
    if (*changed == 0) {
      return std::unexpected(Error::text("hosted task " + text + " is not blocked, so it cannot resume"));
    }
    if (auto attempt = begin_attempt(conn, text); !attempt) return std::unexpected(std::move(attempt.error()));
    return {};
  });
}

}  // namespace rurodi_task_store::store::hosted
