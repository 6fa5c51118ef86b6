// The Claude command-line adapter's stream items as short texts, for comparing whole replies.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/agent/provider/orvexcode-provider/tests/stream_items.h"

namespace orvexcode_provider::claude_cli_testing {

namespace item = orvexcode_message::stream::stream_chunk;

inline std::string shown(const StreamItem& got) {
  if (!got) return "error " + got.error().to_string();
  if (const auto* call = std::get_if<item::ToolObserved>(&*got)) {
    return fmt::format("observed [{}] {} {}", call->id, call->name, call->input);
  }
  if (const auto* result = std::get_if<item::ToolObservedResult>(&*got)) {
    return fmt::format("result [{}] {} {}", result->id, result->success ? "ok" : "failed", result->output);
  }
  if (const auto* finish = std::get_if<item::Finish>(&*got); finish != nullptr && finish->context) {
    const auto& c = *finish->context;
    return testing_items::describe(*got) +
           fmt::format(" session {} {} {} {} {} {} {} {} {}", c.total_input_tokens, c.total_output_tokens,
                       c.cache_read_tokens, c.cache_write_tokens, c.reasoning_tokens, c.total_cost_usd,
                       c.context_tokens, c.turn_output_tokens, c.turn_cache_read_tokens);
  }
  return testing_items::describe(*got);
}

inline std::vector<std::string> shown(const std::vector<StreamItem>& items) {
  std::vector<std::string> texts;
  for (const StreamItem& got : items) texts.push_back(shown(got));
  return texts;
}

}  // namespace orvexcode_provider::claude_cli_testing
