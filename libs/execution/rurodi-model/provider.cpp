#include "libs/execution/rurodi-model/provider.h"

namespace rurodi_model::model {

std::string Error::to_string() const {
  std::string text = message;
  for (const std::string& cause : causes) {
    text += ": ";
    text += cause;
  }
  return text;
}

orvex_engine::Task<Generated> ModelProvider::generate_with_result_schema(CallValue call, std::string system_prompt,
                                                                         std::string task_prompt,
                                                                         std::vector<Message> conversation,
                                                                         std::vector<std::string> tools,
                                                                         orvex_json::Value /*result_schema*/) {
  // Not a coroutine of its own: the arguments move into generate's frame, and its task is the answer.
  return generate(call, std::move(system_prompt), std::move(task_prompt), std::move(conversation), std::move(tools));
}

}  // namespace rurodi_model::model
