#include "libs/execution/rurodi-ledger/job_store.h"

#include <algorithm>
#include <string>
#include <utility>

#include "libs/execution/rurodi-db/rows.h"
#include "libs/execution/rurodi-ledger/access.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace rurodi_ledger::job_store {

namespace {

using jobs::JobRecord;
using jobs::JobState;
using orvex_sqlite::Connection;
using rurodi_db::Error;
using rurodi_db::Result;
using rurodi_ledger::detail::lenient_text;
using rurodi_ledger::detail::refusal;

const std::string kSelect = "SELECT " + std::string(kColumns) + " FROM job_results ";

// The records a selection (kSelect + `where`) finds, in the statement's order.
template <class... Args>
Result<std::vector<JobRecord>> records(Connection& conn, std::string_view where, const Args&... args) {
  return detail::select_rows(conn, kSelect + std::string(where), row_to_record, args...);
}

template <class... Args>
Result<std::optional<JobRecord>> first_record(Connection& conn, std::string_view where, const Args&... args) {
  auto found = records(conn, where, args...);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->empty()) return std::nullopt;
  return std::move(found->front());
}

// The record just written in this transaction.
Result<JobRecord> written(Connection& conn, std::string_view id) {
  auto found = first_record(conn, "WHERE id=?1", id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(refusal("job " + std::string(id) + " vanished as it was written"));
  return std::move(**found);
}

// A stored JSON array decoded into `T`'s elements; anything unreadable is an empty list.
template <class T>
std::vector<T> decode_array(const std::optional<std::string>& text) {
  if (!text) return {};
  auto decoded = orvex_json::from_text<std::vector<T>>(*text);
  return decoded ? std::move(*decoded) : std::vector<T>{};
}

Result<std::uint64_t> changed(Result<std::int64_t> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  return static_cast<std::uint64_t>(*rows);
}

}  // namespace

std::vector<orvex_json::Value> decode_list(std::optional<std::string_view> text) {
  if (!text) return {};
  auto value = orvex_json::read(*text);
  if (!value || !value->is_array()) return {};
  return std::move(value->as_array());
}

Result<JobRecord> row_to_record(const orvex_sqlite::Statement& row) {
  JobRecord record;
  auto text = [&](int column, std::string& out) -> Result<void> {
    auto value = row.get<std::string>(column);
    if (!value) return std::unexpected(Error::from(std::move(value.error())));
    out = std::move(*value);
    return {};
  };
  for (auto [column, out] : {std::pair{0, &record.id}, std::pair{1, &record.run_id}, std::pair{3, &record.owner},
                             std::pair{13, &record.started_at}}) {
    if (auto read = text(column, *out); !read) return std::unexpected(std::move(read.error()));
  }
  record.workspace_id = lenient_text(row, 2);
  record.state = jobs::parse_job_state(lenient_text(row, 4).value_or("")).value_or(JobState::Failed);
  record.source_preview = lenient_text(row, 5).value_or("");
  if (auto result = lenient_text(row, 6)) {
    if (auto value = orvex_json::read(*result)) record.result = std::move(*value);
  }
  auto code = lenient_text(row, 7);
  auto message = lenient_text(row, 8);
  if (code && message) record.error = jobs::JobError{std::move(*code), std::move(*message)};
  record.logs = decode_array<std::string>(lenient_text(row, 9));
  record.calls = decode_list(lenient_text(row, 10));
  record.permission_waits = decode_array<jobs::PermissionWait>(lenient_text(row, 11));
  record.cancelled = row.get<double>(12).value_or(0.0) != 0.0;
  record.finished_at = lenient_text(row, 14);
  record.expires_at = lenient_text(row, 15);
  return record;
}

Result<JobRecord> JobStore::start_job_record(const jobs::NewJobRecord& job) const {
  if (orvex_text::trim(job.id).empty()) return std::unexpected(refusal("a job record needs an id"));
  if (orvex_text::trim(job.owner).empty()) return std::unexpected(refusal("a job record needs an owner"));
  return rurodi_db::in_transaction(store_, [&](Connection& conn) -> Result<JobRecord> {
    auto state = rurodi_db::select_once<std::optional<std::string>>(conn, "SELECT state FROM job_results WHERE id=?1",
                                                                     job.id);
    if (!state) return std::unexpected(std::move(state.error()));
    const auto stored = state->empty() ? std::nullopt : jobs::parse_job_state(std::get<0>(state->front()).value_or(""));
    if (!stored || jobs::is_settled(*stored)) {
      auto upserted = rurodi_db::execute_once(
          conn,
          "INSERT INTO job_results(id, run_id, workspace_id, owner, state, source_preview, result_json, error_code, "
          "error_message, logs_json, calls_json, waits_json, cancelled, started_at, finished_at, expires_at) "
          "VALUES(?1, ?2, ?3, ?4, 'running', ?5, NULL, NULL, NULL, '[]', '[]', '[]', 0, ?6, NULL, NULL) "
          "ON CONFLICT(id) DO UPDATE SET run_id=excluded.run_id, workspace_id=excluded.workspace_id, "
          "owner=excluded.owner, state='running', source_preview=excluded.source_preview, result_json=NULL, "
          "error_code=NULL, error_message=NULL, logs_json='[]', calls_json='[]', waits_json='[]', cancelled=0, "
          "started_at=excluded.started_at, finished_at=NULL, expires_at=NULL",
          job.id, job.run_id, job.workspace_id, job.owner, job.source_preview, rurodi_db::now());
      if (!upserted) return std::unexpected(std::move(upserted.error()));
    }
    return written(conn, job.id);
  });
}

Result<JobRecord> JobStore::finish_job_record(std::string_view id, const jobs::JobOutcome& outcome) const {
  return rurodi_db::in_transaction(store_, [&](Connection& conn) -> Result<JobRecord> {
    auto known = rurodi_db::select_once<std::int64_t>(conn, "SELECT 1 FROM job_results WHERE id=?1", id);
    if (!known) return std::unexpected(std::move(known.error()));
    if (known->empty()) {
      return std::unexpected(refusal("no job " + std::string(id) + " was registered, so there is nothing to settle"));
    }
    const JobState state = outcome.state.value_or(JobState::Done);
    std::optional<std::string> result;
    if (outcome.result) result = orvex_json::to_string(*outcome.result);
    std::optional<std::string_view> code;
    std::optional<std::string_view> message;
    if (outcome.error) code = outcome.error->code, message = outcome.error->message;
    auto updated = rurodi_db::execute_once(
        conn,
        "UPDATE job_results SET state=?2, result_json=?3, error_code=?4, error_message=?5, logs_json=?6, "
        "calls_json=?7, cancelled=?8, finished_at=CASE WHEN ?9 THEN COALESCE(finished_at, ?10) ELSE finished_at END, "
        "expires_at=COALESCE(?11, expires_at) WHERE id=?1",
        id, jobs::job_state_word(state), result, code, message, orvex_json::to_json(outcome.logs),
        orvex_json::to_json(outcome.calls), outcome.cancelled, jobs::is_settled(state), rurodi_db::now(),
        outcome.expires_at);
    if (!updated) return std::unexpected(std::move(updated.error()));
    return written(conn, id);
  });
}

Result<void> amend_waits(const rurodi_db::Store& store, std::string_view id, WaitChange change,
                         std::string_view capability, std::string_view subject) {
  return rurodi_db::in_transaction(store, [&](Connection& conn) -> Result<void> {
    auto found = detail::select_rows(
        conn, "SELECT waits_json, state FROM job_results WHERE id=?1",
        [](const orvex_sqlite::Statement& row) -> Result<std::pair<std::optional<std::string>, std::string>> {
          return std::pair{lenient_text(row, 0), lenient_text(row, 1).value_or("")};
        },
        id);
    if (!found) return std::unexpected(std::move(found.error()));
    if (found->empty()) return {};  // an unknown job: nothing to change
    auto& [waits_text, state] = found->front();
    auto waits = decode_array<jobs::PermissionWait>(waits_text);
    const std::string now = rurodi_db::now();
    if (change == WaitChange::Record) {
      waits.push_back({std::string(capability), std::string(subject), now, std::nullopt});
    } else if (auto open = std::ranges::find_if(waits.rbegin(), waits.rend(),
                                                [](const jobs::PermissionWait& w) { return !w.resolved_at; });
               open != waits.rend()) {
      open->resolved_at = now;
    }
    // A settled job (or one whose state no longer reads, which reads as failed) keeps its state.
    const auto current = jobs::parse_job_state(state);
    if (current && !jobs::is_settled(*current)) {
      state = jobs::job_state_word(change == WaitChange::Record ? JobState::AwaitingPermission : JobState::Running);
    }
    auto updated = rurodi_db::execute_once(conn, "UPDATE job_results SET waits_json=?2, state=?3 WHERE id=?1", id,
                                           orvex_json::to_json(waits), state);
    if (!updated) return std::unexpected(std::move(updated.error()));
    return {};
  });
}

Result<void> JobStore::record_job_permission_wait(std::string_view id, std::string_view capability,
                                                  std::string_view subject) const {
  return amend_waits(store_, id, WaitChange::Record, capability, subject);
}

Result<void> JobStore::resolve_job_permission_wait(std::string_view id) const {
  return amend_waits(store_, id, WaitChange::Resolve);
}

Result<std::optional<JobRecord>> JobStore::job_record(std::string_view id) const {
  return rurodi_db::on_connection(store_, [&](Connection& conn) -> Result<std::optional<JobRecord>> {
    auto by_id = first_record(conn, "WHERE id=?1", id);
    if (!by_id || *by_id) return by_id;
    // Not a job id: the latest job of the run with that id.
    return first_record(conn, "WHERE run_id=?1 ORDER BY started_at DESC LIMIT 1", id);
  });
}

Result<std::vector<JobRecord>> JobStore::list_job_records_owned_by(std::string_view owner,
                                                                   std::optional<std::string_view> workspace_id,
                                                                   std::size_t limit) const {
  return rurodi_db::on_connection(store_, [&](Connection& conn) {
    return records(conn,
                   "WHERE owner = ?1 AND (workspace_id IS NULL OR workspace_id = ?2) "
                   "ORDER BY started_at DESC, rowid DESC LIMIT ?3",
                   owner, workspace_id, detail::sql_limit(limit));
  });
}

Result<std::vector<JobRecord>> JobStore::list_job_records(std::size_t limit) const {
  return rurodi_db::on_connection(store_, [&](Connection& conn) {
    return records(conn, "ORDER BY started_at DESC, rowid DESC LIMIT ?1", detail::sql_limit(limit));
  });
}

Result<std::uint64_t> JobStore::prune_job_records() const {
  return rurodi_db::on_connection(store_, [&](Connection& conn) {
    return changed(rurodi_db::execute_once(
        conn, "DELETE FROM job_results WHERE expires_at IS NOT NULL AND expires_at < ?1", rurodi_db::now()));
  });
}

Result<std::uint64_t> JobStore::reap_orphaned_job_records(std::string_view expires_at) const {
  return rurodi_db::on_connection(store_, [&](Connection& conn) {
    return changed(rurodi_db::execute_once(
        conn,
        "UPDATE job_results SET state='failed', error_code=COALESCE(error_code, 'interrupted'), "
        "error_message=COALESCE(error_message, 'the workbench restarted before this job finished'), "
        "finished_at=COALESCE(finished_at, ?1), expires_at=COALESCE(expires_at, ?2) "
        "WHERE state IN ('running', 'awaiting_permission')",
        rurodi_db::now(), expires_at));
  });
}

}  // namespace rurodi_ledger::job_store
