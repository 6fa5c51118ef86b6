#include "libs/ai/memory-domain/config.h"

#include <cmath>

#include "libs/platform/text/white_space.h"

namespace memory_domain::config {

std::string default_model() { return "gpt-6.1-sol"; }
std::string low() { return "low"; }
std::string orvex() { return "orvex"; }
StageModel medium_model() { return StageModel::create(default_model(), "medium"); }
StageModel summariser_model() { return StageModel::create("gpt-6-luna", low()); }

MemoryConfig MemoryConfig::entity_wiki() {
  MemoryConfig c;
  c.wiki.entities = true;
  c.retrieval.pinned_pages = {"me"};
  c.thresholds.keep_recent_tokens = 3000;
  return c;
}

MemoryConfig MemoryConfig::unconfigured() {
  MemoryConfig c = entity_wiki();
  c.model_access = ModelAccess::Unconfigured;
  for (StageModel* s : {&c.observer, &c.reflector, &c.promoter, &c.responder, &c.summariser}) *s = {"", ""};
  return c;
}

const StageModel* MemoryConfig::stage(std::string_view name) const noexcept {
  const StageModel* stages[] = {&observer, &reflector, &promoter, &responder, &summariser};
  for (std::size_t i = 0; i < kStages.size(); ++i) {
    if (kStages[i] == name) return stages[i];
  }
  return nullptr;
}

std::optional<std::string> MemoryConfig::require_inference() const {
  if (model_access == ModelAccess::Unconfigured) return "Connect model access before processing this memory";
  for (std::string_view name : kStages) {
    if (orvex_text::trim(stage(name)->model).empty())
      return "Choose a model for the " + std::string(name) + " stage before processing this memory";
  }
  return std::nullopt;
}

std::optional<std::string> MemoryConfig::validate() const {
  if (model_access == ModelAccess::Unconfigured) {
    for (std::string_view name : kStages) {
      const StageModel* s = stage(name);
      if (!s->model.empty() || !s->effort.empty())
        return "Unconfigured model access cannot contain model or effort selections";
    }
  } else if (auto why = require_inference()) {
    return why;
  }
  if (thresholds.observe_after_messages == 0) return "thresholds.observe_after_messages must be at least 1";
  if (thresholds.reflect_after_observations == 0) return "thresholds.reflect_after_observations must be at least 1";
  const double c = thresholds.min_promote_confidence;
  if (std::isnan(c) || c < 0 || c > 1) return "thresholds.min_promote_confidence must be between 0 and 1";
  if (short_term.max_full_turns == 0 || short_term.max_summary_turns == 0 || short_term.search_hits == 0)
    return "short_term limits must be at least 1";
  if (short_term.max_message_chars < 200) return "short_term.max_message_chars must be at least 200";
  return std::nullopt;
}

}  // namespace memory_domain::config
