// The receiver of the events memory code reports while it changes a memory: shared, and usable
// from several threads at once.
#pragma once

#include <string_view>

#include "libs/platform/json/value.h"

namespace memory_domain::shared {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // One event: its type ("llm.call", "retrieval.step", ...) and its payload object.
  virtual void emit(std::string_view type, const orvex_json::Object& payload) = 0;
};

}  // namespace memory_domain::shared
