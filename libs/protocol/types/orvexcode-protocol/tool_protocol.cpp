#include "libs/protocol/types/orvexcode-protocol/tool_protocol.h"

namespace orvexcode_protocol::execution {

std::string_view debug_name(ToolEvidence evidence) noexcept {
  switch (evidence) {
    case ToolEvidence::None: return "None";
    case ToolEvidence::ProvenUnexecuted: return "ProvenUnexecuted";
    case ToolEvidence::Confirmed: return "Confirmed";
    case ToolEvidence::Uncertain: return "Uncertain";
  }
  return "Unknown";
}

}  // namespace orvexcode_protocol::execution
