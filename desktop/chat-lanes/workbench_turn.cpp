#include "desktop/chat-lanes/workbench_turn.h"

#include <utility>

#include <fmt/format.h>

#include "desktop/chat-lanes/budget_notes.h"
#include "desktop/chat-lanes/fast.h"
#include "desktop/chat-lanes/fast_turn.h"
#include "desktop/chat-lanes/quick.h"
#include "desktop/chat-lanes/report.h"
#include "desktop/chat-lanes/subagent_loop.h"
#include "desktop/chat-lanes/subagent_run.h"
#include "desktop/chat/interrupt.h"
#include "desktop/telemetry/latency.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"

namespace orvex_chat_lanes::lanes::fast {
namespace {

constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::fast";

namespace provenance = orvex_desktop_permissions::provenance;

// Starts the workbench turn on the engine of the calling task, else the process's; nobody awaits
// it. Without an engine to run on, the news stays in its task and is logged.
void spawn_turn(std::string text, provenance::Origin origin, std::shared_ptr<core::LanesCore> core,
                std::string task_id) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    ORVEX_LOG_WARN(kTarget, "lanes: could not report task {}: no engine to run the turn on", task_id);
    return;
  }
  orvex_engine::spawn(*engine, workbench_turn(std::move(text), std::move(origin), std::move(core), std::move(task_id)));
}

}  // namespace

orvex_engine::Task<void> workbench_turn(std::string text, provenance::Origin origin,
                                        std::shared_ptr<core::LanesCore> core, std::string task_id) {
  // 1. Quiet: the person has not spoken for 1200 ms and no turn runs, or 60 s have passed.
  const orvex_clock::Clock& clock = core::registry_of(*core).clock();
  const orvex_clock::SteadyTime since = clock.steady_now();
  for (;;) {
    const std::optional<std::uint64_t> silent = core->voice_silent_ms();
    const bool speaking = silent && *silent < static_cast<std::uint64_t>(kQuietAfterSpeech.count());
    if (!(speaking || core->interrupt().is_running()) || clock.steady_now() - since >= kQuietWaitLimit) break;
    co_await orvex_engine::sleep_until(clock, clock.steady_now() + kQuietPoll);
  }

  // 2–4. The timeline, no recalled memory, the task's origin one follow-up further.
  const bool voice = core->voice_silent_ms().has_value();
  std::shared_ptr<orvex_telemetry::latency::Timeline> timeline = orvex_telemetry::latency::Timeline::start(voice);
  timeline->fact("lane", orvex_json::Value("fast"));
  timeline->fact("taskId", orvex_json::Value(task_id));
  provenance::Origin followed = std::move(origin).hop(provenance::HopKind::FollowUp, task_id);

  // 5–6. The turn, inside the timeline's trace.
  auto answering = turn(std::move(followed), core, std::move(text), timeline, recall::Recalled{}, voice, 0,
                        static_cast<std::uint8_t>(Kind::workbench));
  auto scoped = orvex_telemetry::trace::scope(timeline->trace_ctx(), std::move(answering));
  const orvex_chat::chat::TurnResult answered = co_await std::move(scoped);
  if (!answered) {
    ORVEX_LOG_WARN(kTarget, "lanes: could not report task {}: {}", task_id, answered.error().message);
  }
  // 7. The timeline, whatever the result.
  core->latency().record(std::move(timeline));
}

void relay_report(const std::shared_ptr<core::LanesCore>& core, std::shared_ptr<registry::Task> task) {
  const std::optional<report::CheckedReport> checked = task->report();
  if (!checked) return;
  std::string text = budget::with_report_note(report::render(task->id(), *checked), task->budget_used.load(),
                                              task->step_budget.load());
  spawn_turn(std::move(text), task->origin(), core, task->id());
}

void tell(const std::shared_ptr<core::LanesCore>& core, const registry::Task& task, std::string_view text) {
  std::string message = fmt::format("<task-update id=\"{0}\">Task {0} {1}</task-update>", task.id(), text);
  spawn_turn(std::move(message), task.origin(), core, task.id());
}

void install_relays() {
  subagent::set_relay([](const std::shared_ptr<core::LanesCore>& core, std::shared_ptr<registry::Task> task) {
    relay_report(core, std::move(task));
  });
  subagent::set_tell([](const std::shared_ptr<core::LanesCore>& core, const registry::Task& task,
                        std::string_view line) { tell(core, task, line); });
  quick::set_workbench_turn(
      [](std::string text, provenance::Origin origin, std::shared_ptr<core::LanesCore> core, std::string task_id) {
        return workbench_turn(std::move(text), std::move(origin), std::move(core), std::move(task_id));
      });
}

}  // namespace orvex_chat_lanes::lanes::fast
