#include "desktop/chat/usage.h"

#include <utility>

namespace orvex_chat::chat::usage {

orvex_json::Value Timing::to_json() const {
  orvex_json::Object out;
  out.push_back("ms", ms);
  out.push_back("inputTokens", input_tokens);
  out.push_back("outputTokens", output_tokens);
  if (task_ms) out.push_back("taskMs", *task_ms);
  return out;
}

std::optional<Timing> Timing::from_json(const orvex_json::Value& value) {
  const auto count = [&](std::string_view key) -> std::optional<std::uint64_t> {
    const orvex_json::Value* found = value.find(key);
    return found != nullptr ? found->to_u64() : std::nullopt;
  };
  const auto ms = count("ms");
  const auto input = count("inputTokens");
  const auto output = count("outputTokens");
  if (!ms || !input || !output) return std::nullopt;
  return Timing{.task_ms = count("taskMs"), .ms = *ms, .input_tokens = *input, .output_tokens = *output};
}

orvex_json::Value ContextUse::to_json() const {
  orvex_json::Object out;
  out.push_back("window", window);
  out.push_back("budget", budget);
  if (used != 0) out.push_back("used", used);
  if (!parts.empty()) {
    orvex_json::Array list;
    list.reserve(parts.size());
    for (const auto& [name, tokens] : parts) list.push_back(orvex_json::Object{{"name", name}, {"tokens", tokens}});
    out.push_back("parts", std::move(list));
  }
  return out;
}

void Usage::record(std::uint64_t index, Timing timing) {
  timings.insert_or_assign(index, std::move(timing));
  while (timings.size() > kMaxTimings) timings.erase(timings.begin());
}

std::map<std::uint64_t, Timing> Usage::timings_in(std::uint64_t from, std::uint64_t to) const {
  if (from >= to) return {};
  return {timings.lower_bound(from), timings.lower_bound(to)};
}

void Usage::clear() {
  timings.clear();
  context.reset();
}

}  // namespace orvex_chat::chat::usage
