// The built-in models of the hosted Quillmark service. Both share every field but their id and
// name; each call builds a fresh record.
#pragma once

#include <string_view>

#include "libs/protocol/types/orvexcode-message/model.h"

namespace orvexcode_provider::quillmark::models {

using orvexcode_message::model::ModelInfo;

// A Quillmark model: family "orvex", free, 128000 / 16384 tokens, tool calls and temperature,
// text in and out.
ModelInfo orvex_model(std::string_view id, std::string_view name);

// "orvex/gpt", "Orvex GPT".
ModelInfo orvex_gpt();
// "orvex/qwen", "Orvex QWEN".
ModelInfo orvex_qwen();

}  // namespace orvexcode_provider::quillmark::models
