// One entry of a memory's event log: its number, its name, the memory's turn, when, and a JSON
// object of details.
#pragma once

#include <cstdint>
#include <string>

#include "libs/ai/memory-domain/ids.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace memory_domain::events {

struct Event {
  std::uint64_t seq = 0;
  std::string type;
  std::uint64_t turn = 0;
  ids::Timestamp ts;
  orvex_json::Object payload;

  // An event stamped now; the payload is kept as given (pass it through `payload` first).
  static Event create(std::uint64_t seq, std::string type, std::uint64_t turn, orvex_json::Object payload);

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Event>("Event", field("seq", &Event::seq), field("type", &Event::type),
                                     field("turn", &Event::turn), field("ts", &Event::ts).default_with(&ids::now),
                                     field("payload", &Event::payload, orvex_json::defaulted));
  }
  friend bool operator==(const Event&, const Event&) = default;
};

// An object as it is; any other value wrapped as {"value": <value>}.
orvex_json::Object payload(orvex_json::Value value);

}  // namespace memory_domain::events
