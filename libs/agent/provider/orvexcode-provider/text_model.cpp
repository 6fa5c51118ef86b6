#include "libs/agent/provider/orvexcode-provider/text_model.h"

#include <string>

namespace orvexcode_provider {

using namespace orvexcode_message::model;

ModelInfo text_model(std::string_view provider_id, std::string_view id, std::string_view name, ModelLimit limit) {
  return ModelInfo{.id = std::string(id),
                   .provider_id = std::string(provider_id),
                   .name = std::string(name),
                   .family = std::nullopt,
                   .capabilities = {.temperature = true,
                                    .reasoning = false,
                                    .attachment = false,
                                    .tool_call = true,
                                    .input = {.text = true},
                                    .output = {.text = true},
                                    .interleaved = false},
                   .cost = {},
                   .limit = limit,
                   .status = ModelStatus::Active,
                   .tokenizer = {.id = std::nullopt, .chars_per_token = 4.0F}};
}

}  // namespace orvexcode_provider
