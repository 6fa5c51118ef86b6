#include "libs/protocol/types/orvexcode-message/completion_admission.h"

#include <algorithm>
#include <set>

#include "libs/platform/text/white_space.h"

namespace orvexcode_message::completion_admission {
namespace {

constexpr std::size_t kMaxIdentityBytes = 256;

constexpr std::string_view kInvalid = "invalid final tool identity";
constexpr std::string_view kDuplicate = "duplicate final tool identity";
constexpr std::string_view kInconsistent = "inconsistent final tool item identity";

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

// A name of 1 to 256 bytes and a call identity of at most 256 bytes that is not only white space.
bool usable(std::string_view call_id, std::string_view name) {
  return !name.empty() && name.size() <= kMaxIdentityBytes && call_id.size() <= kMaxIdentityBytes &&
         !orvex_text::trim(call_id).empty();
}

}  // namespace

std::expected<void, std::string> validate_tool_identities(std::span<const stream::stream_chunk::ToolCall> calls) {
  std::set<std::string_view> seen;
  for (const auto& call : calls) {
    if (!usable(call.id, call.name)) return failure(kInvalid);
    if (!seen.insert(call.id).second) return failure(kDuplicate);
  }
  return {};
}

std::expected<void, std::string> FinalToolItems::admit(std::string_view key, std::string_view call_id,
                                                       std::string_view name) {
  if (!usable(call_id, name)) return failure(kInvalid);
  if (key.empty()) return {};
  if (auto at = items_.find(key); at != items_.end()) {
    if (at->second.call_id == call_id && at->second.name == name) return {};
    return failure(kInconsistent);
  }
  const bool taken = std::ranges::any_of(items_, [&](const auto& item) { return item.second.call_id == call_id; });
  if (taken) return failure(kDuplicate);
  items_.emplace(std::string(key), AdmittedCall{std::string(call_id), std::string(name)});
  return {};
}

}  // namespace orvexcode_message::completion_admission
