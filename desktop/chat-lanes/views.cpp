#include "desktop/chat-lanes/views.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/chat-lanes/inspect.h"
#include "desktop/chat-lanes/rows.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/utf8_cut.h"

namespace orvex_chat_lanes::lanes::registry {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::size_t kBriefLineChars = 100;

template <class T>
Value or_null(const std::optional<T>& value) {
  return value ? Value(*value) : Value();
}

// The repository uid in its hyphenated lower-case form.
Value uid_of(const Task& task) {
  const std::optional<std::string> uid = task.durable.with([](const Durable& d) { return d.uid; });
  if (!uid) return Value();
  auto parsed = orvex_hash::Uuid::parse(*uid);
  return parsed ? Value(parsed->to_string()) : Value(*uid);
}

Value report_digest(const Task& task) {
  const std::optional<report::CheckedReport> filed = task.report();
  if (!filed) return Value();
  std::string digest = report::digest(*filed);
  return digest.empty() ? Value() : Value(std::move(digest));
}

Value rendered_report(const Task& task) {
  const std::optional<report::CheckedReport> filed = task.report();
  return filed ? Value(report::render(task.id(), *filed)) : Value();
}

// The context budget of the task, or null before its first step set one.
Value context_of(const Task& task) {
  const task_window::WindowState window = task.window.get();
  if (window.limit == 0) return Value();
  Object out{{"budget", window.limit}, {"compactAt", 0.8}, {"compactions", window.compactions}};
  if (window.used != 0) {
    out.push_back("used", window.used);
    out.push_back("usedMeasured", window.used_measured);
  } else {
    // Before the window recorded a request, the latest step that counted its input stands in.
    const std::uint64_t input = task.step_list().with([](const std::vector<Step>& steps) {
      for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if (it->input_tokens != 0) return it->input_tokens;
      }
      return std::uint64_t{0};
    });
    if (input != 0) {
      out.push_back("used", input);
      out.push_back("usedMeasured", true);
    }
  }
  if (window.context != 0) out.push_back("window", window.context);
  return Value(std::move(out));
}

Value in_flight(const Task& task, const State& state) {
  if (state.is_finished()) return Value();
  const std::optional<std::uint64_t> model_call = task.model_call_since_ms.get();
  const std::optional<RunInFlight> run = task.run_in_flight();
  if (!model_call && !run) return Value();
  Value run_json;
  if (run) run_json = Object{{"source", run->source}, {"runId", run->run_id}, {"startedMs", run->started_ms}};
  return Value(Object{{"sinceMs", model_call ? *model_call : run->started_ms}, {"run", std::move(run_json)}});
}

// The routing outcome, read with the plan held and then the steps, in the record's lock order.
Value route_of(const Task& task) {
  return task.plan.with([&](const std::optional<route::Plan>& plan) {
    if (!plan) return Value();
    return task.step_list().with([&](const std::vector<Step>& steps) { return route::outcome(*plan, steps); });
  });
}

}  // namespace

std::optional<Value> waiting(const State& state) {
  if (const auto* person = std::get_if<State::WaitingPerson>(&state.value)) {
    return Value(Object{{"on", "person"}, {"what", person->what}});
  }
  if (const auto* timer = std::get_if<State::WaitingTimer>(&state.value)) {
    return Value(Object{{"on", "timer"}, {"untilMs", timer->until_ms}});
  }
  if (const auto* agent = std::get_if<State::WaitingAgent>(&state.value)) {
    return Value(Object{{"on", "agent"}, {"agent", agent->agent}});
  }
  return std::nullopt;
}

std::string title(const Task& task) {
  const std::optional<std::string> given = task.given_title();
  return rows::title(given ? std::optional<std::string_view>(*given) : std::nullopt, task.text());
}

Value corrections_json(const Task& task) {
  const Corrections c = task.corrections();
  return Value(Object{{"pending", static_cast<std::uint64_t>(c.pending.size())},
                      {"delivered", c.delivered},
                      {"undelivered", c.undelivered}});
}

std::optional<std::string> now(const Task& task) {
  const State state = task.state();
  std::optional<std::string> wait;
  if (std::holds_alternative<State::Queued>(state.value)) {
    std::shared_ptr<scheduler::Slots> pool = task.slot_pool();
    const scheduler::Slots& slots = pool ? *pool : *registry().slots();
    wait = fmt::format("{} of {} running", slots.in_use(), slots.limit());
  } else if (const auto* person = std::get_if<State::WaitingPerson>(&state.value)) {
    wait = person->what;
  } else if (const auto* timer = std::get_if<State::WaitingTimer>(&state.value)) {
    wait = rows::seconds_left(timer->until_ms, now_ms(task.clock()));
  } else if (const auto* agent = std::get_if<State::WaitingAgent>(&state.value)) {
    wait = agent->agent;
  }

  const std::optional<RunInFlight> run = task.run_in_flight();

  // A note set before the last step began belongs to an earlier step.
  std::optional<std::string> progress = task.progress();
  if (progress) {
    const std::optional<std::uint64_t> set_at = task.progress_ms();
    const std::optional<std::uint64_t> last_step = task.step_list().with(
        [](const std::vector<Step>& steps) -> std::optional<std::uint64_t> {
          if (steps.empty()) return std::nullopt;
          return steps.back().started_ms;
        });
    if (last_step && (!set_at || *set_at < *last_step)) progress.reset();
  }

  return rows::now(state.kind(), run ? std::optional<std::string_view>(run->source) : std::nullopt,
                   progress ? std::optional<std::string_view>(*progress) : std::nullopt,
                   wait ? std::optional<std::string_view>(*wait) : std::nullopt);
}

std::string brief_line(const Task& task) { return rows::clipped_line(task.text(), kBriefLineChars); }

Value summary(const Task& task) {
  const State state = task.state();
  Object out;
  out.reserve(21);
  out.push_back("id", task.id());
  out.push_back("title", title(task));
  out.push_back("now", or_null(now(task)));
  out.push_back("state", state.name());
  out.push_back("waiting", waiting(state).value_or(Value()));
  out.push_back("stateSinceMs", task.state_since_ms());
  out.push_back("holdsSlot", task.holds_slot());
  out.push_back("progress", or_null(task.progress()));
  out.push_back("createdMs", task.created_ms());
  out.push_back("finishedMs", or_null(task.finished_ms()));
  out.push_back("modelCallSinceMs", or_null(task.model_call_since_ms.get()));
  out.push_back("steps", task.step_list().with([](const std::vector<Step>& s) { return std::uint64_t{s.size()}; }));
  out.push_back("runs", task.results.with([](const std::vector<Value>& r) { return std::uint64_t{r.size()}; }));
  out.push_back("stepBudget", task.step_budget.load());
  out.push_back("budgetUsed", task.budget_used.load());
  out.push_back("spoken", task.spoken());
  out.push_back("report", report_digest(task));
  out.push_back("origin", orvex_json::to_value(task.origin().summary()));
  out.push_back("uid", uid_of(task));
  out.push_back("restored", task.is_restored());
  out.push_back("corrections", corrections_json(task));
  return Value(std::move(out));
}

Value trace(const Task& task) {
  Array steps;
  for (const Step& step : task.steps()) steps.push_back(inspect::full_step(step));
  return Value(Object{{"task", summary(task)},
                      {"text", task.text()},
                      {"system", task.system.get()},
                      {"steps", std::move(steps)},
                      {"report", rendered_report(task)}});
}

Value light_trace(const Task& task, bool stored) {
  const State state = task.state();
  Value head = summary(task);
  Object& head_members = head.as_object();
  head_members.push_back("model", or_null(task.model()));
  head_members.push_back("context", context_of(task));
  head_members.push_back("prep", task.marks.get().to_json().value_or(Value()));

  const std::vector<Step> steps = task.steps();
  Array light;
  light.reserve(steps.size());
  for (const Step& step : steps) light.push_back(inspect::light_step(step));

  const std::optional<report::CheckedReport> filed = task.report();
  return Value(Object{{"task", std::move(head)},
                      {"brief", task.text()},
                      {"steps", std::move(light)},
                      {"inFlight", in_flight(task, state)},
                      {"report", filed ? Value(report::render(task.id(), *filed)) : Value()},
                      {"reportClaims", filed ? inspect::report_claims(*filed, steps) : Value()},
                      {"restored", stored || task.is_restored()},
                      {"route", route_of(task)}});
}

}  // namespace orvex_chat_lanes::lanes::registry
