// The memory engine's commands at the dispatcher: the `memory`, `wiki` and `sourcebook` namespaces. Each command
// gets its request context (the origin the consent gates carry, whether the system's turn was
// woken by live chat, whether the caller stands for the person, public mode) and goes to the
// memory engine's router.
#pragma once

#include <vector>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/chat-lanes/memory_port.h"
#include "desktop/host/host.h"
#include "desktop/memory-engine/wires.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::memory_commands {

// The 37 `memory`, `wiki` and `sourcebook` names the memory engine's router takes, for the
// dispatcher's table.
std::vector<std::string_view> names();

// The request context of one command of this caller.
orvex_memory_engine::wires::Ctx context(api::Core& core, const orvex_wm_types::caller::Caller& caller);

// The task agents' memory port over the booted engine: the scope as text (none for the host
// scope) and the opening block for it.
class Port final : public orvex_chat_lanes::lanes::memory_port::MemoryPort {
 public:
  explicit Port(api::Core& core) : core_(core) {}
  std::optional<orvex_chat_lanes::lanes::memory_port::Live> live() override;
  std::optional<std::string> scope_of(const orvex_desktop_permissions::provenance::Origin& origin) override;
  orvex_json::Value opening(const orvex_chat_lanes::lanes::memory_port::Engine& engine,
                            std::string_view conversation_id, const std::optional<std::string>& scope) override;

 private:
  api::Core& core_;
};

// Whether public mode is on now.
bool public_mode(api::Core& core);

// Runs the command; none when the router does not take the name.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::memory_commands
