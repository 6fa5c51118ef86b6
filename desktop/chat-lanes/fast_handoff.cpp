#include "desktop/chat-lanes/fast_handoff.h"

#include <atomic>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "desktop/chat-lanes/promote.h"
#include "desktop/chat-lanes/quick.h"
#include "desktop/chat-lanes/rows.h"
#include "desktop/chat-lanes/subagent_loop.h"
#include "desktop/chat-lanes/views.h"
#include "desktop/chat/chat.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::fast_handoff {
namespace {

constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::fast_handoff";
constexpr std::string_view kRunTask = "Do this for the person, checking the call against the API first: ";

namespace protocol = orvex_desktop_protocol::protocol;

// The id of a new task: "t" + the registry's next task number.
std::string next_id(registry::Registry& registry) { return fmt::format("t{}", registry.take_next()); }

}  // namespace

std::string task_line(std::string_view id, const std::optional<std::string>& title, std::string_view text) {
  std::string line = fmt::format("<task id=\"{}\"", id);
  if (title) line += fmt::format(" title=\"{}\"", rows::tag_safe(*title));
  line += '>';
  rows::append_element_text(line, text);
  line += "</task>\n";
  return line;
}

std::string task_row_line(std::string_view id, std::string_view text) {
  std::string line =
      fmt::format("<task id=\"{}\" title=\"{}\">", id, rows::tag_safe(rows::title(std::nullopt, text)));
  rows::append_element_text(line, text);
  line += "</task>\n";
  return line;
}

void handing_off(orvex_telemetry::latency::Timeline& timeline, std::uint64_t turn_start_ms, registry::Task& task) {
  task.marks.with([&](task_trace::Prep& prep) {
    if (!prep.turn_start) prep.turn_start = turn_start_ms;
  });
  timeline.mark("task.start");
}

void Early::take(std::span<const protocol::Element> elements, const TurnContext& context) {
  while (seen_ < elements.size()) {
    const protocol::Element& element = elements[seen_];
    ++seen_;
    if (!armed_) continue;
    if (std::holds_alternative<protocol::Stop>(element) || std::holds_alternative<protocol::Wait>(element) ||
        std::holds_alternative<protocol::Cancel>(element)) {
      armed_ = false;
    } else if (const auto* task = std::get_if<protocol::Task>(&element)) {
      // A task with an id is a message to a running task: the filing delivers it, and what
      // follows it in the reply waits for the filing too.
      if (task->id && !orvex_text::trim(*task->id).empty()) {
        armed_ = false;
      } else {
        start_task(*task, context);
      }
    } else if (const auto* run = std::get_if<protocol::Run>(&element)) {
      start_run(run->code, context);
    }
  }
}

void Early::start_task(const protocol::Task& element, const TurnContext& context) {
  const std::string text(orvex_text::trim(element.body));
  if (text.empty()) return;
  registry::Registry& registry = core::registry_of(*context.core);
  std::string id = next_id(registry);
  std::string line = task_line(id, element.title, text);
  const std::size_t turn = context.core->chat().len();
  std::shared_ptr<registry::Task> task = registry.create(id, text, turn, context.voice, context.origin);
  task->set_title(rows::title(element.title, text));
  if (context.request) task->set_request(*context.request);
  ORVEX_LOG_INFO(kTarget, "lanes: task {} started as its </task> closed: {}", id, registry::title(*task));
  handing_off(*context.timeline, context.turn_start_ms, *task);
  subagent::start(context.core, task);
  added(text, std::move(line), std::move(task));
}

void Early::start_run(std::string_view code, const TurnContext& context) {
  const std::string script(orvex_text::trim(code));
  if (script.empty()) return;
  if (promote::parse(script)) {
    armed_ = false;  // promotions are carried out when the reply is filed
    return;
  }
  registry::Registry& registry = core::registry_of(*context.core);
  std::string id = next_id(registry);
  const std::size_t turn = context.core->chat().len();
  std::optional<quick::Call> call = quick::parse(script);
  const std::string text = call ? quick::task_text(*call) : std::string(kRunTask) + script;
  std::shared_ptr<registry::Task> task = registry.create(id, text, turn, context.voice, context.origin);
  if (call) {
    ORVEX_LOG_INFO(kTarget, "lanes: quick action {} started as its </run> closed: {}", id, registry::title(*task));
    handing_off(*context.timeline, context.turn_start_ms, *task);
    quick::start(context.core, task, std::move(*call));
  } else {
    task->set_title(rows::title(std::nullopt, text));
    if (context.request) task->set_request(*context.request);
    ORVEX_LOG_INFO(kTarget, "lanes: task {} started as its </run> closed: {}", id, registry::title(*task));
    handing_off(*context.timeline, context.turn_start_ms, *task);
    subagent::start(context.core, task);
  }
  added(script, task_row_line(id, text), std::move(task));
}

void Early::added(std::string text, std::string line, std::shared_ptr<registry::Task> task) {
  started_.push_back(Started{std::move(text), std::move(line), std::move(task)});
  started_through_ = seen_;
}

std::optional<std::string> Early::claim(std::string_view text) {
  if (claimed_ >= started_.size()) return std::nullopt;
  const Started& next = started_[claimed_];
  if (next.text != text) {
    ORVEX_LOG_WARN(kTarget, "lanes: the filed reply's hand-off does not match task {} started from its stream",
                   next.task->id());
    return std::nullopt;
  }
  ++claimed_;
  return next.line;
}

std::string Early::unclaimed() const {
  if (claimed_ >= started_.size()) return {};
  ORVEX_LOG_WARN(kTarget, "lanes: {} task(s) started from the stream are not in the filed reply; filed after it",
                 started_.size() - claimed_);
  std::string out;
  for (std::size_t i = claimed_; i < started_.size(); ++i) out += started_[i].line;
  return out;
}

std::string Early::lines() const {
  std::string out;
  for (const Started& entry : started_) out += entry.line;
  return out;
}

void Early::refile(std::uint64_t message_index) {
  for (const Started& entry : started_) {
    const std::size_t old = entry.task->turn.load(std::memory_order_acquire);
    if (old == message_index) continue;
    ORVEX_LOG_INFO(kTarget, "lanes: task {} refiled from turn {} to {}", entry.task->id(), old, message_index);
    entry.task->turn.store(static_cast<std::size_t>(message_index), std::memory_order_release);
  }
}

void Early::call_off(registry::Registry& registry) {
  for (const Started& entry : started_) {
    entry.task->quiet.store(true, std::memory_order_release);
    const bool cancelled = registry.cancel(entry.task->id());
    ORVEX_LOG_INFO(kTarget, "lanes: stopped; task {} {}", entry.task->id(),
                   cancelled ? "called off" : "had already finished");
  }
}

}  // namespace orvex_chat_lanes::lanes::fast_handoff
