#include "libs/protocol/types/orvexcode-message/part_base.h"

#include "libs/platform/json/same.h"
#include "libs/protocol/types/orvexcode-message/session_record.h"

namespace orvexcode_message::session_record {

PartTime PartTime::started() { return PartTime{MessageTime::now().created, std::nullopt}; }
PartTime PartTime::started(const orvex_clock::Clock& clock) { return PartTime{epoch_ms(clock), std::nullopt}; }

bool same_json_if_present(const std::optional<orvex_json::Value>& a, const std::optional<orvex_json::Value>& b) {
  if (!a || !b) return !a && !b;
  return orvex_json::same_json(*a, *b);
}

}  // namespace orvexcode_message::session_record
