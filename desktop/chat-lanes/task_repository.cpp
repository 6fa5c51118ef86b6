#include "desktop/chat-lanes/task_repository.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "desktop/chat/core.h"
#include "desktop/chat/summary.h"
#include "desktop/shared/protocol/protocol.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::task_repository {
namespace {

constexpr std::string_view target = "orvex_chat_lanes::lanes::task_repository";

namespace hosted = rurodi_task_store::store::hosted;
namespace model = rurodi_model::model;
using orvex_json::Value;

// When this program started: taken while its statics are set up, before any task exists.
const orvex_clock::WallTime kProgramStarted = std::chrono::system_clock::now();

hosted::HostedTaskStore tables(const rurodi::store::Store& db) { return hosted::HostedTaskStore(db.db()); }

// The row id kept on a task, read back; an error text when it does not read.
std::expected<orvex_hash::Uuid, std::string> row_id(std::string_view uid) { return orvex_hash::Uuid::parse(uid); }

std::optional<std::string> uid_of(const registry::Task& task) {
  return task.durable.with([](const registry::Durable& d) { return d.uid; });
}

// The stored form of run `n`'s record, with the step that ran it when there is one.
hosted::HostedResult stored_result(const registry::Task& task, std::uint64_t n, const Value& record,
                                   const std::vector<registry::Step>& steps) {
  const std::string label = "r" + std::to_string(n);
  const registry::StepRun* run = nullptr;
  for (const registry::Step& step : steps) {
    if (step.run && step.run->label == label) {
      run = &*step.run;
      break;
    }
  }
  hosted::HostedResult out;
  out.call_id = label;
  out.name = run != nullptr && run->run_id ? *run->run_id : task.id() + "-" + label;
  out.arguments = orvex_json::Object{{"source", run != nullptr ? Value(run->source) : Value(nullptr)}};
  const Value* ok = record.find("ok");
  out.ok = ok != nullptr && ok->is_bool() && ok->as_bool();
  if (orvex_json::compact_size(record) > kLargestResult) {
    const Value* result = record.find("result");
    out.result = orvex_json::Object{
        {"ok", ok != nullptr ? *ok : Value(false)},
        {"result", orvex_chat::jobs::summary::summary(result != nullptr ? *result : Value(nullptr),
                                                      "wm.jobs.result(runId)")}};
  } else {
    out.result = record;
  }
  return out;
}

// The report a stored task is shown with: one claim per finding of its checkpoint.
report::CheckedReport report_from(const checkpoint::Checkpoint& cp, report::Status status,
                                  std::optional<std::string> question, const std::vector<Value>& results) {
  report::Report filed;
  filed.status = status;
  for (const checkpoint::Finding& finding : cp.findings) {
    report::Claim claim{.text = finding.text, .evidence = std::nullopt};
    if (!finding.evidence.empty()) claim.evidence = finding.evidence.front();
    filed.claims.push_back(std::move(claim));
  }
  filed.not_done = cp.remaining;
  filed.question = std::move(question);
  return report::check(filed, results);
}

// What a row holds besides its checkpoint; read failures give empty lists.
struct Stored {
  std::vector<model::Message> messages;
  std::vector<hosted::HostedResult> results;
};

Stored read_stored(const hosted::HostedTaskStore& rows, const orvex_hash::Uuid& id) {
  Stored out;
  if (auto messages = rows.hosted_messages(id)) out.messages = std::move(*messages);
  if (auto results = rows.hosted_results(id)) out.results = std::move(*results);
  return out;
}

std::vector<Value> values_of(const std::vector<hosted::HostedResult>& results) {
  std::vector<Value> out;
  out.reserve(results.size());
  for (const hosted::HostedResult& r : results) out.push_back(r.result);
  return out;
}

std::string task_id_of(const hosted::HostedTask& row) { return row.host_ref.value_or(""); }

// Whether the row was stamped before `started`; a stamp that does not read counts as not before.
bool created_before(const hosted::HostedTask& row, orvex_clock::WallTime started) {
  const std::optional<orvex_clock::Rfc3339> at = orvex_clock::parse_rfc3339(row.created_at);
  if (!at) return false;
  const auto since = started.time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  const auto row_secs = at->utc.time_since_epoch();
  return row_secs < secs || (row_secs == secs && static_cast<std::int64_t>(at->nanos) < nanos);
}

std::shared_ptr<registry::Task> rebuild(const hosted::HostedTask& row, checkpoint::Checkpoint cp, Stored stored,
                                        std::vector<registry::Step> steps,
                                        std::shared_ptr<registry::Listeners> listeners,
                                        std::shared_ptr<const orvex_clock::Clock> clock) {
  std::vector<Value> results = values_of(stored.results);
  auto task = registry::Task::restored(task_id_of(row), row.prompt, row.id.to_string(), std::move(cp),
                                       std::move(stored.messages), std::move(results), std::move(steps),
                                       std::move(listeners), std::move(clock));
  task->system.set(row.system_prompt);
  return task;
}

}  // namespace

std::shared_ptr<rurodi::store::Store> store(orvex_chat::core::ChatCore& env) {
  orvex_chat::core::TasksResult tasks = env.tasks();
  if (!tasks) {
    ORVEX_LOG_WARN(target, "lanes: no task store for task records: {}", tasks.error().message);
    return nullptr;
  }
  return *tasks;
}

void warn(std::string_view what, std::string_view task_id, std::string_view error) {
  ORVEX_LOG_WARN(target, "lanes: could not {} for task {}: {}", what, task_id, error);
}

void open(orvex_chat::core::ChatCore& env, registry::Task& task) {
  const std::shared_ptr<rurodi::store::Store> db = store(env);
  if (!db) return;
  const hosted::HostedTaskStore rows = tables(*db);
  if (const std::optional<std::string> uid = uid_of(task)) {
    auto blocked = rows.hosted_tasks(kHost, {model::TaskStatus::Blocked});
    if (!blocked) return;
    const auto found = std::find_if(blocked->begin(), blocked->end(),
                                    [&](const hosted::HostedTask& row) { return row.id.to_string() == *uid; });
    if (found == blocked->end()) return;
    if (auto resumed = rows.resume_hosted(found->id); !resumed) warn("mark resumed", task.id(), resumed.error().message);
    return;
  }
  std::string context;
  if (const std::optional<brief::Brief> given = task.brief.get()) context = given->render();
  auto created = rows.create_hosted_task(
      {std::string(kHost), task.id(), task.text(), task.system.get(), std::move(context)});
  if (!created) {
    warn("record", task.id(), created.error().message);
    return;
  }
  task.durable.with([&](registry::Durable& d) { d.uid = created->to_string(); });
}

void save(orvex_chat::core::ChatCore& env, registry::Task& task) {
  if (!uid_of(task)) open(env, task);
  const std::shared_ptr<rurodi::store::Store> db = store(env);
  if (!db) return;
  const registry::Durable durable = task.durable.get();
  if (!durable.uid) return;
  auto id = row_id(*durable.uid);
  if (!id) {
    warn("save the conversation", task.id(), id.error());
    return;
  }
  const hosted::HostedTaskStore rows = tables(*db);

  // The step goes to the disk in one transaction; each part that the database refuses is undone
  // alone, and only the saved counts of what was really written advance.
  hosted::HostedStep step;
  step.event_kind = kCheckpointEvent;
  const std::vector<model::Message> messages = task.messages.get();
  const std::uint64_t from = durable.messages > 0 ? durable.messages - 1 : 0;
  if (from < messages.size()) {
    step.first = from;
    step.messages.emplace(messages.begin() + static_cast<std::ptrdiff_t>(from), messages.end());
  }
  const std::vector<Value> results = task.results.get();
  const std::vector<registry::Step> steps = task.steps();
  for (std::uint64_t n = durable.results + 1; n <= results.size(); ++n) {
    step.results.push_back(stored_result(task, n, results[n - 1], steps));
  }
  step.event_payload = orvex_json::to_value(checkpoint::capture(task));

  std::uint64_t saved_messages = durable.messages;
  std::uint64_t saved_results = durable.results;
  auto saved = rows.save_hosted_step(*id, step);
  if (!saved) {
    // Nothing of the step was written: each part says so, as it would have alone.
    if (step.messages) warn("save the conversation", task.id(), saved.error().message);
    if (!step.results.empty()) warn("save a result", task.id(), saved.error().message);
    warn("checkpoint", task.id(), saved.error().message);
    return;
  }
  if (step.messages) {
    if (!saved->messages) {
      warn("save the conversation", task.id(), saved->messages.error().message);
    } else {
      saved_messages = messages.size();
    }
  }
  if (!saved->result) warn("save a result", task.id(), saved->result.error().message);
  saved_results += saved->results;

  task.durable.with([&](registry::Durable& d) {
    d.messages = saved_messages;
    d.results = saved_results;
  });

  if (!saved->event) warn("checkpoint", task.id(), saved->event.error().message);
}

void finish(orvex_chat::core::ChatCore& env, registry::Task& task) {
  save(env, task);
  const std::optional<report::CheckedReport> checked = task.report();
  const std::optional<std::string> uid = uid_of(task);
  if (!checked || !uid) return;
  const std::shared_ptr<rurodi::store::Store> db = store(env);
  if (!db) return;
  auto id = row_id(*uid);
  if (!id) {
    warn("record the end", task.id(), id.error());
    return;
  }
  if (auto ended = tables(*db).finish_hosted(*id, stored_end(checked->status), report_json(*checked)); !ended) {
    warn("record the end", task.id(), ended.error().message);
  }
}

void record_promotion(orvex_chat::core::ChatCore& env, registry::Task& task, std::string_view kind,
                      const checkpoint::Promotion& promotion) {
  if (!uid_of(task)) open(env, task);
  const std::shared_ptr<rurodi::store::Store> db = store(env);
  const std::optional<std::string> uid = uid_of(task);
  if (!db || !uid) return;
  auto id = row_id(*uid);
  if (!id) {
    warn("record a promotion", task.id(), id.error());
    return;
  }
  if (auto written = tables(*db).record_hosted_event(*id, kind, orvex_json::to_value(promotion)); !written) {
    warn("record a promotion", task.id(), written.error().message);
  }
}

Value report_json(const report::CheckedReport& report) {
  orvex_json::Array claims;
  claims.reserve(report.claims.size());
  for (const report::Checked& claim : report.claims) {
    claims.emplace_back(orvex_json::Object{{"text", claim.text},
                                           {"evidence", claim.evidence ? Value(*claim.evidence) : Value(nullptr)},
                                           {"verified", claim.verified()}});
  }
  orvex_json::Array not_done(report.not_done.begin(), report.not_done.end());
  return orvex_json::Object{{"status", report::status_name(report.status)},
                            {"claims", std::move(claims)},
                            {"notDone", std::move(not_done)},
                            {"question", report.question ? Value(*report.question) : Value(nullptr)},
                            {"downgraded", report.downgraded}};
}

hosted::HostedEnd stored_end(report::Status status) {
  switch (status) {
    case report::Status::done:
    case report::Status::partial:
      return hosted::HostedEnd::Completed;
    case report::Status::failed:
      return hosted::HostedEnd::Failed;
    case report::Status::blocked:
      return hosted::HostedEnd::Blocked;
    case report::Status::cancelled:
      return hosted::HostedEnd::Cancelled;
  }
  return hosted::HostedEnd::Failed;
}

report::Status status_of_row(model::TaskStatus status) {
  switch (status) {
    case model::TaskStatus::Completed:
      return report::Status::done;
    case model::TaskStatus::Failed:
      return report::Status::failed;
    case model::TaskStatus::Cancelled:
      return report::Status::cancelled;
    case model::TaskStatus::Queued:
    case model::TaskStatus::Running:
    case model::TaskStatus::Waiting:
    case model::TaskStatus::Blocked:
      return report::Status::blocked;
  }
  return report::Status::blocked;
}

std::optional<checkpoint::Checkpoint> last_checkpoint(const rurodi::store::Store& db, std::string_view uid) {
  auto id = row_id(uid);
  if (!id) return std::nullopt;
  auto events = tables(db).hosted_events(*id, kCheckpointEvent);
  if (!events || events->empty()) return std::nullopt;
  return checkpoint::read(orvex_json::to_string(events->back()));
}

registry::Step step_of(const hosted::HostedResult& result) {
  registry::Step step;
  const Value* source = result.arguments.find("source");
  step.run = registry::StepRun{.label = result.call_id,
                               .source = source != nullptr && source->is_string() ? source->as_string() : "",
                               .run_id = result.name};
  step.result = result.result;
  return step;
}

std::shared_ptr<registry::Task> load_finished(orvex_chat::core::ChatCore& env, std::string_view id) {
  const std::shared_ptr<rurodi::store::Store> db = store(env);
  if (!db) return nullptr;
  const hosted::HostedTaskStore rows = tables(*db);
  auto all = rows.hosted_tasks(kHost, {});
  if (!all) return nullptr;
  const std::string_view wanted = orvex_text::trim(id);
  const auto row = std::find_if(all->rbegin(), all->rend(),
                                [&](const hosted::HostedTask& r) { return r.host_ref && *r.host_ref == wanted; });
  if (row == all->rend()) return nullptr;
  std::optional<checkpoint::Checkpoint> cp = last_checkpoint(*db, row->id.to_string());
  if (!cp) return nullptr;
  Stored stored = read_stored(rows, row->id);

  std::vector<registry::Step> steps;
  std::size_t next = 0;
  for (const model::Message& message : stored.messages) {
    const auto* said = std::get_if<model::AssistantMessage>(&message);
    if (said == nullptr) continue;
    const std::string text = said->content.value_or("");
    registry::Step step;
    if (next < stored.results.size() && !orvex_desktop_protocol::protocol::parse(text).to_run().empty()) {
      step = step_of(stored.results[next++]);
    }
    step.reply = text;
    steps.push_back(std::move(step));
  }
  for (; next < stored.results.size(); ++next) steps.push_back(step_of(stored.results[next]));

  const report::Status status = cp->status.value_or(status_of_row(row->status));
  report::CheckedReport checked = report_from(*cp, status, cp->question, values_of(stored.results));
  const std::uint64_t finished_ms = cp->finished_ms.value_or(0);
  auto task = rebuild(*row, std::move(*cp), std::move(stored), std::move(steps),
                      std::make_shared<registry::Listeners>(), std::make_shared<orvex_clock::SystemClock>());
  const report::Status shown = checked.status;
  task->set_report(std::move(checked));
  task->set_state(registry::State::finished(shown));
  task->set_finished_ms(finished_ms);
  return task;
}

Restorer::Restorer(registry::Registry& registry, orvex_clock::WallTime started)
    : registry_(registry), started_(started) {}

void Restorer::ensure(orvex_chat::core::ChatCore& env) {
  std::call_once(once_, [&] { restore(env); });
  ensured_.store(true, std::memory_order_release);
}

void Restorer::restore(orvex_chat::core::ChatCore& env) {
  const std::shared_ptr<rurodi::store::Store> db = store(env);
  if (!db) return;
  const hosted::HostedTaskStore rows = tables(*db);

  if (auto next = rows.next_hosted_number(kHost, "t")) {
    registry_.raise_next(*next);
  } else {
    ORVEX_LOG_WARN(target, "lanes: could not read the stored task ids: {}", next.error().message);
  }

  auto interrupted = rows.hosted_tasks(kHost, {model::TaskStatus::Running, model::TaskStatus::Blocked});
  if (!interrupted) {
    ORVEX_LOG_WARN(target, "lanes: could not read the stored tasks: {}", interrupted.error().message);
    return;
  }
  const std::shared_ptr<const orvex_clock::Clock>& clock = registry_.clock_handle();

  for (const hosted::HostedTask& row : *interrupted) {
    const std::string id = task_id_of(row);
    const bool was_running = row.status == model::TaskStatus::Running;
    std::optional<checkpoint::Checkpoint> cp = last_checkpoint(*db, row.id.to_string());
    if (!cp) {
      if (was_running && created_before(row, started_)) {
        // No task of this process owns the row, and nothing of it can be brought back: end it,
        // so that it is neither left running for ever nor named again at every start.
        const report::CheckedReport ended = report::check(
            report::Report::from_runtime_with(report::Status::failed, {}, std::string(kStoppedBeforeFirstStep)), {});
        if (auto failed = rows.finish_hosted(row.id, hosted::HostedEnd::Failed, report_json(ended)); !failed) {
          warn("mark failed", id, failed.error().message);
        } else {
          ORVEX_LOG_WARN(target, "lanes: task {} stopped before its first step was saved; it is ended failed", id);
        }
        continue;
      }
      ORVEX_LOG_WARN(target, "lanes: task {} has no checkpoint to restore from", id);
      continue;
    }
    Stored stored = read_stored(rows, row.id);
    std::vector<registry::Step> steps;
    steps.reserve(stored.results.size());
    for (const hosted::HostedResult& result : stored.results) steps.push_back(step_of(result));

    std::optional<std::string> question = cp->question;
    if (was_running) {
      question = "The app restarted while this task was running (after " + std::to_string(cp->step) +
                 " step(s)). Carry on from where it stopped?";
    }
    report::CheckedReport checked = report_from(*cp, report::Status::blocked, question, values_of(stored.results));
    const std::size_t claims = checked.claims.size();
    // The checkpoint a blocked row is restored from next time: this one, asking the question.
    checkpoint::Checkpoint asked = *cp;
    asked.question = std::move(question);
    asked.status = report::Status::blocked;
    auto task = rebuild(row, std::move(*cp), std::move(stored), std::move(steps), registry_.listeners(), clock);
    task->set_report(checked);
    task->set_state(registry::State::finished(report::Status::blocked));
    if (was_running) {
      if (auto ended = rows.finish_hosted(row.id, hosted::HostedEnd::Blocked, report_json(checked)); !ended) {
        warn("mark interrupted", id, ended.error().message);
      } else if (auto kept = rows.record_hosted_event(row.id, kCheckpointEvent, orvex_json::to_value(asked)); !kept) {
        warn("checkpoint", id, kept.error().message);
      }
    }
    ORVEX_LOG_INFO(target, "lanes: task {} restored ({}), {} finding(s)", id, was_running ? "interrupted" : "blocked",
                   claims);
    registry_.restore(std::move(task));
  }
}

Restorer& restorer() {
  static Restorer* made = new Restorer(registry::registry(), kProgramStarted);
  return *made;
}

void ensure_restored(orvex_chat::core::ChatCore& env) { restorer().ensure(env); }

bool restored() { return restorer().ensured(); }

}  // namespace orvex_chat_lanes::lanes::task_repository
