#include "desktop/chat-lanes/subagent_model.h"

#include <any>
#include <utility>

#include <fmt/format.h>

#include "desktop/chat-lanes/model_failure.h"
#include "desktop/chat-lanes/subagent_run.h"
#include "desktop/chat-lanes/subagent_wait.h"
#include "desktop/chat-lanes/task_trace.h"
#include "desktop/shared/protocol/protocol.h"
#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_attempts.h"
#include "libs/agent/provider/orvexcode-provider/error.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/log/log.h"

namespace orvex_chat_lanes::lanes::subagent {
namespace {

namespace rm = rurodi_model::model;
using model_failure::Kind;
using orvex_engine::Race;
using orvex_engine::Task;

// What ends a wait of the call: a watcher (the task's cancellation, the stream's first run block
// closing, the stream's stop), the generation, or the early script.
enum class Woke : std::uint8_t { cancelled, run_closed, stopped };
struct ScriptDone {
  orvex_json::Value record;
};
using Event = std::variant<Woke, rm::Generated, ScriptDone>;

// An attempt that failed: its redacted error text, and whether the provider's error itself said
// the request overflowed the model's window.
struct Failed {
  std::string error;
  bool overflow = false;
};
using Attempted = std::variant<Outcome, Failed>;

Task<Event> when_cancelled(std::shared_ptr<const registry::Task> task) {
  co_await cancelled(std::move(task));
  co_return Event(Woke::cancelled);
}

Task<Event> when_run_closed(std::shared_ptr<step_stream::StepStream> stream, std::uint64_t generation) {
  co_await stream->run_closed(generation);
  co_return Event(Woke::run_closed);
}

Task<Event> when_stopped(std::shared_ptr<step_stream::StepStream> stream, std::uint64_t generation) {
  co_await stream->stopped(generation);
  co_return Event(Woke::stopped);
}

Task<Event> generation(std::shared_ptr<rm::ModelProvider> provider, rm::CallValue call, std::string system_prompt,
                       std::vector<rm::Message> messages) {
  std::string task_prompt;
  std::vector<std::string> tools;
  rm::Generated got =
      co_await provider->generate(call, std::move(system_prompt), std::move(task_prompt), std::move(messages),
                                  std::move(tools));
  co_return Event(std::move(got));
}

Task<Event> script(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task, std::string code,
                   std::string job_id) {
  orvex_json::Value record = co_await run_one(std::move(env), std::move(task), std::move(code), std::move(job_id));
  co_return Event(ScriptDone{std::move(record)});
}

// Whether the provider's error is one that reports a context overflow.
bool reports_overflow(const rm::Error& error) {
  if (const auto* shown = std::any_cast<orvexcode_provider::error::ShownError>(&error.source)) {
    return orvexcode_provider::error::ProviderError::is_context_overflow(shown->error);
  }
  if (const auto* raw = std::any_cast<orvexcode_provider::error::ProviderError>(&error.source)) {
    return orvexcode_provider::error::ProviderError::is_context_overflow(*raw);
  }
  return false;
}

Stop loop_stop(report::Status status, std::string text) {
  return Stop{report::Report::from_runtime_with(status, {}, std::move(text))};
}

// The end of a generation: the call no longer runs.
void generation_ended(registry::Task& task) {
  task.model_call_since_ms.set(std::nullopt);
  task_trace::turn_mark("task.model.done");
}

Reply reply_of(const step_stream::StepStream& stream, const std::optional<rm::ModelResponse>& response) {
  Reply reply;
  reply.text = stream.text();
  reply.first_output_ms = stream.first_output();
  if (response) {
    // A provider that gave its text without streaming it still gives the whole reply.
    if (reply.text.empty() && response->content) reply.text = *response->content;
    if (response->input_tokens != 0) reply.input_tokens = response->input_tokens;
    reply.cached_input_tokens = response->cached_input_tokens;
    reply.output_tokens = response->output_tokens;
  }
  return reply;
}

bool transient(Kind kind) {
  return kind == Kind::CutOff || kind == Kind::Unreachable || kind == Kind::RateLimited || kind == Kind::Overloaded;
}

// The early run: the script of the reply's first `<run>` runs while the rest of the generation
// streams on; both are awaited. The rest of the generation ends early when the task is cancelled
// or the step stream decides the rest is not worth waiting for; an error in it is dropped.
Task<Outcome> run_early(const std::shared_ptr<core::LanesCore>& env, const std::shared_ptr<registry::Task>& task,
                        const TaskModel& model, std::uint64_t step, Race<Event>& race, std::size_t generation_index,
                        std::string code) {
  const std::uint64_t run = task->results.with([](const std::vector<orvex_json::Value>& r) { return r.size() + 1; });
  EarlyRun early;
  early.run = run;
  early.job_id = job_id_for(task->id(), run);
  early.started_ms = registry::now_ms(task->clock());
  race.add(script(env, task, std::move(code), early.job_id));
  race.add(when_stopped(model.stream, step));

  bool generating = true;
  std::optional<rm::ModelResponse> response;
  std::optional<orvex_json::Value> record;
  while (generating || !record) {
    auto next = co_await race.next(std::nullopt);
    if (!next) break;  // nothing left to wait for
    if (auto* woke = std::get_if<Woke>(&next->value)) {
      if (generating && (*woke == Woke::cancelled || *woke == Woke::stopped)) {
        race.cancel(generation_index);
        generating = false;
        generation_ended(*task);
      }
    } else if (auto* got = std::get_if<rm::Generated>(&next->value)) {
      generating = false;
      generation_ended(*task);
      if (got->has_value()) response = std::move(**got);
    } else {
      record = std::move(std::get<ScriptDone>(next->value).record);
    }
  }
  Reply reply = reply_of(*model.stream, response);
  early.result = record ? std::move(*record) : orvex_json::Value();
  reply.early = std::move(early);
  co_return Outcome(std::move(reply));
}

// One attempt: the request sent, and the first of the task's cancellation, the first run block
// closing, the end of the generation and the attempt's time limit.
Task<Attempted> attempt(const std::shared_ptr<core::LanesCore>& env, const std::shared_ptr<registry::Task>& task,
                        const TaskModel& model, const std::string& system_prompt,
                        const std::vector<rm::Message>& messages) {
  const orvex_clock::Clock& clock = task->clock();
  task->model_call_since_ms.set(registry::now_ms(clock));
  const std::uint64_t step = model.stream->reset();
  orvex_telemetry::trace::SpanGuard span = task_trace::model(model.provider->model_id());
  const orvex_clock::SteadyTime deadline = clock.steady_now() + kAttemptLimit;

  Race<Event> race(clock);
  const std::size_t generation_index = race.add(generation(model.provider, invocation(), system_prompt, messages));
  race.add(when_cancelled(task));
  race.add(when_run_closed(model.stream, step));

  std::string error;
  bool overflow = false;
  for (;;) {
    auto next = co_await race.next(deadline);
    if (!next) {
      error = fmt::format("Reply cut off: the reply was cut off after {} ms: the step took too long",
                          kAttemptLimit.count());
      break;
    }
    if (auto* woke = std::get_if<Woke>(&next->value)) {
      if (*woke == Woke::cancelled) {
        task->model_call_since_ms.set(std::nullopt);
        co_return Attempted(Outcome(loop_stop(report::Status::cancelled, "cancelled")));
      }
      std::optional<std::string> code = first_run(model.stream->text());
      // A closing tag the reader does not take for a run block: wait for the end as usual.
      if (!code) continue;
      Outcome early = co_await run_early(env, task, model, step, race, generation_index, std::move(*code));
      co_return Attempted(std::move(early));
    }
    auto& got = std::get<rm::Generated>(next->value);
    if (got.has_value()) {
      generation_ended(*task);
      co_return Attempted(Outcome(reply_of(*model.stream, std::move(*got))));
    }
    error = got.error().to_string();
    overflow = reports_overflow(got.error());
    break;
  }

  task->model_call_since_ms.set(std::nullopt);
  std::string redacted = env->redact(error);
  task_trace::failed(span, redacted, overflow, Kind::of(redacted).byte());
  co_return Attempted(Failed{std::move(redacted), overflow});
}

// The pause before attempt `next`; false when the task was cancelled during it.
Task<bool> pause(const std::shared_ptr<registry::Task>& task, std::uint32_t next) {
  const orvex_clock::Clock& clock = task->clock();
  Race<Event> race(clock);
  race.add(when_cancelled(task));
  const auto until = clock.steady_now() + std::chrono::seconds(2) * (next - 1);
  auto woke = co_await race.next(until);
  co_return !woke.has_value();
}

}  // namespace

rm::CallValue invocation() {
  const auto id = orvex_hash::Uuid::parse(orvex_telemetry::trace::invocation_id());
  return id ? id->bytes() : orvex_hash::Uuid::new_v4().bytes();
}

orvex_provider::orvexcode::RequestObserver model_observer(std::shared_ptr<ModelCells> cells) {
  return std::make_shared<const std::function<void(std::string_view, const orvex_json::Value&)>>(
      [cells = std::move(cells)](std::string_view kind, const orvex_json::Value& record) {
        orvex_telemetry::trace::attempts::observe(kind, record);
        if (kind != "request" || !record.is_object()) return;
        orvex_json::Value kept = record;
        kept.as_object().erase("system");
        cells->last_request.set(std::move(kept));
      });
}

core::ModelRequest model_request(std::shared_ptr<step_stream::StepStream> stream, std::shared_ptr<ModelCells> cells) {
  orvex_provider::model_runtime::StreamSink sink;
  sink.callback = std::make_shared<const std::function<void(std::string_view)>>(
      [stream = std::move(stream)](std::string_view chunk) { stream->push(chunk); });
  return core::ModelRequest{.lane = orvex_settings::lanes::Lane::Task,
                            .attachments = {},
                            .sink = std::move(sink),
                            .observer = model_observer(std::move(cells))};
}

orvex_engine::Task<std::expected<TaskModel, std::string>> prepare_model(
    std::shared_ptr<core::LanesCore> env, std::shared_ptr<step_stream::StepStream> stream) {
  auto cells = std::make_shared<ModelCells>();
  core::ModelRequest request = model_request(stream, cells);
  auto ask_env = [env, request = std::move(request)]() mutable { return env->model(std::move(request)); };
  auto made = co_await orvex_engine::blocking(std::move(ask_env));
  if (!made) co_return std::unexpected(made.error().message);
  co_return TaskModel{.provider = std::move(*made), .stream = std::move(stream), .cells = std::move(cells)};
}

orvex_engine::Task<Outcome> ask(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task,
                                TaskModel model, std::string system_prompt, std::vector<rm::Message> messages) {
  for (std::uint32_t counter = 1;; ++counter) {
    Attempted got = co_await attempt(env, task, model, system_prompt, messages);
    if (auto* done = std::get_if<Outcome>(&got)) co_return std::move(*done);
    Failed& failed = std::get<Failed>(got);
    const Kind kind = Kind::of(failed.error);
    if (failed.overflow || kind == Kind::ContextOverflow) co_return Outcome(Overflow{std::move(failed.error)});
    if (transient(kind) && counter < kAttempts) {
      ORVEX_LOG_WARN(kModelLogTarget, "task model call failed ({}), attempt {}: {}", kind.name(), counter + 1,
                     failed.error);
      const bool go_on = co_await pause(task, counter + 1);
      if (!go_on) co_return Outcome(loop_stop(report::Status::cancelled, "cancelled"));
      continue;
    }
    co_return Outcome(loop_stop(report::Status::failed, model_failure::describe_as(kind, failed.error, counter)));
  }
}

std::optional<std::string> first_run(std::string_view reply) {
  const orvex_desktop_protocol::protocol::Reply parsed = orvex_desktop_protocol::protocol::parse(reply);
  for (const auto& element : parsed.elements) {
    if (const auto* run = std::get_if<orvex_desktop_protocol::protocol::Run>(&element)) return run->code;
  }
  return std::nullopt;
}

}  // namespace orvex_chat_lanes::lanes::subagent
