// The model interfaces a profile's memories may name, by provider name, each traced under it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "libs/ai/memory-llm/memory_llm.h"
#include "libs/ai/memory-service/error.h"

namespace memory_service::providers {

class ProviderRegistry {
 public:
  static ProviderRegistry empty(std::string name) {
    ProviderRegistry r;
    r.name_ = std::move(name);
    return r;
  }
  // Stores the provider, traced under the name, in place of any earlier one of that name.
  static ProviderRegistry with(ProviderRegistry registry, std::string name, std::shared_ptr<memory_llm::LlmProvider> provider);
  // "unknown LLM provider '<name>' (known: <names, by byte order, joined by ", ">)" as a bad request.
  std::expected<std::shared_ptr<memory_llm::LlmProvider>, error::ServiceError> get(std::string_view name) const;
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
  std::map<std::string, std::shared_ptr<memory_llm::LlmProvider>, std::less<>> providers_;
};

}  // namespace memory_service::providers
