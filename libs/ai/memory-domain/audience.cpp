#include "libs/ai/memory-domain/audience.h"

#include "libs/platform/json/codec.h"
#include "libs/platform/text/white_space.h"
#include "libs/protocol/types/orvexcode-message/parts.h"

namespace memory_domain::audience {

namespace {

// Only the ASCII letters and digits, lower-cased.
std::string letters_and_digits(std::string_view s) {
  std::string key;
  key.reserve(s.size());
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') {
      key += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      key += c;
    }
  }
  return key;
}

std::string viewer_key(std::string_view handle) {
  std::string_view s = orvex_text::trim(handle);
  while (s.starts_with('@')) s.remove_prefix(1);
  if (s.starts_with("viewer-")) s.remove_prefix(7);
  return letters_and_digits(s);
}

std::string_view without_trailing_digits(std::string_view s) {
  while (!s.empty() && s.back() >= '0' && s.back() <= '9') s.remove_suffix(1);
  return s;
}

}  // namespace

Audience Audience::of_record(const orvexcode_message::session_record::MessageWithParts& record) {
  for (const auto& part : record.parts) {
    const auto* text = std::get_if<orvexcode_message::session_record::TextPart>(&part);
    if (text == nullptr || !text->metadata || !text->metadata->is_object()) continue;
    const orvex_json::Value* written = text->metadata->find("audience");
    if (written == nullptr) continue;
    auto read = orvex_json::from_value<Audience>(*written);
    if (!read) return host();
    if (const auto* viewer = std::get_if<Viewer>(&read->kind)) {
      const std::string_view handle = orvex_text::trim(viewer->handle);
      return handle.empty() ? withheld() : Audience::viewer(std::string(handle));
    }
    return std::move(*read);
  }
  return host();
}

orvex_json::Value Audience::metadata() const {
  orvex_json::Object o;
  o.push_back("audience", orvex_json::to_value(*this));
  return orvex_json::Value(std::move(o));
}

bool same_viewer(std::string_view a, std::string_view b) {
  const std::string ka = viewer_key(a);
  const std::string kb = viewer_key(b);
  if (ka.size() < 3 || kb.size() < 3) return false;
  return ka == kb || without_trailing_digits(ka) == kb || without_trailing_digits(kb) == ka;
}

std::expected<void, std::string> validate_note(std::string_view handle, std::string_view text) {
  if (letters_and_digits(handle).size() < 3 || handle.size() > 128) return std::unexpected(std::string(kHandleMessage));
  if (text.size() > 1000 || orvex_text::trim(text).empty()) return std::unexpected(std::string(kTextMessage));
  return {};
}

}  // namespace memory_domain::audience
