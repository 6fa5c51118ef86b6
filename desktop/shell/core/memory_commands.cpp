#include "desktop/shell/core/memory_commands.h"

#include <utility>

#include "desktop/consent/gate.h"
#include "desktop/consent/gates.h"
#include "desktop/consent/public_mode.h"
#include "desktop/memory-engine/boot_adapter.h"
#include "desktop/memory-engine/sourcebook_route.h"
#include "desktop/memory-engine/tools.h"
#include "libs/ai/memory-service/memory.h"
#include "desktop/shell/core/core.h"

namespace orvex_desktop::memory_commands {

std::vector<std::string_view> names() { return orvex_memory_engine::sourcebooks::names(); }

bool public_mode(api::Core& core) { return orvex_consent::privacy::current(*core.workbench()).on; }

namespace {

namespace port = orvex_chat_lanes::lanes::memory_port;

// The booted memory as the port hands it out.
class LiveMemory final : public port::Engine {
 public:
  explicit LiveMemory(dudo_memory_runtime::MemoryHandle memory) : memory(std::move(memory)) {}
  dudo_memory_runtime::MemoryHandle memory;
};

}  // namespace

std::optional<port::Live> Port::live() {
  std::optional<orvex_memory_engine::boot_adapter::Live> live = orvex_memory_engine::boot_adapter::live();
  if (!live) return std::nullopt;
  return port::Live{std::make_shared<LiveMemory>(std::move(live->memory)), std::move(live->conversation)};
}

std::optional<std::string> Port::scope_of(const orvex_desktop_permissions::provenance::Origin& origin) {
  return orvex_memory_engine::tools::scope_text(orvex_memory_engine::tools::scope_of(origin, public_mode(core_)));
}

orvex_json::Value Port::opening(const port::Engine& engine, std::string_view conversation_id,
                                const std::optional<std::string>& scope) {
  const auto& live = dynamic_cast<const LiveMemory&>(engine);
  return orvex_memory_engine::tools::opening(*live.memory, std::string(conversation_id),
                                             orvex_memory_engine::tools::scope_from_text(scope));
}

orvex_memory_engine::wires::Ctx context(api::Core& core, const orvex_wm_types::caller::Caller& caller) {
  // Only the system's own turn can have been woken by live chat.
  const bool live_turn = caller.address() == "system" && core.wake_state().in_live_turn();
  const bool person = orvex_policy::permissions::consent_gate::stands_for_the_person(caller);
  return orvex_memory_engine::wires::Ctx::create(orvex_consent::gates::current(), live_turn, person, public_mode(core));
}

orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args) {
  if (!orvex_memory_engine::sourcebooks::routes(name)) co_return std::nullopt;
  orvex_memory_engine::wires::Ctx ctx = context(*core, caller);
  std::string address = caller.address();
  auto routed = co_await orvex_memory_engine::sourcebooks::route(std::move(args), std::move(ctx), std::move(address),
                                                                 std::move(name));
  if (!routed) co_return std::nullopt;
  co_return std::move(*routed);
}

}  // namespace orvex_desktop::memory_commands
