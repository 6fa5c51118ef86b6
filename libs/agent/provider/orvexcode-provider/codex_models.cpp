#include "libs/agent/provider/orvexcode-provider/codex_models.h"

#include "libs/agent/provider/orvexcode-provider/text_model.h"

namespace orvexcode_provider::codex::models {

ModelInfo gpt_5_codex_model(std::string_view id, std::string_view name) {
  ModelInfo m = text_model("openai-codex", id, name, {.context = 272000, .output = 128000});
  m.family = "gpt-5-codex";
  m.capabilities.reasoning = true;
  m.capabilities.attachment = true;
  m.capabilities.interleaved = true;
  m.capabilities.input.image = true;
  m.tokenizer.id = "cl100k_base";
  return m;
}

ModelInfo gpt_6_1_sol() { return gpt_5_codex_model("gpt-6.1-sol", "GPT-6.1 Sol"); }
ModelInfo gpt_6_1_terra() { return gpt_5_codex_model("gpt-6.1-terra", "GPT-6.1 Terra"); }
ModelInfo gpt_6_astra() { return gpt_5_codex_model("gpt-6-astra", "GPT-6 Astra"); }
ModelInfo gpt_6_sol() { return gpt_5_codex_model("gpt-6-sol", "GPT-6 Sol"); }
ModelInfo gpt_6_luna() { return gpt_5_codex_model("gpt-6-luna", "GPT-6 Luna"); }
ModelInfo gpt_5_6_terra() { return gpt_5_codex_model("gpt-5.6-terra", "GPT-5.6 Terra"); }
ModelInfo gpt_5_6_luna() { return gpt_5_codex_model("gpt-5.6-luna", "GPT-5.6 Luna"); }
ModelInfo gpt_5_6_sol() { return gpt_5_codex_model("gpt-5.6-sol", "GPT-5.6 Sol"); }
ModelInfo gpt_5_5() { return gpt_5_codex_model("gpt-5.5", "GPT-5.5"); }

}  // namespace orvexcode_provider::codex::models
