#include "desktop/memory-engine/tools.h"

#include "desktop/memory-engine/wires.h"

namespace orvex_memory_engine::tools {

memory_host::tools::Scope scope_of(const orvex_desktop_permissions::provenance::Origin& origin, bool public_mode) {
  const wires::Reader reader = wires::reader_of(origin);
  if (const auto* viewers = std::get_if<wires::Viewers>(&reader)) return {viewers->handles, true};
  if (std::holds_alternative<wires::Outside>(reader)) return {std::vector<std::string>{}, true};
  return {std::nullopt, public_mode};
}

orvex_json::Value opening(const memory_service::memory::Memory& memory, const std::string& conversation,
                          const memory_host::tools::Scope& scope) {
  // No SourceBooks library is open in this build.
  return memory_host::tools::opening_with(memory, conversation, scope, std::nullopt);
}

}  // namespace orvex_memory_engine::tools
