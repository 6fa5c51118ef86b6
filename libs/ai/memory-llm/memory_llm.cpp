#include "libs/ai/memory-llm/memory_llm.h"

namespace memory_llm {

std::string_view LlmError::label() const noexcept {
  switch (kind) {
    case Kind::Auth: return "auth";
    case Kind::Unavailable: return "unavailable";
    case Kind::Rejected: return "rejected";
    case Kind::InvalidOutput: return "invalid_output";
    case Kind::Other: return "other";
  }
  return "other";
}

}  // namespace memory_llm
