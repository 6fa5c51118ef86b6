#include "desktop/chat-lanes/task_memory.h"

#include "desktop/chat-lanes/registry.h"

namespace orvex_chat_lanes::lanes::task_memory {

std::optional<orvex_json::Value> block(memory_port::MemoryPort& memory, const registry::Task& task) {
  const std::optional<memory_port::Live> live = memory.live();
  const std::optional<std::string> scope = memory.scope_of(task.origin());
  if (live) return memory.opening(*live->engine, live->conversation_id, scope);
  if (!scope) return std::nullopt;
  return orvex_json::Value(orvex_json::Object{{"source", "memory"},
                                              {"scope", "viewers"},
                                              {"resident", orvex_json::Array{}},
                                              {"tools", orvex_json::Array{}},
                                              {"unavailable", true}});
}

}  // namespace orvex_chat_lanes::lanes::task_memory
