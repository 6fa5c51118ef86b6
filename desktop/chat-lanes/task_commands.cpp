#include "desktop/chat-lanes/task_commands.h"

#include <array>
#include <string>
#include <utility>

#include "desktop/chat-lanes/scheduler.h"
#include "desktop/chat-lanes/task_repository.h"
#include "desktop/chat-lanes/views.h"
#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes {
namespace {

namespace code = orvex_wm_types::error::code;
namespace events = orvex_desktop_model::events;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
// "chat.task" and "chat.cancelTask" read the same {id, light}.
using TaskArgs = orvex_wm_types::args::chat::CancelTaskArgs;
using orvex_wm_types::args::chat::SteerTaskArgs;

constexpr std::string_view kTarget = "orvex_chat_lanes::lanes";

Result<Value> task_command(core::LanesCore& env, Value args) {
  auto decoded = orvex_wm_types::error::parse<TaskArgs>(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return decoded->light ? task_light(env, decoded->id) : task(decoded->id);
}

Result<Value> limits_command(core::LanesCore& env, Value) {
  return scheduler::describe(env.settings().get()->tasks.max_concurrent());
}

Result<Value> set_limits_command(core::LanesCore& env, Value args) {
  registry::Registry& tasks = registry::registry();
  return scheduler::set_in(env.settings(), *tasks.slots(), args);
}

Result<Value> cancel_command(core::LanesCore&, Value args) {
  auto decoded = orvex_wm_types::error::parse<TaskArgs>(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return cancel_task(decoded->id);
}

Result<Value> steer_command(core::LanesCore&, Value args) { return steer_task(std::move(args)); }

// One task command: its name, the refusal every caller but the person gets (none when anyone may
// call it), and its body.
struct Command {
  std::string_view name;
  std::string_view person_only;
  Result<Value> (*run)(core::LanesCore& env, Value args);
};

constexpr auto kCommands = std::to_array<Command>({
    {"chat.task", {}, &task_command},
    {"chat.taskLimits", {}, &limits_command},
    {"chat.setTaskLimits", "chat.setTaskLimits is the person's, from Settings", &set_limits_command},
    {"chat.cancelTask", "chat.cancelTask is the person's button in the task inspector", &cancel_command},
    {"chat.steerTask",
     "chat.steerTask is the person's, from the task's details; the assistant corrects a task with <task id>",
     &steer_command},
});

}  // namespace

Result<Value> command(core::LanesCore& env, bool caller_is_person, std::string_view name, Value args) {
  const Command* found = &kCommands.front();  // any other name is "chat.task"
  for (const Command& row : kCommands) {
    if (row.name == name) found = &row;
  }
  if (!found->person_only.empty() && !caller_is_person) {
    return std::unexpected(ApiError(code::forbidden, std::string(found->person_only)));
  }
  return found->run(env, std::move(args));
}

Value tasks() { return tasks_of(registry::registry()); }

Value tasks_of(const registry::Registry& registry) {
  Value answer = scheduler::counts(registry);
  orvex_json::Array summaries;
  for (const auto& held : registry.all()) summaries.push_back(registry::summary(*held));
  answer.as_object().push_back("tasks", Value(std::move(summaries)));
  return answer;
}

Result<Value> task(std::string_view id) {
  if (auto held = registry::registry().get(id)) return registry::trace(*held);
  return std::unexpected(ApiError(code::not_found, "no task " + std::string(id) + " is held"));
}

Result<Value> task_light(core::LanesCore& env, std::string_view id) {
  if (auto held = registry::registry().get(id)) return registry::light_trace(*held, false);
  if (auto stored = task_repository::load_finished(env, id)) return registry::light_trace(*stored, true);
  return std::unexpected(ApiError(code::not_found, "no task " + std::string(id) + " is held or stored"));
}

Value cancel_task(std::string_view id) {
  const bool cancelled = registry::registry().cancel(id);
  ORVEX_LOG_INFO(kTarget, "lanes: cancel {} from the console: {}", id, cancelled ? "cancelled" : "nothing to cancel");
  return orvex_json::Object{{"cancelled", cancelled}};
}

Result<Value> steer_task(Value args) {
  auto decoded = orvex_wm_types::error::parse<SteerTaskArgs>(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (orvex_text::trim(decoded->text).empty()) {
    return std::unexpected(ApiError(code::invalid_args, "a correction needs words"));
  }
  auto steered = registry::registry().steer(decoded->id, decoded->text);
  if (!steered) return std::unexpected(steered.error().error(orvex_text::trim(decoded->id)));
  const std::shared_ptr<registry::Task>& held = *steered;
  return orvex_json::Object{{"task", held->id()}, {"queued", true}, {"corrections", registry::corrections_json(*held)}};
}

void watch(std::shared_ptr<orvex_host::events::EventBus> bus, std::function<void(std::string_view id)> ended) {
  registry::Registry& tasks = registry::registry();
  tasks.listen([bus, ended = std::move(ended)](std::string_view id, const registry::State& state) {
    bus->emit(events::TaskStatus{.task_id = std::string(id), .status = std::string(state.name())});
    if (ended && state.is_finished() && !state.is_blocked()) ended(id);
  });
  tasks.listen_steps([bus](std::string_view id) { bus->emit(events::TaskStep{.task_id = std::string(id)}); });
}

bool is_task_run(std::string_view run_id) { return run_id.size() > 4 && run_id.starts_with("task-"); }

}  // namespace orvex_chat_lanes::lanes
