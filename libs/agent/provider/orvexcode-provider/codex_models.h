// The built-in models of the "openai-codex" provider. All are made by `gpt_5_codex_model` and
// differ only in id and name; each call builds a fresh record.
#pragma once

#include <string_view>

#include "libs/protocol/types/orvexcode-message/model.h"

namespace orvexcode_provider::codex::models {

using orvexcode_message::model::ModelInfo;

// A Codex model: family "gpt-5-codex", 272000 / 128000 tokens, reasoning, temperature,
// attachments, tool calls and interleaving, text and image in, text out, no prices, the
// "cl100k_base" tokenizer.
ModelInfo gpt_5_codex_model(std::string_view id, std::string_view name);

ModelInfo gpt_6_1_sol();
ModelInfo gpt_6_1_terra();
ModelInfo gpt_6_astra();
ModelInfo gpt_6_sol();
ModelInfo gpt_6_luna();
ModelInfo gpt_5_6_terra();
ModelInfo gpt_5_6_luna();
ModelInfo gpt_5_6_sol();
ModelInfo gpt_5_5();

}  // namespace orvexcode_provider::codex::models
