#include "desktop/chat/window_commands.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/chat/budget.h"
#include "desktop/chat/history.h"
#include "desktop/chat/prompt.h"
#include "desktop/chat/rolling.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/json/write.h"

namespace orvex_chat::chat {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t quarter_up(std::uint64_t bytes) { return bytes / 4 + (bytes % 4 != 0 ? 1 : 0); }

// One message of a recalled stretch without its calls: its role and the text a reader sees.
std::pair<std::string_view, std::string> role_and_text(const Message& message) {
  if (const auto* user = std::get_if<rurodi_model::model::UserMessage>(&message)) return {"user", user->content};
  if (const auto* assistant = std::get_if<rurodi_model::model::AssistantMessage>(&message)) {
    return {"assistant", assistant->content.value_or(std::string())};
  }
  const auto& tool = std::get<rurodi_model::model::ToolMessage>(message);
  return {"tool", tool.name + ": " + orvex_json::to_string(tool.content)};
}

}  // namespace

Value rolling::transcript_range(const Chat& chat, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t total = chat.len();
  to = std::min(to, total);
  from = std::min(from, to);
  const archived::Page page = chat.page(from, std::min(saturating_add(from, kRecallPage), to));
  Array turns;
  turns.reserve(page.messages.size());
  for (std::size_t i = 0; i < page.messages.size(); ++i) {
    const std::uint64_t index = page.start + i;
    auto [role, text] = role_and_text(page.messages[i]);
    Array calls;
    for (const ToolCall& call : page.calls) {
      if (call.at == index) calls.push_back(history::call_json(chat.resolved(call), false, 0, false));
    }
    turns.push_back(Object{{"turn", index}, {"role", role}, {"text", std::move(text)}, {"calls", std::move(calls)}});
  }
  return Object{{"from", page.start},
                {"to", page.start + page.messages.size()},
                {"total", total},
                {"turns", std::move(turns)}};
}

Value window_commands::window(core::ChatCore& core, std::uint64_t context_limit) {
  const Chat& chat = core.chat();
  const budget::Shaped shaped = budget::shape(chat.snapshot());
  const std::string system = prompt::system_prompt(core);
  const std::string context = prompt::dynamic_context(core, system);
  const std::uint64_t limit = context_limit == 0 ? kDefaultContextLimit : context_limit;
  const std::uint64_t reserved = quarter_up(system.size() + context.size()) + kReservedBeyondPrompt;
  const rolling::Window window = rolling::plan(shaped.messages, shaped.messages.size(), {limit, reserved});
  const std::optional<std::uint64_t> written = chat.observed_upto();
  return Object{{"limit", limit},
                {"reserved", reserved},
                {"available", window.budget},
                {"tokens", window.tokens},
                {"messages", static_cast<std::uint64_t>(shaped.messages.size())},
                {"kept", static_cast<std::uint64_t>(window.messages.size())},
                {"evicted", window.windowed},
                {"firstKept", window.windowed},
                {"writtenUpto", written ? Value(*written) : Value()},
                {"tokensHeld", quarter_up(shaped.shaping.chars_before)},
                {"tokensShaped", quarter_up(shaped.shaping.chars_after)}};
}

window_commands::Result<Value> window_commands::recall(core::ChatCore& core, Value args) {
  auto decoded =
      orvex_wm_types::error::parse<orvex_wm_types::args::chat::RecallArgs>(orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const std::uint64_t from = decoded->from.value_or(0);
  const std::uint64_t to = decoded->to.value_or(saturating_add(from, 1));
  return rolling::transcript_range(core.chat(), from, to);
}

}  // namespace orvex_chat::chat
