// The built-in models of the Anthropic, OpenAI and OpenRouter providers: one constructor per
// model, each building a fresh `ModelInfo` on every call (nothing is cached), and the shared
// builders they are made from. `built_in_models` lists every constructor once, in catalogue order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "libs/protocol/types/orvexcode-message/model.h"

namespace orvexcode_provider_catalog {

using orvexcode_message::model::ModelInfo;

// One built-in model: its section ("anthropic", "openai" or "openrouter"), the name of its
// constructor and the constructor itself.
struct CatalogEntry {
  std::string_view section;
  std::string_view constructor;
  ModelInfo (*build)();
};

std::span<const CatalogEntry> built_in_models();

namespace anthropic {

// A Claude model with adaptive reasoning: 1000000 / 128000 tokens, no temperature, cache writes
// at 1.25 times the input price.
ModelInfo claude_adaptive(std::string_view id, std::string_view name, std::string_view family, double input,
                          double output, double cache_read);

ModelInfo claude_opus_5_5();
ModelInfo claude_fable_5_1();
ModelInfo claude_sonnet_5_5();
ModelInfo claude_haiku_5_5();
ModelInfo claude_fable_5();
ModelInfo claude_opus_5();
ModelInfo claude_sonnet_5();
ModelInfo claude_opus_4_8();
ModelInfo claude_opus_4_7();
ModelInfo claude_haiku_4_5();
ModelInfo claude_opus_4_6();
ModelInfo claude_sonnet_4_6();
ModelInfo claude_opus_4_5();
ModelInfo claude_sonnet_4_5();

}  // namespace anthropic

namespace openai {

// An OpenAI reasoning model: output 128000 tokens, no temperature, tool calls unless `no_tools`,
// cache writes at 1.25 times the input price. The cache-read price comes before the output price.
ModelInfo gpt_reasoning(std::string_view id, std::string_view name, std::string_view family, double input,
                        double cache_read, double output, std::uint32_t context, bool no_tools);

ModelInfo gpt_6_astra();
ModelInfo gpt_6_1_sol();
ModelInfo gpt_6_sol();
ModelInfo gpt_6_luna();
ModelInfo gpt_5_6();
ModelInfo gpt_5_6_terra();
ModelInfo gpt_5_6_luna();
ModelInfo gpt_5_4_mini();
ModelInfo gpt_5_4_nano();
ModelInfo gpt_5_2();
ModelInfo gpt_5_1();
ModelInfo gpt_5();
ModelInfo gpt_5_mini();
ModelInfo gpt_5_nano();
ModelInfo gpt_4_1();
ModelInfo gpt_4_1_mini();
ModelInfo gpt_4_1_nano();
ModelInfo o3();
ModelInfo o3_mini();
ModelInfo o4_mini();
ModelInfo gpt_4o();
ModelInfo gpt_4o_mini();
ModelInfo o1();

}  // namespace openai

namespace openrouter {

// `base` served through OpenRouter: only the id, the name and the provider change.
ModelInfo openrouter_model(ModelInfo base, std::string_view id, std::string_view name);

ModelInfo openai_gpt_5_2();
ModelInfo openai_gpt_5_1();
ModelInfo openai_gpt_4o();
ModelInfo openai_gpt_4o_mini();

}  // namespace openrouter

}  // namespace orvexcode_provider_catalog
