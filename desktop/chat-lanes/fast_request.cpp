#include "desktop/chat-lanes/fast_request.h"

#include <algorithm>
#include <string>
#include <variant>

namespace orvex_chat_lanes::lanes::fast_request {

namespace {

using orvex_chat::chat::rolling::Limits;
using rurodi_model::model::UserMessage;

// Puts the prefix at the start of the newest user message; without one the prefix is dropped.
void insert_prefix(std::vector<Message>& messages, const ContextTexts& texts) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    auto* user = std::get_if<UserMessage>(&*it);
    if (user == nullptr) continue;
    std::string content;
    content.reserve(texts.screen.size() + texts.memory.size() + texts.dynamic.size() + user->content.size());
    content += texts.screen;
    content += texts.memory;
    content += texts.dynamic;
    content += user->content;
    user->content = std::move(content);
    return;
  }
}

}  // namespace

FastRequest fast_request(std::string_view system_prompt, std::span<const StampedMessage> snapshot, bool covered,
                         std::uint64_t observed_upto, const ContextTexts& texts, std::uint64_t context_limit,
                         prompt::FastMemo* memo) {
  const prompt::FastView view = prompt::fast_view_stamped(snapshot, covered, observed_upto, memo);

  std::string instructions;
  instructions.reserve(system_prompt.size() + texts.screen.size() + texts.dynamic.size());
  instructions += system_prompt;
  instructions += texts.screen;
  instructions += texts.dynamic;
  const Reserve reserve = Reserve::for_turn(instructions, texts.memory);

  const std::uint64_t limit = context_limit == 0 ? kDefaultContextLimit : context_limit;
  const std::uint64_t reserved = reserve.total();
  const Limits window_limits{.limit = std::min(reserved + kWindowHeadroom, limit), .reserved = reserved};
  const Limits coverage_limits{.limit = limit, .reserved = reserved};

  FastRequest out{.planned = orvex_chat::chat::coverage::plan(view.messages, view.messages.size(), window_limits,
                                                              coverage_limits, view.covered, view.observed_upto),
                  .messages = {},
                  .reserve = reserve};
  out.messages = out.planned.window.messages;
  insert_prefix(out.messages, texts);
  return out;
}

}  // namespace orvex_chat_lanes::lanes::fast_request
