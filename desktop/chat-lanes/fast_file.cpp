#include "desktop/chat-lanes/fast_file.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "desktop/chat-lanes/budget_notes.h"
#include "desktop/chat-lanes/fast.h"
#include "desktop/chat-lanes/promote.h"
#include "desktop/chat-lanes/quick.h"
#include "desktop/chat-lanes/rows.h"
#include "desktop/chat-lanes/subagent_loop.h"
#include "desktop/chat-lanes/views.h"
#include "desktop/chat/carry_on.h"
#include "desktop/chat/personas.h"
#include "desktop/chat/usage.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::fast {
namespace {

namespace protocol = orvex_desktop_protocol::protocol;

constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::fast";

std::string trimmed(std::string_view text) { return std::string(orvex_text::trim(text)); }

namespace rm = rurodi_model::model;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kRunAsTask = "Do this for the person, checking the call against the API first: ";

struct NewTask {
  std::string id;
  std::optional<std::string> title;
  std::string text;
};
struct NewQuick {
  std::string id;
  std::string text;
  quick::Call call;
};

// What the filing builds up line by line.
struct Filed {
  std::string text;
  std::string label;  // the persona the says are filed under
  std::vector<std::string> says;
  std::vector<std::string> answered;
  std::vector<std::string> refused;
  std::vector<promote::Ask> promotions;
  std::vector<NewQuick> quick;
  std::vector<NewTask> tasks;
  std::uint64_t new_work = 0;  // task and run lines that asked for new work, refused ones included
};

// A task or run line that asks for new work: refused at the turn limit, filed as the stream
// started it, or made a new task or quick action.
void new_work(Filed& filed, fast_handoff::Early& early, const Filing& filing, const std::string& text,
              const std::optional<std::string>& title, bool run) {
  ++filed.new_work;
  if (filing.at_limit) {
    filed.refused.push_back(text);
    return;
  }
  if (std::optional<std::string> line = early.claim(text)) {
    filed.text += *line;
    return;
  }
  const std::string id = fmt::format("t{}", filing.registry->take_next());
  if (!run) {
    filed.text += fast_handoff::task_line(id, title, text);
    filed.tasks.push_back({id, title, text});
    return;
  }
  if (std::optional<quick::Call> call = quick::parse(text); call && filing.live == 0) {
    std::string task_text = quick::task_text(*call);
    filed.text += fast_handoff::task_row_line(id, task_text);
    filed.quick.push_back({id, std::move(task_text), std::move(*call)});
    return;
  }
  std::string task_text = std::string(kRunAsTask) + text;
  filed.text += fast_handoff::task_row_line(id, task_text);
  filed.tasks.push_back({id, std::nullopt, std::move(task_text)});
}

// A task line with the id of a running task: the answer to its question, or a correction.
bool to_running(Filed& filed, const Filing& filing, const TaskLine& line) {
  if (!line.id) return false;
  std::shared_ptr<registry::Task> task = filing.registry->answer(*line.id, line.text);
  if (task) {
    filed.answered.push_back(*line.id);
  } else {
    auto steered = filing.registry->steer(*line.id, line.text);
    if (!steered) return false;
    task = std::move(*steered);
  }
  task->taint(filing.origin);
  filed.text += fast_handoff::task_line(*line.id, std::nullopt, line.text);
  return true;
}

void carry_out_line(Filed& filed, fast_handoff::Early& early, const Filing& filing, const Line& line) {
  if (const auto* say = std::get_if<Say>(&line)) {
    filed.text += fmt::format("<say persona=\"{}\">{}</say>\n", filed.label, say->text);
    filed.says.push_back(say->text);
  } else if (const auto* persona = std::get_if<Persona>(&line)) {
    const auto settings = filing.core->settings().get();
    const orvex_settings::behavior::Behavior& behavior = settings->prompt.behavior;
    const orvex_settings::personas::Persona* found = orvex_settings::personas::by_name(behavior.personas, persona->name);
    if (found != nullptr && !behavior.lock_persona) filed.label = found->name;
  } else if (const auto* task = std::get_if<TaskLine>(&line)) {
    if (!to_running(filed, filing, *task)) new_work(filed, early, filing, task->text, task->title, false);
  } else if (const auto* run = std::get_if<Run>(&line)) {
    if (std::optional<promote::Ask> ask = promote::parse(run->script)) {
      filed.text += "<run>" + ask->script() + "</run>\n";
      filed.promotions.push_back(std::move(*ask));
    } else {
      new_work(filed, early, filing, run->script, std::nullopt, true);
    }
  } else if (const auto* cancel = std::get_if<Cancel>(&line)) {
    const bool cancelled = filing.registry->cancel(cancel->id);
    ORVEX_LOG_INFO(kTarget, "lanes: cancel {}: {}", cancel->id, cancelled ? "cancelled" : "nothing running");
    filed.text += "<cancel>" + cancel->id + "</cancel>\n";
  }
}

void start_tasks(const Filed& filed, const Filing& filing, std::uint64_t message) {
  registry::Registry& registry = *filing.registry;
  for (const NewQuick& action : filed.quick) {
    std::shared_ptr<registry::Task> task = registry.create(action.id, action.text, message, filing.voice, filing.origin);
    ORVEX_LOG_INFO(kTarget, "lanes: quick action {} started: {}", action.id, registry::title(*task));
    fast_handoff::handing_off(*filing.timeline, filing.turn_start_ms, *task);
    quick::start(filing.core, task, action.call);
  }
  for (const NewTask& wanted : filed.tasks) {
    const std::string title = rows::title(wanted.title ? std::optional<std::string_view>(*wanted.title) : std::nullopt,
                                          wanted.text);
    if (filing.live == 1) {
      ORVEX_LOG_WARN(kTarget, "lanes: a task from live chat was not started (viewer effects are off)");
      continue;
    }
    std::shared_ptr<registry::Task> task;
    if (filing.live == 2) {
      task = registry.create(wanted.id, std::string(kViewerTask) + wanted.text, message, filing.voice, filing.origin);
      task->set_title(title);
      if (!task->is_viewer()) task->taint(provenance::Origin::public_chat("chat", "a viewer", std::nullopt));
      ORVEX_LOG_INFO(kTarget, "lanes: viewer task {} started: {}", wanted.id, title);
    } else {
      task = registry.create(wanted.id, wanted.text, message, filing.voice, filing.origin);
      task->set_title(title);
      if (filing.request) task->set_request(*filing.request);
      ORVEX_LOG_INFO(kTarget, "lanes: task {} started: {}", wanted.id, title);
    }
    fast_handoff::handing_off(*filing.timeline, filing.turn_start_ms, *task);
    subagent::start(filing.core, task);
  }
  for (const std::string& id : filed.answered) {
    std::shared_ptr<registry::Task> task = registry.get(id);
    if (!task || task->state() != registry::State::queued()) continue;
    fast_handoff::handing_off(*filing.timeline, filing.turn_start_ms, *task);
    subagent::start(filing.core, task);
  }
}

}  // namespace

Decided decide(std::span<const protocol::Element> elements) {
  Decided out;
  bool handed_off = false;
  for (const protocol::Element& element : elements) {
    if (const auto* say = std::get_if<protocol::Say>(&element)) {
      std::string text = trimmed(say->text);
      if (text.empty()) continue;
      if (handed_off) {
        ++out.dropped;
        continue;
      }
      if (say->persona) {
        std::string name = trimmed(*say->persona);
        if (!name.empty()) {
          out.lines.emplace_back(Persona{name});
          out.persona = std::move(name);
        }
      }
      out.lines.emplace_back(Say{std::move(text)});
    } else if (const auto* run = std::get_if<protocol::Run>(&element)) {
      std::string script = trimmed(run->code);
      if (script.empty()) continue;
      out.lines.emplace_back(Run{std::move(script)});
      handed_off = true;
    } else if (const auto* task = std::get_if<protocol::Task>(&element)) {
      std::string text = trimmed(task->body);
      if (text.empty()) continue;
      std::optional<std::string> id;
      if (task->id && !orvex_text::trim(*task->id).empty()) id = *task->id;
      out.lines.emplace_back(TaskLine{std::move(text), std::move(id), task->title});
      handed_off = true;
    } else if (const auto* cancel = std::get_if<protocol::Cancel>(&element)) {
      out.lines.emplace_back(Cancel{trimmed(cancel->text)});
    } else if (const auto* persona = std::get_if<protocol::Persona>(&element)) {
      std::string name = trimmed(persona->name);
      if (name.empty()) continue;
      out.lines.emplace_back(Persona{name});
      out.persona = std::move(name);
    } else if (std::holds_alternative<protocol::Sleep>(element)) {
      out.sleep = true;
    } else if (std::holds_alternative<protocol::Stop>(element)) {
      break;
    } else if (std::holds_alternative<protocol::Wait>(element)) {
      out.wait = true;
      break;
    }
    // Results, loads, progress notes, reports and stray text are skipped.
  }
  if (out.dropped > 0) ORVEX_LOG_WARN(kTarget, "lanes: dropped {} sentence(s) written after a hand-off", out.dropped);
  return out;
}

Value file(std::span<const orvex_desktop_protocol::protocol::Element> elements, fast_handoff::Early& early,
           const Filing& filing) {
  core::LanesCore& core = *filing.core;
  const Decided decided = decide(elements);
  const std::string front(core.settings().get()->prompt.behavior.name());
  Filed filed;
  filed.label = front;
  for (const Line& line : decided.lines) carry_out_line(filed, early, filing, line);
  filed.text += early.unclaimed();

  if (decided.sleep) {
    if (from_the_person(filing.kind)) {
      const bool on_a_call = core.set_asleep(true);
      ORVEX_LOG_INFO(kTarget, "lanes: asleep on the person's request{}", on_a_call ? "" : " — but there is no call");
      filed.text += "<sleep/>\n";
    } else {
      ORVEX_LOG_WARN(kTarget, "lanes: <sleep/> on a workbench turn; ignored");
    }
  }
  if (decided.persona) {
    const std::optional<std::string> switched = orvex_chat::chat::personas::switch_by_name(core, *decided.persona);
    if (!switched && !orvex_text::ascii_iequal(*decided.persona, front)) {
      ORVEX_LOG_WARN(kTarget, "lanes: <persona>{}</persona> not switched (locked, or no such persona)", *decided.persona);
    }
    if (switched && !from_the_person(filing.kind)) {
      ORVEX_LOG_INFO(kTarget, "lanes: {} came forward on a workbench turn", *switched);
    }
  }
  filed.text += decided.wait ? "<wait/>\n" : "<stop/>\n";

  const std::uint64_t message = core.push_message(
      rm::AssistantMessage{std::string(orvex_text::trim_end(filed.text)), {}}, filing.assistant_stamp);
  early.refile(message);

  if (!filed.refused.empty()) {
    ORVEX_LOG_WARN(kTarget, "lanes: out of turns ({} of {}); {} task(s) not started", filing.turn, filing.turn_limit,
                   filed.refused.size());
    core.push_message(rm::UserMessage{budget::refused_tasks(front, filing.turn_limit, filed.refused)},
                      filing.runtime_stamp);
  }
  for (const promote::Ask& ask : filed.promotions) {
    const promote::Caller caller{.by = front, .origin = filing.origin, .viewer = filing.live != 0};
    const promote::Outcome outcome = promote::carry_out(core, *filing.registry, ask, caller);
    core.push_message(rm::UserMessage{outcome.message(ask)}, filing.runtime_stamp);
  }
  start_tasks(filed, filing, message);

  orvex_telemetry::latency::Timeline& timeline = *filing.timeline;
  core.chat().record_usage(
      message,
      orvex_chat::chat::usage::Timing{.task_ms = timeline.at("task.start"),
                                      .ms = timeline.elapsed_ms(),
                                      .input_tokens = filing.input_tokens,
                                      .output_tokens = filing.output_tokens},
      orvex_chat::chat::usage::ContextUse{.parts = filing.sections,
                                          .used = filing.last_input_tokens,
                                          .window = filing.context_limit,
                                          .budget = std::min<std::uint64_t>(filing.context_limit, 64000)});
  core.bus().emit(orvex_desktop_model::events::ChatChanged{});

  timeline.fact("tasksStarted", Value(filed.new_work - filed.refused.size()));
  timeline.fact("tasksStartedEarly", Value(static_cast<std::uint64_t>(early.started().size())));
  timeline.fact("quickActions", Value(static_cast<std::uint64_t>(filed.quick.size())));
  timeline.fact("saysDropped", Value(decided.dropped));

  const std::string answer = orvex_text::join(filed.says, "\n\n");
  const auto refused = static_cast<std::uint64_t>(filed.refused.size());
  if (decided.wait && !filing.user_done_final) {
    if (from_the_person(filing.kind) && filing.voice) orvex_chat::chat::turn::schedule_carry_on(filing.core);
    return Value(Object{{"waiting", true},
                        {"answer", answer},
                        {"steps", filing.step},
                        {"turn", filing.turn},
                        {"turnLimit", filing.turn_limit},
                        {"tasksRefused", refused}});
  }
  return Value(Object{{"answer", answer},
                      {"steps", filing.step},
                      {"ranCode", false},
                      {"turn", filing.turn},
                      {"turnLimit", filing.turn_limit},
                      {"tasksRefused", refused}});
}

}  // namespace orvex_chat_lanes::lanes::fast
