// The task agents' side of the memory: the reading scope a task's origin allows, and the opening
// block of its prompt.
#pragma once

#include <optional>
#include <string>

#include "desktop/shared/permissions/provenance.h"
#include "libs/ai/memory-host/tools.h"

namespace orvex_memory_engine::tools {

// The person reads with the given public mode; outside and viewers' requests read as viewers (an
// empty list for outside) with public mode on.
memory_host::tools::Scope scope_of(const orvex_desktop_permissions::provenance::Origin& origin, bool public_mode);

// The scope as the task agents' memory port speaks it: none for the host scope, else
// {"viewers": [...] or null, "publicMode": bool}; and that text read back: the host scope for none,
// and for a text that does not read as a scope, an outside request's (no viewer, scoped).
std::optional<std::string> scope_text(const memory_host::tools::Scope& scope);
memory_host::tools::Scope scope_from_text(const std::optional<std::string>& text);

// The opening block for the memory, its live conversation and the scope; the SourceBooks join in
// when their library is open.
orvex_json::Value opening(const memory_service::memory::Memory& memory, const std::string& conversation,
                          const memory_host::tools::Scope& scope);

}  // namespace orvex_memory_engine::tools
