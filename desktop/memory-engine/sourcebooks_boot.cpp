#include "desktop/memory-engine/sourcebooks_boot.h"

namespace orvex_memory_engine::sourcebooks {

// No SourceBooks library is built into this program yet.
void boot(std::shared_ptr<const memory_host::llm::StageModels>) {}

}  // namespace orvex_memory_engine::sourcebooks
