#include "libs/protocol/types/orvexcode-message/reasoning_options.h"

#include "libs/protocol/types/models-api/inference_options.h"

namespace orvexcode_message::reasoning_options {

std::expected<void, std::string> validate_effort(std::string_view slug) {
  models_api::inference_options::InferenceOptions options;
  options.reasoning_efforts.emplace_back(slug);
  return options.validate();
}

}  // namespace orvexcode_message::reasoning_options
