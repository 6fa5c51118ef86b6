// What a task needs of the long-term memory engine: whether it runs, the scope a task's origin
// may reach, and the block that opens a task's view of memory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::memory_port {

// The running memory engine as the port hands it out; only the port that made it looks inside.
class Engine {
 public:
  virtual ~Engine() = default;
};

// The running engine with the conversation id of the chat's record.
struct Live {
  std::shared_ptr<Engine> engine;  // never null
  std::string conversation_id;
};

class MemoryPort {
 public:
  virtual ~MemoryPort() = default;

  // The running engine and the chat's conversation id; none while either is not set up.
  virtual std::optional<Live> live() = 0;
  // The memory scope allowed to a task of that origin, or none.
  virtual std::optional<std::string> scope_of(const orvex_desktop_permissions::provenance::Origin& origin) = 0;
  // The JSON block that opens a task's view of memory (and of the open library, when there is
  // one) for that engine, conversation and scope.
  virtual orvex_json::Value opening(const Engine& engine, std::string_view conversation_id,
                                    const std::optional<std::string>& scope) = 0;
};

}  // namespace orvex_chat_lanes::lanes::memory_port
