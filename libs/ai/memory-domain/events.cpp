#include "libs/ai/memory-domain/events.h"

namespace memory_domain::events {

Event Event::create(std::uint64_t seq, std::string type, std::uint64_t turn, orvex_json::Object payload) {
  return Event{seq, std::move(type), turn, ids::now(), std::move(payload)};
}

orvex_json::Object payload(orvex_json::Value value) {
  if (value.is_object()) return std::move(value.as_object());
  orvex_json::Object wrapped;
  wrapped.push_back("value", std::move(value));
  return wrapped;
}

}  // namespace memory_domain::events
