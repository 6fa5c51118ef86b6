// The memory host's stage models with no model behind them: every stage's request is refused, so
// nothing reaches a model. For tests and benchmarks that open a memory or a SourceBooks library.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "libs/ai/memory-host/llm.h"

namespace orvex_testing {

class NoStageModels final : public memory_host::llm::StageModels {
 public:
  std::expected<orvexcode_provider::SharedLanguageModel, std::string> model(std::string_view) const override {
    return std::unexpected(std::string("no model here"));
  }
  std::string backend() const override { return "test"; }
};

}  // namespace orvex_testing
