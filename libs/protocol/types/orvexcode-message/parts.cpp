#include "libs/protocol/types/orvexcode-message/parts.h"

#include "libs/protocol/types/orvexcode-protocol/identity.h"

namespace orvexcode_message::session_record {

TextPart TextPart::create(std::string_view session_id, std::string_view message_id, std::string_view text) {
  static const orvex_clock::SystemClock clock;
  return create(session_id, message_id, text, clock);
}

TextPart TextPart::create(std::string_view session_id, std::string_view message_id, std::string_view text,
                          const orvex_clock::Clock& clock) {
  TextPart p;
  p.id = orvexcode_protocol::identity::Identifier::ascending(orvexcode_protocol::identity::Kind::Part, clock);
  p.session_id = session_id;
  p.message_id = message_id;
  p.text = text;
  p.time = PartTime::started(clock);
  return p;
}

bool operator==(const TextPart& a, const TextPart& b) {
  return a.id == b.id && a.session_id == b.session_id && a.message_id == b.message_id && a.text == b.text &&
         a.synthetic == b.synthetic && a.ignored == b.ignored && a.time == b.time &&
         same_json_if_present(a.metadata, b.metadata) && a.order == b.order;
}

std::string_view part_id(const MessagePart& part) noexcept {
  return std::visit([](const auto& p) -> std::string_view { return p.id; }, part);
}

std::string_view part_session_id(const MessagePart& part) noexcept {
  return std::visit([](const auto& p) -> std::string_view { return p.session_id; }, part);
}

std::string_view part_message_id(const MessagePart& part) noexcept {
  return std::visit([](const auto& p) -> std::string_view { return p.message_id; }, part);
}

}  // namespace orvexcode_message::session_record
