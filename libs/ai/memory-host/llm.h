// The memory's model interface in a host program: every stage request names its model by a text
// that the host's stage models turn into a language model afresh, so a change of the host's
// settings applies to the next request without reopening anything.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/ai/memory-llm/memory_llm.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace memory_host::llm {

// Turns a stage's model text into a language model. Shared by any number of requests at once.
class StageModels {
 public:
  virtual ~StageModels() = default;
  // The language model for the text, or why there is none. May block (finding a program, signing
  // a key in): callers run it on the blocking pool.
  virtual std::expected<orvexcode_provider::SharedLanguageModel, std::string> model(std::string_view text) const = 0;
  // The name of the host's backend, for status views.
  virtual std::string backend() const = 0;
};

// The memory's provider over the host's stage models: each request is routed again (on the
// blocking pool), its `model` becomes the routed model's identifier, and a provider holding only
// that model serves it. A routing failure is the general failure kind with the routing's text.
class HostLlm final : public memory_llm::LlmProvider {
 public:
  explicit HostLlm(std::shared_ptr<const StageModels> models) : models_(std::move(models)) {}

  orvex_engine::Task<memory_llm::Result<memory_llm::LlmResponse>> complete(
      const memory_llm::LlmRequest& request) override;
  orvex_engine::Task<memory_llm::Result<memory_llm::LlmResponse>> complete_streaming_checked(
      const memory_llm::LlmRequest& request, memory_llm::stream_observer::StreamObserver& observer) override;
  // {"backend": the stage models' backend, "ok": true}; never fails.
  orvex_engine::Task<orvex_json::Value> status() override;

 private:
  struct Bound;
  orvex_engine::Task<memory_llm::Result<Bound>> bind(const memory_llm::LlmRequest& request) const;

  std::shared_ptr<const StageModels> models_;
};

}  // namespace memory_host::llm
