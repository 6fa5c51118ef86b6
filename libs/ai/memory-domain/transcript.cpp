#include "libs/ai/memory-domain/transcript.h"

namespace memory_domain::transcript {

std::vector<std::vector<ImportedMessage>> Transcript::turns() const {
  std::vector<std::vector<ImportedMessage>> out;
  for (const auto& m : messages) {
    if (m.role == ImportedRole::Assistant && !out.empty()) {
      out.back().push_back(m);
    } else {
      out.push_back({m});
    }
  }
  return out;
}

}  // namespace memory_domain::transcript
