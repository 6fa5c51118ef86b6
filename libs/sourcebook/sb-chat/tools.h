// The six tools the book-chat model looks further into the books with: open a wiki page, open an
// area or domain, search the wiki, read numbered passages, search the sources' text, and read the
// passages around one. Every passage a tool shows is numbered in the question's `Context`, so the
// model can cite it as [n].
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-chat/context.h"
#include "libs/sourcebook/sb-llm/llm.h"

namespace sb_chat::tools {

// How many passage numbers "read_passages" reads at once.
inline constexpr std::size_t kReadLimit = 4;

// {"type": "object", "properties", "required", "additionalProperties": false}.
orvex_json::Value object(orvex_json::Object properties, const std::vector<std::string>& required);
// The six specifications, built once; a copy each call.
std::vector<sb_llm::ToolSpec> tools();

// What a call did: the text the model reads, and one line saying what was done.
struct Outcome {
  std::string result;
  std::string step;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Runs one call against the question's context; every problem becomes a result text.
Outcome run_tool(std::string_view name, const orvex_json::Value& arguments, context::Context& context);

}  // namespace sb_chat::tools
