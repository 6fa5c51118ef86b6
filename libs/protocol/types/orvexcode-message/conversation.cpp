#include "libs/protocol/types/orvexcode-message/conversation.h"

namespace orvexcode_message::conversation {

std::string_view role_name(Role role) noexcept {
  switch (role) {
    case Role::System: return "System";
    case Role::User: return "User";
    case Role::Assistant: return "Assistant";
    case Role::Tool: return "Tool";
  }
  return "Unknown";
}

Message Message::user(std::string text) {
  Message m;
  m.role = Role::User;
  m.content.emplace_back(content_part::Text{std::move(text)});
  return m;
}

std::string Message::text() const {
  std::string joined;
  for (const ContentPart& part : content) {
    if (const auto* t = std::get_if<content_part::Text>(&part)) joined += t->text;
  }
  return joined;
}

}  // namespace orvexcode_message::conversation
