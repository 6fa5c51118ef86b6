#include "desktop/chat/rolling.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat::chat::rolling {

namespace {

using rurodi_model::model::AssistantMessage;
using rurodi_model::model::ToolMessage;
using rurodi_model::model::UserMessage;

std::uint64_t round_up(std::uint64_t n) { return (n + kStep - 1) / kStep * kStep; }
std::uint64_t next_step_above(std::uint64_t n) { return (n / kStep + 1) * kStep; }

// A window's note: "<" + tag + " count=\"n\">The first n" followed by `rest`.
std::string counted_note(std::string_view tag, std::uint64_t n, std::string_view rest) {
  const std::string count = std::to_string(n);
  std::string out = "<";
  out.append(tag).append(" count=\"").append(count).append("\">The first ").append(count).append(rest);
  return out;
}

}  // namespace

Reserve Reserve::for_turn(std::string_view instructions, std::string_view retrieval) {
  Reserve r;
  r.instructions = text_tokens(instructions.size());
  r.retrieval = std::max(text_tokens(retrieval.size()), kMinRetrieval);
  return r;
}

orvex_json::Value Reserve::to_json() const {
  orvex_json::Object o;
  o.push_back("instructions", instructions);
  o.push_back("retrieval", retrieval);
  o.push_back("tools", tools);
  o.push_back("output", output);
  return o;
}

bool is_result(const Message& message) { return budget::result_opening(message).has_value(); }

std::uint64_t text_tokens(std::uint64_t bytes) noexcept { return (bytes + 3) / 4; }

std::uint64_t message_tokens(const Message& message) {
  std::uint64_t bytes = 0;
  if (const auto* tool = std::get_if<ToolMessage>(&message)) {
    bytes = tool->name.size() + orvex_json::compact_size(tool->content);
  } else {
    bytes = budget::wire_len(message);
  }
  return text_tokens(bytes) + 4;
}

std::string note(std::uint64_t start) {
  return counted_note(
      "windowed", start,
      " messages of this conversation are older than this context window and are not shown. They were not "
      "summarised and nothing was thrown away: the whole conversation is kept word for word. To see an older turn, "
      "hand off a task that reads it with `await wm.chat.recall({ from: N, to: N + 1 })` (turns are numbered from the "
      "start of the conversation). Do not guess at what is not shown — look it up.</windowed>");
}

Window plan(std::span<const Message> messages, std::uint64_t count, Limits limits) {
  count = std::min<std::uint64_t>(count, messages.size());
  const std::uint64_t budget =
      limits.limit > limits.reserved ? std::min(limits.limit - limits.reserved, kMaxBudget) : 1;

  std::uint64_t start = 0;
  std::uint64_t sum = 0;
  for (std::uint64_t k = 1; k <= count; ++k) {
    sum += message_tokens(messages[count - k]);
    if (k <= kAlwaysKept || sum <= budget) continue;
    const std::uint64_t first = count - k + 1;
    const std::uint64_t rounded = round_up(first);
    start = rounded + kAlwaysKept <= count ? rounded : first;
    std::uint64_t i = start;
    while (i < count && is_result(messages[i])) ++i;
    if (i < count) start = i;
    break;
  }
  return window_at(messages, count, start, budget, note(start));
}

Window window_at(std::span<const Message> messages, std::uint64_t count, std::uint64_t start, std::uint64_t budget,
                 std::string_view note) {
  count = std::min<std::uint64_t>(count, messages.size());
  start = std::min(start, count);
  Window w;
  w.budget = budget;
  w.windowed = start;
  w.messages.reserve(count - start + (start > 0 ? 1 : 0));
  if (start > 0) {
    w.messages.emplace_back(UserMessage{std::string(note)});
    w.tokens = text_tokens(note.size()) + 4;
  }
  for (std::uint64_t i = start; i < count; ++i) {
    w.tokens += message_tokens(messages[i]);
    w.messages.push_back(messages[i]);
  }
  return w;
}

namespace task {

namespace {

std::string task_note(std::uint64_t cutover) {
  return counted_note(
      "windowed-task", cutover,
      " messages of this task are not shown, to keep it inside its context budget. They were not summarised. What "
      "must not be lost is above: the task, the answers it was given, what it loaded, and the <ledger> of every run "
      "before this point with its result id and `wm.jobs.result(\"…\")` to read it again. Do not run any of those "
      "again.</windowed-task>");
}

std::string cut_note(const TaskWindowRequest& request, std::uint64_t cutover) {
  std::string out;
  bool first = true;
  for (const Pin& pin : request.pins) {
    if (pin.index >= cutover) continue;
    if (!first) out.push_back('\n');
    out.append(pin.text);
    first = false;
  }
  out.push_back('\n');
  if (request.ledger_text) out.append(orvex_text::trim_end(request.ledger_text(cutover)));
  out.push_back('\n');
  out.append(task_note(cutover));
  return out;
}

}  // namespace

std::uint64_t task_tokens(const Message& message) {
  if (const auto* user = std::get_if<UserMessage>(&message)) {
    const std::uint64_t bytes = user->content.size();
    return (is_result(message) ? (bytes + 2) / 3 : text_tokens(bytes)) + 4;
  }
  return message_tokens(message);
}

TaskWindow assemble(const TaskWindowRequest& request, std::uint64_t stub_before, std::uint64_t cutover) {
  const std::span<const Message> all = request.messages;
  const std::uint64_t b = std::min<std::uint64_t>(cutover, all.size());
  const budget::task::StubParams params{request.stub_lookup, stub_before > b ? stub_before - b : 0};
  budget::Shaped shaped = budget::task::shape(all.subspan(static_cast<std::size_t>(b)), params);

  TaskWindow w;
  w.messages = std::move(shaped.messages);
  if (cutover > 0) {
    std::string note = cut_note(request, cutover);
    UserMessage* first = w.messages.empty() ? nullptr : std::get_if<UserMessage>(&w.messages.front());
    if (first) {
      first->content = std::move(note.append("\n\n").append(first->content));
    } else {
      w.messages.insert(w.messages.begin(), UserMessage{std::move(note)});
    }
  }
  for (const Message& m : w.messages) w.tokens += task_tokens(m);
  w.stub_before = stub_before;
  w.cutover = cutover;
  w.fits = false;
  return w;
}

TaskWindow plan_task(const TaskWindowRequest& request) {
  const std::span<const Message> messages = request.messages;
  const std::uint64_t count = messages.size();
  std::uint64_t e = std::min(count, request.stub_before);
  const std::uint64_t d = count >= 2 ? count - 2 : 0;
  std::uint64_t f = std::min(d, request.cutover);
  TaskWindow w = assemble(request, e, f);
  if (w.tokens <= request.high_water) {
    w.fits = true;
    return w;
  }

  // The second-to-last result of the whole conversation: the stub bound never passes it.
  std::uint64_t g = 0;
  std::uint64_t seen = 0;
  for (std::uint64_t i = count; i-- > 0;) {
    if (is_result(messages[i]) && ++seen == 2) {
      g = i;
      break;
    }
  }

  auto result_at = [&](std::uint64_t i) { return i < count && is_result(messages[i]); };
  bool reached_low = true;
  while (w.tokens > request.low_water) {
    if (e < g) {
      e = std::min(g, next_step_above(e));
    } else {
      const std::uint64_t step = next_step_above(f);
      std::uint64_t i = std::min(d, step);
      if (step < d && i < count) {
        while (i < d && result_at(i)) ++i;
      }
      if (result_at(i) || i <= f) {
        reached_low = false;
        break;
      }
      f = i;
    }
    w = assemble(request, e, f);
  }
  w.fits = reached_low || w.tokens <= request.high_water;
  return w;
}

}  // namespace task

}  // namespace orvex_chat::chat::rolling
