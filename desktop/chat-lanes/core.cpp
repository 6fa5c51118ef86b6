#include "desktop/chat-lanes/core.h"

#include "desktop/chat-lanes/registry.h"

namespace orvex_chat_lanes::core {

lanes::registry::Registry& registry_of(LanesCore& core) {
  lanes::registry::Registry* own = core.task_registry();
  return own != nullptr ? *own : lanes::registry::registry();
}

}  // namespace orvex_chat_lanes::core
