// The SourceBooks' start inside the memory's boot: it reports its own failures in the log and
// never stops the boot.
#pragma once

#include <memory>

#include "libs/ai/memory-host/llm.h"

namespace orvex_memory_engine::sourcebooks {

// Opens the SourceBooks library once, with `models` as its model source.
void boot(std::shared_ptr<const memory_host::llm::StageModels> models);

}  // namespace orvex_memory_engine::sourcebooks
