#include "libs/ai/memory-domain/dag_payload.h"

#include <algorithm>

#include "libs/platform/json/same.h"

namespace memory_domain::dag::payload {

namespace {

bool same_optional_json(const std::optional<orvex_json::Value>& a, const std::optional<orvex_json::Value>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || orvex_json::same_json(*a, *b);
}

bool has_tool_part(const ChatRecord& record) {
  return std::ranges::any_of(record.parts, [](const auto& part) {
    return std::holds_alternative<orvexcode_message::session_record::ToolPart>(part);
  });
}

// The constant levels, by the variant's order; 0 marks the two computed kinds.
constexpr std::uint16_t kLevels[] = {9, 9, 1, 0, 1, 10, 11, 11, 1, 1, 1, 1, 2, 3, 5,
                                     8, 7, 6, 3, 3, 4, 0, 1, 1, 1, 1, 1, 1, 1};
static_assert(std::size(kLevels) == std::variant_size_v<Kind>);

}  // namespace

bool operator==(const StageWorkChanged& a, const StageWorkChanged& b) {
  return a.work_id == b.work_id && a.expected_revision == b.expected_revision && a.phase == b.phase &&
         same_optional_json(a.result, b.result) && a.error == b.error;
}

std::string_view Payload::name() const { return orvex_json::tag_of(kind); }

std::uint16_t base_schema(const state::MemoryState& s) {
  if (!s.viewer_notes.empty()) return 11;
  if (std::ranges::any_of(s.messages, [](const auto& m) { return m.audience && !m.audience->is_host(); })) return 11;
  if (!s.stage_work.empty()) return 9;
  const auto any_attempt = [&](auto pred) {
    return std::ranges::any_of(s.attempts, [&](const auto& entry) { return pred(entry.second); });
  };
  if (any_attempt([](const auto& a) { return !a.approvals.empty(); })) return 8;
  if (any_attempt([](const auto& a) { return !a.tools.empty(); })) return 7;
  if (any_attempt([](const auto& a) { return a.captured.attempt.error.has_value(); })) return 6;
  if (any_attempt([](const auto& a) { return a.execution.has_value(); })) return 5;
  if (!s.attempts.empty() || s.memory_id || s.memory_binding) return 3;
  if (std::ranges::any_of(s.messages, [](const auto& m) { return m.canonical.has_value(); })) return 2;
  return 1;
}

std::uint16_t Payload::schema() const {
  if (const auto* base = get<Base>()) return base_schema(*base->state);
  if (const auto* completed = get<AttemptCompleted>()) return has_tool_part(*completed->record) ? 7 : 3;
  return kLevels[kind.index()];
}

}  // namespace memory_domain::dag::payload
