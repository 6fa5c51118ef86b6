#include "libs/sourcebook/sb-llm/llm.h"

namespace sb_llm {

std::string LlmError::to_string() const {
  if (kind == Kind::Refused) return "The model refused the request (" + std::to_string(status) + "): " + message;
  return message;
}

}  // namespace sb_llm
