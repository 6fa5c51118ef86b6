// The book model over the memory's model binding: each book request becomes one memory-model
// request of stage "sourcebook" (or "sourcebook." and the purpose), streamed, with the binding's
// errors mapped onto the book model's three kinds.
#pragma once

#include <memory>
#include <string>

#include "libs/ai/memory-llm/memory_llm.h"
#include "libs/sourcebook/sb-llm/llm.h"

namespace sb_provider_orvex {

// The model and effort sent with every request.
struct StageModel {
  std::string model;
  std::string effort;
};

namespace mapping {

// The memory-model request of a book request; `Invalid` "Tool arguments must be a JSON object"
// when a tool call's arguments are neither an object nor null.
sb_llm::Result<memory_llm::LlmRequest> request(const sb_llm::Request& request, const StageModel& stage);
// The book reply of a memory-model response: token counts capped at the largest signed count.
sb_llm::Reply reply(const memory_llm::LlmResponse& response);
// Auth and Unavailable become `Unavailable`; InvalidOutput and Other `Invalid`; Rejected
// `Refused` with status 400. The message is kept.
sb_llm::LlmError error(const memory_llm::LlmError& error);

}  // namespace mapping

class OrvexSourcebookProvider final : public sb_llm::LlmProvider {
 public:
  OrvexSourcebookProvider(std::shared_ptr<memory_llm::LlmProvider> llm, StageModel stage)
      : llm_(std::move(llm)), stage_(std::move(stage)) {}

  // "orvex:" and the stage's model.
  std::string name() const override;
  orvex_engine::Task<sb_llm::ProviderStatus> status() override;
  orvex_engine::Task<sb_llm::Result<sb_llm::Reply>> complete(sb_llm::Request request,
                                                             sb_llm::OnText on_text) override;

 private:
  std::shared_ptr<memory_llm::LlmProvider> llm_;
  StageModel stage_;
};

}  // namespace sb_provider_orvex
