#include "libs/ai/dudo-sourcebook-runtime/tools.h"

#include <exception>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-chat/tools.h"

namespace dudo_sourcebook_runtime::tools {

using orvex_json::Object;
using orvex_json::Value;
using orvexcode_tools_core::tool::ToolError;
using orvexcode_tools_core::tool::ToolOutput;
using orvexcode_tools_core::tool::ToolResult;

namespace {

std::string lookup_description(const std::vector<sb_chat::context::Shelf>& shelves) {
  std::string names;
  for (std::size_t i = 0; i < shelves.size(); ++i) {
    if (i > 0) names += ", ";
    names.append("\u201c").append(shelves[i].name).append("\u201d");
  }
  return "Look up a question in the user's SourceBooks switched on for this conversation (" + names +
         "). Call this first for anything they may cover. Returns the wiki map, the best-matching wiki pages and "
         "numbered source passages. Cite statements with those numbers, e.g. [3], use only numbers you were given, "
         "and say plainly when the SourceBooks don't cover something. Then use the other sourcebook_ tools to open "
         "pages, search, or read exact passages.";
}

Value lookup_schema() {
  Object question;
  question.push_back("type", "string");
  question.push_back("description", "The user's question, in full.");
  Object properties;
  properties.push_back("question", Value(std::move(question)));
  return sb_chat::tools::object(std::move(properties), {"question"});
}

}  // namespace

Value citations(const sb_chat::context::Context& context) {
  orvex_json::Array out;
  const sb_chat::context::Passages& passages = context.passages();
  for (std::size_t n = 1; n <= passages.size(); ++n) {
    if (auto citation = passages.citation(n)) out.push_back(orvex_json::to_value(*citation));
  }
  return Value(std::move(out));
}

Tools tools_for(std::vector<sb_chat::context::Shelf> shelves) {
  if (shelves.empty()) return {};
  std::string description = lookup_description(shelves);
  auto shared = std::make_shared<SharedContext>(std::move(shelves));
  Tools out;
  out.push_back(std::make_shared<SourcebookTool>(std::string(kLookup), std::move(description), std::nullopt,
                                                 lookup_schema(), shared));
  for (sb_llm::ToolSpec& spec : sb_chat::tools::tools()) {
    out.push_back(std::make_shared<SourcebookTool>(std::string(kIdPrefix) + spec.name,
                                                   std::string(kDescriptionPrefix) + spec.description, spec.name,
                                                   std::move(spec.parameters), shared));
  }
  return out;
}

ToolResult SourcebookTool::run(const std::optional<std::string>& tool, SharedContext& shared, const Value& arguments) {
  const std::lock_guard lock(shared.mu);
  sb_chat::context::Context& context = shared.context;
  std::string title;
  std::string text;
  if (!tool) {
    const std::string* question = arguments.string_at("question");
    const std::string_view trimmed = question ? orvex_text::trim(*question) : std::string_view();
    if (trimmed.empty()) return std::unexpected(ToolError(ToolError::Validation{std::string(kNoQuestion)}));
    text = std::string(orvex_text::trim(context.opening(trimmed)));
    title = std::string(kLookupTitle);
  } else {
    sb_chat::tools::Outcome outcome = sb_chat::tools::run_tool(*tool, arguments, context);
    text = std::move(outcome.result);
    title = std::move(outcome.step);
  }
  Object metadata;
  metadata.push_back("citations", citations(context));
  return ToolOutput{std::move(title), std::move(text), Value(std::move(metadata))};
}

orvex_engine::Task<ToolResult> SourcebookTool::execute(Value arguments,
                                                       const orvexcode_tools_core::tool::ToolContext&) const {
  // The work holds what it reads, so the tool may be dropped while the call runs.
  auto work = [tool = tool_, arguments = std::move(arguments), context = context_]() -> std::optional<ToolResult> {
    try {
      return run(tool, *context, arguments);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  std::optional<ToolResult> done;
  try {
    done = co_await orvex_engine::blocking(std::move(work));
  } catch (...) {
    done.reset();
  }
  if (!done) co_return std::unexpected(ToolError(ToolError::ExecutionFailed{std::string(kInterrupted)}));
  co_return std::move(*done);
}

}  // namespace dudo_sourcebook_runtime::tools
