#include "libs/sourcebook/sb-wiki/prompts.h"

#include "libs/platform/json/json.h"
#include "libs/platform/json/utf8.h"

namespace sb_wiki::prompts {

namespace {

// Every object of a reply allows only its listed members, and each of them is required.
constexpr std::string_view kExtractSchema = R"({"name":"wiki_extract","type":"object","additionalProperties":false,)"
    R"("required":["sections","facts","methods","placements"],"properties":{)"
    R"("sections":{"type":"array","items":{"type":"object","additionalProperties":false,)"
    R"("required":["key","summary"],"properties":{"key":{"type":"string"},"summary":{"type":"string"}}}},)"
    R"("facts":{"type":"array","items":{"type":"object","additionalProperties":false,)"
    R"("required":["topic","text","cites"],"properties":{"topic":{"type":"string"},"text":{"type":"string"},)"
    R"("cites":{"type":"array","items":{"type":"integer"}}}}},)"
    R"("methods":{"type":"array","items":{"type":"object","additionalProperties":false,)"
    R"("required":["title","steps","notes"],"properties":{"title":{"type":"string"},)"
    R"("steps":{"type":"array","items":{"type":"object","additionalProperties":false,"required":["text","cites"],)"
    R"("properties":{"text":{"type":"string"},"cites":{"type":"array","items":{"type":"integer"}}}}},)"
    R"("notes":{"type":"array","items":{"type":"object","additionalProperties":false,"required":["text","cites"],)"
    R"("properties":{"text":{"type":"string"},"cites":{"type":"array","items":{"type":"integer"}}}}}}}},)"
    R"("placements":{"type":"array","items":{"type":"object","additionalProperties":false,)"
    R"("required":["page","area"],"properties":{"page":{"type":"string"},"area":{"type":"string"}}}}}})";

constexpr std::string_view kSourceSummarySchema = R"({"name":"source_summary","type":"object",)"
    R"("additionalProperties":false,"required":["summary"],"properties":{"summary":{"type":"string"}}})";

constexpr std::string_view kPlacementsSchema = R"({"name":"wiki_placements","type":"object","additionalProperties":false,)"
    R"("required":["placements"],"properties":{"placements":{"type":"array","items":{"type":"object",)"
    R"("additionalProperties":false,"required":["page","area"],"properties":{"page":{"type":"string"},)"
    R"("area":{"type":"string"}}}}}})";

constexpr std::string_view kSummariesSchema = R"({"name":"page_summaries","type":"object","additionalProperties":false,)"
    R"("required":["pages"],"properties":{"pages":{"type":"array","items":{"type":"object",)"
    R"("additionalProperties":false,"required":["id","summary"],"properties":{"id":{"type":"string"},)"
    R"("summary":{"type":"string"}}}}}})";

constexpr std::string_view kSpace = " \t\n\r\f\v";

std::string_view trim(std::string_view text) {
  const auto start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

// The span from the first "{" to the last "}", or none.
std::optional<std::string_view> brace_span(std::string_view text) {
  const auto open = text.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = text.rfind('}');
  if (close == std::string_view::npos || close < open) return std::nullopt;
  return text.substr(open, close - open + 1);
}

}  // namespace

sb_llm::Schema schema(std::string_view text) {
  auto value = orvex_json::read(text);
  if (!value) return {"output", orvex_json::Value()};
  std::string name = "output";
  if (auto* object = value->if_object()) {
    if (const orvex_json::Value* given = object->find("name"); given != nullptr && given->is_string()) {
      name = given->as_string();
      object->erase("name");
    }
  }
  return {std::move(name), std::move(*value)};
}

const sb_llm::Schema& wiki_extract() {
  static const sb_llm::Schema parsed = schema(kExtractSchema);
  return parsed;
}

const sb_llm::Schema& source_summary() {
  static const sb_llm::Schema parsed = schema(kSourceSummarySchema);
  return parsed;
}

const sb_llm::Schema& wiki_placements() {
  static const sb_llm::Schema parsed = schema(kPlacementsSchema);
  return parsed;
}

const sb_llm::Schema& page_summaries() {
  static const sb_llm::Schema parsed = schema(kSummariesSchema);
  return parsed;
}

std::optional<orvex_json::Value> parse_json(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (auto whole = orvex_json::read(trimmed)) return std::move(*whole);
  auto span = brace_span(trimmed);
  if (!span) return std::nullopt;
  auto inner = orvex_json::read(*span);
  if (!inner) return std::nullopt;
  return std::move(*inner);
}

std::string unreadable(std::string_view text, std::string_view purpose, std::string_view path) {
  const std::string_view trimmed = trim(text);
  const std::string where = std::string(purpose) + " (" + std::string(path) + ")";
  if (trimmed.empty()) return "empty reply to " + where;
  const std::string_view tried = brace_span(trimmed).value_or(trimmed);
  auto read = orvex_json::read(tried);
  const std::string detail = read ? std::string("no error") : read.error().to_string();
  return "not JSON: " + detail + "; " + std::to_string(orvex_json::utf8_length(trimmed)) + " characters, " + where;
}

std::string member_text(const orvex_json::Value& value, std::string_view key) {
  const std::string* text = value.string_at(key);
  return text != nullptr ? std::string(trim(*text)) : std::string();
}

}  // namespace sb_wiki::prompts
