#include "libs/protocol/types/orvexcode-message/attempt_record.h"

#include <algorithm>
#include <set>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvexcode_message::attempt_record {
namespace {

constexpr std::size_t kMaxIdentityBytes = 256;
constexpr std::size_t kMaxHeads = 128;
constexpr std::string_view kFingerprintPrefix = "blake3:";
constexpr std::size_t kFingerprintDigits = 64;

bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool blank(std::string_view text) { return orvex_text::trim(text).empty(); }

bool present_and_not_blank(const std::optional<std::string>& text) { return text && !blank(*text); }

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool identities_valid(const CapturedAttempt& c) {
  const AttemptScope& s = c.scope;
  for (std::string_view id : {std::string_view(c.attempt.id), std::string_view(s.memory_id),
                              std::string_view(s.conversation_id), std::string_view(s.request_id),
                              std::string_view(s.user_message_id), std::string_view(s.assistant_message_id),
                              std::string_view(s.input.input_id), std::string_view(s.input.turn_id)}) {
    if (!identity(id)) return false;
  }
  return s.user_message_id != s.assistant_message_id;
}

bool revision_references_valid(const AttemptScope& s) {
  const std::string_view fp = s.input_fingerprint;
  if (fp.size() != kFingerprintPrefix.size() + kFingerprintDigits || !fp.starts_with(kFingerprintPrefix)) return false;
  if (!std::ranges::all_of(fp.substr(kFingerprintPrefix.size()), lower_hex)) return false;
  if (s.heads.empty() || s.heads.size() > kMaxHeads) return false;
  std::set<std::string_view> seen;
  for (const std::string& head : s.heads) {
    if (!identity(head) || !seen.insert(head).second) return false;
  }
  return true;
}

bool authority_valid(const CapturedAttempt& c) {
  const Attempt& a = c.attempt;
  const auto& authority = c.scope.authority;
  return !blank(a.model) && a.model == authority.model && !blank(a.binding.provider) &&
         !blank(a.binding.account_ref) && !blank(authority.provider) && present_and_not_blank(authority.route) &&
         present_and_not_blank(authority.credential_source) && present_and_not_blank(authority.credential_identity);
}

// Writes a record holding `attempt` with `write`, refusing a folder path that is not valid UTF-8.
template <class Write>
auto checked(const Attempt& attempt, Write write) -> std::expected<decltype(write()), std::string> {
  if (attempt.folder && !orvex_json::valid_utf8(attempt.folder->native()))
    return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  return write();
}

}  // namespace

bool identity(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxIdentityBytes || !orvex_json::valid_utf8(text)) return false;
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, len] = orvex_json::decode_utf8_at(text, at);
    if (control(c) || orvex_text::is_white_space(c)) return false;
    at += len;
  }
  return true;
}

bool ToolPreferences::enabled(bool has_folder) const noexcept {
  return (has_folder && (reads || edits || commands)) || web_search || code_search || !mcp.empty() ||
         !sourcebooks.empty() || media;
}

std::expected<void, std::string> CapturedAttempt::validate_scope() const {
  if (!identities_valid(*this)) return std::unexpected(std::string("Captured attempt has invalid identities"));
  if (!revision_references_valid(scope))
    return std::unexpected(std::string("Captured attempt has invalid input revision references"));
  if (!authority_valid(*this))
    return std::unexpected(std::string("Captured attempt has incomplete or conflicting authority"));
  return {};
}

std::expected<std::string, std::string> write_json(const Attempt& attempt) {
  return checked(attempt, [&] { return orvex_json::to_json(attempt); });
}

std::expected<std::string, std::string> write_json(const CapturedAttempt& captured) {
  return checked(captured.attempt, [&] { return orvex_json::to_json(captured); });
}

std::expected<orvex_json::Value, std::string> write_value(const Attempt& attempt) {
  return checked(attempt, [&] { return orvex_json::to_value(attempt); });
}

std::expected<orvex_json::Value, std::string> write_value(const CapturedAttempt& captured) {
  return checked(captured.attempt, [&] { return orvex_json::to_value(captured); });
}

}  // namespace orvexcode_message::attempt_record
