// Stream items as short texts ("text start", "text hi", "finish end_turn usage ..."), so tests
// compare whole replies in one readable list.
#pragma once

#include <string>
#include <variant>

#include <fmt/format.h>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/protocol/types/orvexcode-message/stream.h"

namespace orvexcode_provider::testing_items {

namespace item = orvexcode_message::stream::stream_chunk;
using orvexcode_message::stream::StreamChunk;

// Each item as a short text.
struct Describe {
    std::string operator()(const item::ProviderResolved& c) { return "provider " + c.provider; }
    std::string operator()(const item::TextStart&) { return "text start"; }
    std::string operator()(const item::TextDelta& c) { return "text " + c.delta; }
    std::string operator()(const item::TextEnd&) { return "text end"; }
    std::string operator()(const item::ReasoningStart&) { return "reasoning start"; }
    std::string operator()(const item::ReasoningDelta& c) { return "reasoning " + c.delta; }
    std::string operator()(const item::ReasoningEnd&) { return "reasoning end"; }
    std::string operator()(const item::ToolCallStart& c) { return fmt::format("tool start [{}] {}", c.id, c.name); }
    std::string operator()(const item::ToolCall& c) {
      return fmt::format("tool [{}] {} {}", c.id, c.name, c.arguments);
    }
    std::string operator()(const item::Finish& c) {
      std::string text = "finish " + orvex_json::to_value(c.reason).as_string();
      const auto& u = c.usage;
      if (u == orvexcode_message::stream::Usage{}) return text;
      return text + fmt::format(" usage in {} out {} cached {} reasoning {} reported {}{}{}", u.input_tokens,
                                u.output_tokens, u.cache_read_tokens, u.reasoning_tokens,
                                u.input_reported.value_or(false) ? "i" : "-",
                                u.output_reported.value_or(false) ? "o" : "-", u.reported ? "r" : "-");
    }
    std::string operator()(const auto&) { return "unexpected item"; }
};

inline std::string describe(const StreamChunk& chunk) { return std::visit(Describe{}, chunk); }

}  // namespace orvexcode_provider::testing_items
