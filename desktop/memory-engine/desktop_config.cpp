#include "desktop/memory-engine/desktop_config.h"

namespace orvex_memory_engine {

using memory_domain::config::MemoryConfig;

MemoryConfig desktop_config() {
  const MemoryConfig preset = MemoryConfig::entity_wiki();
  MemoryConfig c;
  c.model_access = memory_domain::config::ModelAccess::Configured;
  c.llm = "orvex";
  for (auto* stage : {&c.observer, &c.reflector, &c.promoter, &c.responder, &c.summariser}) {
    *stage = memory_domain::config::StageModel::create("lane:fast", "low");
  }
  c.thresholds.observe_after_messages = 16;
  c.thresholds.keep_recent_messages = 4;
  c.thresholds.keep_recent_tokens = 8000;
  c.thresholds.max_context_tokens = 16000;
  c.thresholds.reflect_after_observations = 6;
  c.thresholds.min_promote_confidence = 0.6;
  c.thresholds.consolidate_on_conversation_end = true;
  c.retrieval = preset.retrieval;
  c.short_term = preset.short_term;
  c.wiki = preset.wiki;
  return c;
}

}  // namespace orvex_memory_engine
