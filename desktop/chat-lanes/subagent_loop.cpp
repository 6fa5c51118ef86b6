#include "desktop/crash-reports/boundary.h"
#include "desktop/chat-lanes/subagent_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/chat-lanes/brief.h"
#include "desktop/chat-lanes/declarations.h"
#include "desktop/chat-lanes/live_chat.h"
#include "desktop/chat-lanes/playbooks.h"
#include "desktop/chat-lanes/route.h"
#include "desktop/chat-lanes/scheduler.h"
#include "desktop/chat-lanes/step_stream.h"
#include "desktop/chat-lanes/subagent_model.h"
#include "desktop/chat-lanes/subagent_run.h"
#include "desktop/chat-lanes/subagent_settle.h"
#include "desktop/chat-lanes/subagent_wait.h"
#include "desktop/chat-lanes/task_prompt.h"
#include "desktop/chat-lanes/task_memory.h"
#include "desktop/chat-lanes/task_repository.h"
#include "desktop/chat-lanes/task_trace.h"
#include "desktop/chat-lanes/task_window.h"
#include "desktop/chat/prompt.h"
#include "desktop/shared/protocol/protocol.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::domain {

std::string entrypoint(const std::optional<std::filesystem::path>& root) {
  if (!root || root->empty()) return {};
  constexpr std::string_view kSentence =
      ">Read down from AGENTS.md → index.md → an area's index.md → its docs with wm.fs.read; what memory "
      "learned: wm.wiki.index(), wm.wiki.search(query).</domain>\n";
  std::string text = fmt::format("<domain root=\"{}\"{}", root->string(), kSentence);
  constexpr std::size_t kMostTokens = 64;
  if ((text.size() + 3) / 4 > kMostTokens) text = fmt::format("<domain{}", kSentence);
  return text;
}

}  // namespace orvex_chat_lanes::domain

namespace orvex_chat_lanes::lanes::subagent {
namespace {

namespace rm = rurodi_model::model;
namespace protocol = orvex_desktop_protocol::protocol;
using orvex_engine::Task;

constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::subagent";

constexpr std::string_view kNudge =
    "That reply had no <run>, <load> or <report> in it. Carry on with one of them — and end the task with a "
    "<report>.";
constexpr std::string_view kRefusal =
    "That <task> was not started: a task cannot hand off another task. Do the work yourself with <run>, or end "
    "with a <report> that says what else needs doing, and the assistant will decide.";
constexpr std::string_view kSecondOverflowNote =
    "the provider refused the request again at half the budget; the task cannot take another step, so its report was "
    "asked for from its pins and its ledger alone";
constexpr std::string_view kReportAgain =
    ". Write the report again as the JSON the instructions show, inside <report>…</report>.";
// How long the one request for a report after a second overflow may take.
constexpr std::chrono::milliseconds kFinalLimit{180000};

report::Report loop_report(report::Status status, std::string text) {
  return report::Report::from_runtime_with(status, {}, std::move(text));
}

std::string prefix_of(const registry::Task& task) { return "task-" + task.id() + "-"; }

bool blank(std::string_view text) { return orvex_text::trim(text).empty(); }

void append(registry::Task& task, rm::Message message) {
  task.messages.with([&](std::vector<rm::Message>& list) { list.push_back(std::move(message)); });
}

void note(registry::Task& task, std::string_view text) {
  task.messages.with([&](std::vector<rm::Message>& list) { note_budget(list, text); });
}

// ---- the relay to the voice lane ----

// The installed hand-off, behind its own lock.
registry::Locked<Relay>& installed_relay() {
  static registry::Locked<Relay> slot;
  return slot;
}

// ---- waiting for a slot ----

Task<std::optional<scheduler::Slot>> acquire(std::shared_ptr<scheduler::Slots> pool) {
  scheduler::Slot slot = co_await pool->acquire();
  co_return std::optional<scheduler::Slot>(std::move(slot));
}

Task<std::optional<scheduler::Slot>> no_slot_once_cancelled(std::shared_ptr<const registry::Task> task) {
  co_await cancelled(std::move(task));
  co_return std::optional<scheduler::Slot>();
}

// ---- the loop's own state ----

struct Loop {
  std::uint64_t turns = 0;
  std::vector<std::string> loaded;
  std::set<std::string, std::less<>> shown;
  std::string system;
  TaskModel model;
  std::string model_name;
};

// Everything the model's reply holds that the loop acts on.
struct Read {
  bool nested_task = false;
  std::optional<std::string> tentative;  // the first <report> after the first <run>
  std::optional<std::string> run;        // the kept <run>'s code
  std::optional<std::string> report;     // a <report> of a reply without <run>
  std::vector<std::string> loads;        // every name of the kept <load> tags
  std::string turn;                      // the model's turn rebuilt from the kept tags
};

Read read_reply(registry::Task& task, std::string_view text) {
  Read read;
  const protocol::Reply parsed = protocol::parse(text);
  bool after_run = false;
  for (const protocol::Element& element : parsed.elements) {
    if (std::holds_alternative<protocol::Task>(element)) read.nested_task = true;
    if (std::holds_alternative<protocol::Run>(element)) after_run = true;
    if (const auto* r = std::get_if<protocol::Report>(&element); r != nullptr && after_run && !read.tentative) {
      read.tentative = r->text;
    }
  }
  std::optional<std::string> first_report;
  for (const protocol::Element& element : up_to_first_run(parsed.elements)) {
    if (const auto* load = std::get_if<protocol::Load>(&element)) {
      read.loads.insert(read.loads.end(), load->names.begin(), load->names.end());
      read.turn.append("<load>" + orvex_text::join(load->names, " ") + "</load>\n");
    } else if (const auto* progress = std::get_if<protocol::Progress>(&element)) {
      task.set_progress(progress->text);
      read.turn.append("<progress>" + progress->text + "</progress>\n");
    } else if (const auto* r = std::get_if<protocol::Report>(&element)) {
      if (!first_report) first_report = r->text;
      read.turn.append("<report>" + r->text + "</report>\n");
    } else if (const auto* run = std::get_if<protocol::Run>(&element)) {
      read.run = run->code;
      read.turn.append("<run>" + run->code + "</run>\n");
    } else if (const auto* say = std::get_if<protocol::Say>(&element)) {
      if (!blank(say->text)) read.turn.append(say->text);
    }
  }
  if (!read.run) read.report = std::move(first_report);  // a report before the run is dropped
  read.turn = std::string(orvex_text::trim_end(read.turn));
  if (read.turn.empty()) read.turn = std::string(text);
  return read;
}

// A `<load>`: the namespaces not loaded yet with their new types, the playbooks asked for, and a
// word on every name that is neither. Answers the `<loaded>` message and the namespaces loaded.
std::pair<std::string, std::vector<std::string>> load(registry::Task& task, Loop& loop,
                                                      std::span<const std::string> names) {
  const declarations::Catalogue& catalogue = declarations::catalogue();
  std::vector<const playbooks::Playbook*> found;
  std::vector<std::string> unmatched;
  std::vector<std::string> spaces;
  for (const std::string& name : names) {
    const std::string_view trimmed = orvex_text::trim(name);
    const playbooks::Playbook* playbook = playbooks::find(trimmed);
    const bool prefixed = trimmed.size() > playbooks::kPrefix.size() && trimmed.starts_with(playbooks::kPrefix);
    if (playbook != nullptr) {
      if (std::find(found.begin(), found.end(), playbook) == found.end()) found.push_back(playbook);
    } else if (prefixed) {
      unmatched.emplace_back(trimmed);
    } else {
      spaces.push_back(name);
    }
  }
  const declarations::Resolved resolved = catalogue.resolve(spaces);
  std::vector<std::string> fresh;
  for (const std::string& space : resolved.namespaces) {
    if (std::find(loop.loaded.begin(), loop.loaded.end(), space) == loop.loaded.end()) fresh.push_back(space);
  }
  std::string declared = fresh.empty() ? std::string() : catalogue.load(fresh, loop.shown);
  loop.loaded.insert(loop.loaded.end(), fresh.begin(), fresh.end());
  loop.shown.merge(catalogue.types_for(fresh));
  if (!resolved.unknown.empty()) {
    declared.append("\n// No such namespace: " + orvex_text::join(resolved.unknown, ", ") +
                    ". The index lists every one.\n");
  }
  std::string rendered = playbooks::render(found);
  if (!unmatched.empty()) {
    rendered.append("\nNo such playbook: " + orvex_text::join(unmatched, ", ") + ". The index lists every one.");
  }
  for (const playbooks::Playbook* playbook : found) {
    if (playbook->name == playbooks::kDiagnostics) task.diagnostics = true;
  }
  if (blank(declared) && blank(rendered)) declared = "// Already loaded.";
  std::string message = "<loaded>\n";
  if (!blank(declared)) message.append("```typescript\n" + declared + "\n```\n");
  message.append(rendered);
  message.append("\n</loaded>");
  return {std::move(message), std::move(fresh)};
}

// Sets the calibration factor from the provider's count of the request's tokens.
void calibrate(registry::Task& task, std::uint64_t estimate, std::optional<std::uint64_t> counted) {
  if (estimate == 0 || !counted || *counted == 0) return;
  const double quarters = std::round(4.0 * static_cast<double>(*counted) / static_cast<double>(estimate));
  const auto factor = static_cast<std::uint32_t>(std::clamp(quarters, 4.0, 12.0));
  task.window.with([&](task_window::WindowState& w) {
    w.factor_quarters = factor;
    w.used = *counted;
    w.used_measured = true;
  });
}

std::string ms_text(std::optional<std::uint64_t> ms) { return ms ? std::to_string(*ms) : std::string("-"); }

// What the loop keeps of a step for its step record.
registry::Step step_record(const Loop& loop, std::uint64_t started_ms, std::uint64_t replied_ms, std::string reply,
                           const Reply* got) {
  registry::Step step;
  step.started_ms = started_ms;
  step.replied_ms = replied_ms;
  step.request = loop.model.cells->last_request.get().value_or(orvex_json::Value());
  step.reply = std::move(reply);
  if (got != nullptr) {
    step.input_tokens = got->input_tokens.value_or(0);
    step.cached_input_tokens = got->cached_input_tokens;
    step.output_tokens = got->output_tokens;
  }
  return step;
}

// The one request for a report after a second overflow: the text of its reply, if one came
// within the limit and the task was not cancelled meanwhile.
Task<std::optional<rm::Generated>> generated(std::shared_ptr<rm::ModelProvider> provider,
                                             std::vector<rm::Message> messages) {
  std::string task_prompt;
  std::string system;
  std::vector<std::string> tools;
  rm::Generated got = co_await provider->generate(orvex_hash::Uuid::new_v4().bytes(), std::move(system),
                                                  std::move(task_prompt), std::move(messages), std::move(tools));
  co_return std::optional<rm::Generated>(std::move(got));
}

Task<std::optional<rm::Generated>> nothing_once_cancelled(std::shared_ptr<const registry::Task> task) {
  co_await cancelled(std::move(task));
  co_return std::optional<rm::Generated>();
}

Task<std::optional<std::string>> final_reply(std::shared_ptr<registry::Task> task, const Loop& loop) {
  loop.model.stream->reset();
  orvex_engine::Race<std::optional<rm::Generated>> race(task->clock());
  race.add(generated(loop.model.provider, task_window::final_request(*task)));
  race.add(nothing_once_cancelled(task));
  auto first = co_await race.next(task->clock().steady_now() + kFinalLimit);
  if (!first || !first->value || !first->value->has_value()) co_return std::nullopt;
  std::string text = loop.model.stream->text();
  if (text.empty() && (*first->value)->content) text = *(*first->value)->content;
  co_return text;
}

// After the second overflow: one request for the report from the pins and the ledger alone.
Task<report::Report> after_second_overflow(std::shared_ptr<registry::Task> task, const Loop& loop,
                                           std::uint64_t started_ms, std::string error, std::string notes) {
  ORVEX_LOG_WARN(kTarget, "lanes: task {} overflowed again at half its budget; asking for its report", task->id());
  std::optional<std::string> text = co_await final_reply(task, loop);
  const std::uint64_t now = registry::now_ms(task->clock());
  registry::Step record = step_record(loop, started_ms, now, text.value_or(std::string()), nullptr);
  record.note = std::move(notes);
  if (!record.note.empty()) record.note += "; ";
  record.note += kSecondOverflowNote;
  task->push_step(std::move(record));
  if (text) {
    const protocol::Reply parsed = protocol::parse(*text);
    if (std::optional<std::string_view> body = parsed.report()) {
      auto report = report::Report::parse(*body);
      if (report) co_return std::move(*report);
    }
  }
  co_return runtime_partial(*task, error);
}

// Whether the person's corrections have all been read. The corrections close when the task is
// settled, so one sent between this look and the settling is counted undelivered there.

// ---- preparing ----

// Prepares the task once, as the steps begin; a report when the task cannot start.
Task<std::optional<report::Report>> prepare(std::shared_ptr<core::LanesCore> env,
                                            std::shared_ptr<registry::Task> task, Loop& loop) {
  const declarations::Catalogue& catalogue = declarations::catalogue();
  const std::string request = task->request().value_or(task->text());
  loop.loaded = declarations::preload_for(request);
  for (const std::string& name : task->loaded.get()) {
    if (std::find(loop.loaded.begin(), loop.loaded.end(), name) == loop.loaded.end()) loop.loaded.push_back(name);
  }
  loop.shown = catalogue.types_for(loop.loaded);

  loop.turns = env->settings().get()->turn_limits.subagent();
  task->step_budget = loop.turns;
  const std::vector<std::string> others = prompt::others(core::registry_of(*env), task->id());
  prompt::Opening opening = prompt::subagent_opening(catalogue, loop.loaded, others, loop.turns);
  loop.system = opening.text;
  task->system.set(opening.text);
  task->budget_used = 0;

  if (task->window.get().limit == 0) {
    const std::uint64_t context = env->context_limit(orvex_settings::lanes::Lane(orvex_settings::lanes::Lane::Task));
    task->window.with([&](task_window::WindowState& w) {
      if (w.limit == 0) w = task_window::initial(context);
    });
  }

  // The dynamic context reads the task database and the packages: off the engine's threads.
  // The task's memory block when the core has a memory port; otherwise the chat's memory context.
  auto context = [env, task, system = loop.system] {
    std::optional<orvex_json::Value> memory;
    if (lanes::memory_port::MemoryPort* port = env->memory_port()) memory = task_memory::block(*port, *task);
    return orvex_chat::chat::prompt::dynamic_context_with_memory(*env, system, std::move(memory));
  };
  std::string head = co_await orvex_engine::blocking(std::move(context));
  head.append(live::block());

  if (!task->messages.get().empty()) {
    const std::vector<std::string> answers = task->take_answers();
    if (!answers.empty()) {
      std::string text = head;
      for (const std::string& answer : answers) text.append("<answer>" + answer + "</answer>");
      append(*task, rm::UserMessage{std::move(text)});
    }
  } else {
    const std::vector<const playbooks::Playbook*> named = playbooks::named_by(request);
    std::string rendered = playbooks::render(named);
    if (!rendered.empty()) rendered.push_back('\n');
    std::vector<std::string> playbook_names;
    for (const playbooks::Playbook* playbook : named) playbook_names.emplace_back(playbook->name);
    brief::Input input{.loaded = loop.loaded,
                       .playbooks = std::move(playbook_names),
                       .promoted = task->take_promoted(),
                       .turns = loop.turns,
                       .budget = task->window.get().limit};
    brief::Brief made = brief::Brief::build(*task, input);
    auto planning = [env, request] { return route::plan_for(*env, request); };
    route::Plan plan = co_await orvex_engine::blocking(std::move(planning));
    if (std::optional<std::string> rule = plan.rule()) made.rules.push_back(std::move(*rule));
    task->plan.set(std::move(plan));
    const std::string second = rendered + domain::entrypoint(env->workspace_root()) + opening.context;
    append(*task, rm::UserMessage{brief::first_message(head, second, made, *task)});
    task->brief.set(std::move(made));
  }

  task->loaded.set(loop.loaded);
  auto open_row = [env, task] { task_repository::open(*env, *task); };
  co_await orvex_engine::blocking(std::move(open_row));

  // The stream's clock is the task's own, kept alive by the task.
  std::shared_ptr<const orvex_clock::Clock> clock(task, &task->clock());
  orvex_engine::Engine* engine = orvex_engine::Engine::current();
  std::shared_ptr<step_stream::StepStream> stream = step_stream::StepStream::make(std::move(clock), *engine);
  std::expected<TaskModel, std::string> model = co_await prepare_model(env, std::move(stream));
  if (!model) {
    co_return loop_report(report::Status::failed, "could not prepare the model: " + env->redact(model.error()));
  }
  loop.model = std::move(*model);
  loop.model_name = loop.model.provider->model_id();
  task->set_model(loop.model_name);
  const std::vector<rm::Message> conversation = task->messages.get();
  if (std::optional<std::string> failure =
          task_window::too_large(loop.system, conversation, task->window.get().limit, loop.model_name)) {
    co_return loop_report(report::Status::failed, std::move(*failure));
  }
  co_return std::nullopt;
}

// ---- one step ----

Task<std::optional<report::Report>> step(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task,
                                         Loop& loop, std::uint64_t n) {
  task->budget_used = n;
  deliver_promoted(*task);
  deliver_corrections(*task);
  orvex_telemetry::trace::SpanGuard span = task_trace::step(task->id(), n);
  const orvex_clock::Clock& clock = task->clock();
  const std::uint64_t started_ms = registry::now_ms(clock);

  Outcome outcome;
  task_window::Planned planned;
  std::uint64_t asked_ms = started_ms;
  std::string notes;
  const auto add_note = [&notes](std::string_view text) {
    if (!notes.empty()) notes += "; ";
    notes += text;
  };
  for (;;) {
    planned = task_window::plan(*task, loop.system);
    if (planned.note) {
      ORVEX_LOG_INFO(kTarget, "lanes: task {} step {}: {}", task->id(), n, *planned.note);
      add_note(*planned.note);
    }
    if (!planned.fits) {
      ORVEX_LOG_WARN(kTarget, "lanes: task {} step {}: ~{} tokens, over its budget even compacted", task->id(), n,
                     planned.tokens);
    }
    asked_ms = registry::now_ms(clock);
    auto asking = ask(env, task, loop.model, loop.system, planned.messages);
    outcome = co_await std::move(asking);
    const auto* overflow = std::get_if<Overflow>(&outcome);
    if (overflow == nullptr) break;
    const std::optional<std::uint64_t> halved =
        task->window.with([](task_window::WindowState& w) -> std::optional<std::uint64_t> {
          if (w.overflowed) return std::nullopt;
          w.overflowed = true;
          w.limit /= 2;
          return w.limit;
        });
    if (!halved) {
      auto finishing = after_second_overflow(task, loop, started_ms, overflow->error, std::move(notes));
      report::Report last = co_await std::move(finishing);
      co_return std::optional<report::Report>(std::move(last));
    }
    ORVEX_LOG_WARN(kTarget, "lanes: task {} overflowed its model's context; compacting to half and asking again",
                   task->id());
    add_note(fmt::format("the provider refused the request as longer than the model's context window; the budget is "
                         "halved to {} tokens for good and the step asked again",
                         *halved));
  }
  if (auto* stop = std::get_if<Stop>(&outcome)) co_return std::optional<report::Report>(std::move(stop->report));
  Reply& reply = std::get<Reply>(outcome);
  const std::uint64_t replied_ms = registry::now_ms(clock);
  const std::uint64_t reply_ms = replied_ms > asked_ms ? replied_ms - asked_ms : 0;
  calibrate(*task, planned.tokens, reply.input_tokens);

  Read read = read_reply(*task, reply.text);
  if (read.nested_task) ORVEX_LOG_INFO(kTarget, "lanes: task {} tried to hand off a task; refused", task->id());
  append(*task, rm::AssistantMessage{read.turn, {}});
  if (read.nested_task) add_note("refused a nested <task>: a task cannot hand one off");
  registry::Step record = step_record(loop, started_ms, replied_ms, reply.text, &reply);
  record.note = std::move(notes);

  // A report without a run ends the step here, whatever else the reply asked for.
  if (read.report) {
    std::expected<report::Report, std::string> parsed = report::Report::parse(*read.report);
    if (!parsed) {
      append(*task, rm::UserMessage{parsed.error() + std::string(kReportAgain)});
    } else if (!task->close_corrections_unless_pending()) {
      ORVEX_LOG_INFO(kTarget, "lanes: task {} reported with a correction unread; carrying on", task->id());
    } else {
      ORVEX_LOG_INFO(kTarget, "lanes: task {} step {}: first text {} ms, reply {} ms, report", task->id(), n,
                     ms_text(reply.first_output_ms), reply_ms);
      declarations::remember(loop.loaded);
      task->push_step(std::move(record));
      co_return std::optional<report::Report>(std::move(*parsed));
    }
    task->push_step(std::move(record));
    co_return std::nullopt;
  }

  if (!read.loads.empty()) {
    auto [message, fresh] = load(*task, loop, read.loads);
    append(*task, rm::UserMessage{std::move(message)});
    record.loaded = std::move(fresh);
  }

  if (read.run) {
    std::uint64_t number = 0;
    std::string job_id;
    std::uint64_t run_started_ms = 0;
    orvex_json::Value result;
    if (reply.early) {
      number = reply.early->run;
      job_id = reply.early->job_id;
      run_started_ms = reply.early->started_ms;
      result = std::move(reply.early->result);
    } else {
      number = task->results.with([](const std::vector<orvex_json::Value>& r) { return r.size() + 1; });
      job_id = job_id_for(task->id(), number);
      run_started_ms = registry::now_ms(clock);
      auto running = run_one(env, task, *read.run, job_id);
      result = co_await std::move(running);
    }
    const std::uint64_t ran_ms = registry::now_ms(clock);
    const std::uint64_t run_ms = ran_ms > run_started_ms ? ran_ms - run_started_ms : 0;
    ORVEX_LOG_INFO(kTarget, "lanes: task {} step {}: first text {} ms, reply {} ms, run r{} {} ms", task->id(), n,
                   ms_text(reply.first_output_ms), reply_ms, number, run_ms);
    task->results.with([&](std::vector<orvex_json::Value>& r) { r.push_back(result); });
    append(*task, rm::UserMessage{prompt::result_message(number, result)});
    record.run = registry::StepRun{.label = "r" + std::to_string(number),
                                   .source = *read.run,
                                   .run_id = job_id,
                                   .started_ms = run_started_ms,
                                   .ms = run_ms};
    record.result = result;

    if (read.tentative) {
      const std::vector<orvex_json::Value> runs = task->results.get();
      std::optional<report::Report> accepted = accept_tentative(*read.tentative, runs);
      if (!accepted) {
        ORVEX_LOG_INFO(kTarget, "lanes: task {} wrote a report beside a run that did not bear it out; carrying on",
                       task->id());
      } else if (!task->close_corrections_unless_pending()) {
        ORVEX_LOG_INFO(kTarget, "lanes: task {} reported beside its last run with a correction unread; carrying on",
                       task->id());
      } else {
        append(*task, rm::UserMessage{"<report>" + *read.tentative + "</report>"});
        declarations::remember(loop.loaded);
        task->push_step(std::move(record));
        ORVEX_LOG_INFO(kTarget, "lanes: task {} reported beside its last run", task->id());
        co_return accepted;
      }
    }
  } else if (read.loads.empty()) {
    append(*task, rm::UserMessage{std::string(kNudge)});
  }

  if (read.nested_task) note(*task, kRefusal);
  task->push_step(std::move(record));
  const std::uint64_t left = loop.turns > n ? loop.turns - n : 0;
  if (left >= 1 && left <= 4) {
    note(*task, fmt::format("<budget>{} of {} turns left. Finish with what you have, or report `partial` with what "
                            "remains in `notDone` — a task that runs out of turns is reported failed.</budget>",
                            left, loop.turns));
  }
  task->loaded.set(loop.loaded);
  auto save_row = [env, task] { task_repository::save(*env, *task); };
  co_await orvex_engine::blocking(std::move(save_row));
  co_return std::nullopt;
}

Task<report::Report> slot_then_steps(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task) {
  const bool held = co_await take_slot(env, task);
  if (!held) co_return loop_report(report::Status::cancelled, "cancelled before it started");
  task->set_state(registry::State::running());
  co_return co_await steps(env, task);
}

Task<void> work(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task,
                std::optional<orvex_telemetry::trace::TraceCtx> ctx) {
  auto carried = task_trace::traced(task, carry_out(env, task));
  auto scoped = orvex_telemetry::trace::scope(std::move(ctx), std::move(carried));
  report::Report report = co_await std::move(scoped);
  auto settling = [env, task, report = std::move(report)] { return settle(*env, *task, report); };
  const bool tell = co_await orvex_engine::blocking(std::move(settling));
  if (tell) relay(env, task);
}

// The task agent inside the crash boundary: a panic below ends the task failed (its jobs and
// cards were withdrawn on the way out) and leaves the process running.
Task<void> contained_work(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task,
                          std::optional<orvex_telemetry::trace::TraceCtx> ctx) {
  auto inner = work(std::move(env), task, std::move(ctx));
  orvex_crash_reports::boundary::ContainFuture<void> contained("the task agent " + task->id(), std::move(inner));
  auto ended = co_await std::move(contained);
  if (ended) co_return;
  ORVEX_LOG_ERROR(kTarget, "lanes: task {} stopped: {}", task->id(), ended.error().sentence());
  if (!task->state().is_finished()) task->set_state(registry::State::finished(report::Status::failed));
}

}  // namespace

void set_relay(Relay relay) { installed_relay().set(std::move(relay)); }

void relay(const std::shared_ptr<core::LanesCore>& env, std::shared_ptr<registry::Task> task) {
  const Relay installed = installed_relay().get();
  if (!installed) {
    ORVEX_LOG_DEBUG(kTarget, "lanes: task {} settled with nobody to relay it to", task->id());
    return;
  }
  installed(env, std::move(task));
}

void start(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task) {
  std::optional<orvex_telemetry::trace::TraceCtx> ctx = task_trace::handed_off(task->id());
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    ORVEX_LOG_WARN(kTarget, "lanes: task {} cannot start: no engine is running", task->id());
    return;
  }
  orvex_engine::spawn(*engine, contained_work(std::move(env), std::move(task), std::move(ctx)));  // nothing awaits it
}

Task<bool> take_slot(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task) {
  if (task->holds_slot()) co_return true;
  std::shared_ptr<scheduler::Slots> pool = task->slot_pool();
  if (!pool) {
    task->set_slot_pool(core::registry_of(*env).slots());
    pool = task->slot_pool();
  }
  pool->set_limit(env->settings().get()->tasks.max_concurrent());
  task_trace::run_mark("queue.start");
  orvex_engine::Race<std::optional<scheduler::Slot>> race(task->clock());
  race.add(acquire(pool));
  race.add(no_slot_once_cancelled(task));
  auto first = co_await race.next(std::nullopt);
  task_trace::run_mark("queue.done");
  if (!first || !first->value || task->cancel_requested()) co_return false;  // a slot got goes back here
  task->keep_slot(std::move(*first->value));
  co_return true;
}

Task<report::Report> steps(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task) {
  Loop loop;
  std::optional<report::Report> failed = co_await prepare(env, task, loop);
  if (failed) co_return std::move(*failed);
  for (std::uint64_t i = 0;; ++i) {
    if (i >= loop.turns) {
      declarations::remember(loop.loaded);
      co_return loop_report(report::Status::failed,
                            fmt::format("ran out of turns ({}) before finishing: the task was too broad for one "
                                        "hand-off. Split what is left into smaller tasks rather than sending it again",
                                        loop.turns));
    }
    if (task->cancel_requested()) co_return loop_report(report::Status::cancelled, "cancelled");
    if (!task->holds_slot()) {
      const bool again = co_await resume(env, task);  // queued, then running once a slot comes
      if (!again) co_return loop_report(report::Status::cancelled, "cancelled");
    }
    std::optional<report::Report> ended = co_await step(env, task, loop, i + 1);
    if (ended) co_return std::move(*ended);
  }
}

Task<report::Report> carry_out(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task) {
  std::optional<report::Report> report;
  try {
    report = co_await slot_then_steps(env, task);
  } catch (...) {
    // Nothing of the task's runs may outlive it: its jobs and question cards go with it.
    task->give_back_slot();
    env->cancel_job(prefix_of(*task));
    throw;
  }
  task->give_back_slot();
  if (task->cancel_requested()) env->cancel_job(prefix_of(*task));
  co_return std::move(*report);
}

}  // namespace orvex_chat_lanes::lanes::subagent
