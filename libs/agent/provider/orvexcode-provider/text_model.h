// The record every non-catalogue model record starts from.
#pragma once

#include <string_view>

#include "libs/protocol/types/orvexcode-message/model.h"

namespace orvexcode_provider {

// A model that reads and writes text only: temperature and tool calls, no reasoning, attachments
// or interleaving, no prices, status Active, 4.0 characters per token without a tokenizer id and
// no family.
orvexcode_message::model::ModelInfo text_model(std::string_view provider_id, std::string_view id,
                                               std::string_view name, orvexcode_message::model::ModelLimit limit);

}  // namespace orvexcode_provider
