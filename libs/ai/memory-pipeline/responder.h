// The reply side of a memory: its model interface and the builder of a reply's context.
#pragma once

#include <memory>

#include "libs/ai/memory-llm/memory_llm.h"
#include "libs/ai/memory-pipeline/context.h"

namespace memory_pipeline::responder {

struct Responder {
  std::shared_ptr<memory_llm::LlmProvider> llm;
  context::ContextBuilder builder;
};

}  // namespace memory_pipeline::responder
