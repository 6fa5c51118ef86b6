#include "libs/ai/memory-host/llm.h"

#include <utility>

#include "libs/ai/memory-provider-orvex/provider.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"

namespace memory_host::llm {

using memory_llm::LlmError;
using memory_llm::LlmRequest;
using memory_llm::LlmResponse;

// The provider holding the routed model, and the request copied with that model's identifier.
struct HostLlm::Bound {
  std::shared_ptr<memory_provider_orvex::OrvexProvider> provider;
  LlmRequest request;
};

orvex_engine::Task<memory_llm::Result<HostLlm::Bound>> HostLlm::bind(const LlmRequest& request) const {
  auto routed = co_await orvex_engine::blocking([models = models_, text = request.model] { return models->model(text); });
  if (!routed) co_return std::unexpected(LlmError::other(std::move(routed.error())));
  LlmRequest copy = request;
  copy.model = (*routed)->model_info().id;
  co_return Bound{memory_provider_orvex::OrvexProvider::over(std::move(*routed)), std::move(copy)};
}

orvex_engine::Task<memory_llm::Result<LlmResponse>> HostLlm::complete(const LlmRequest& request) {
  auto bound = co_await bind(request);
  if (!bound) co_return std::unexpected(std::move(bound.error()));
  co_return co_await bound->provider->complete(bound->request);
}

orvex_engine::Task<memory_llm::Result<LlmResponse>> HostLlm::complete_streaming_checked(
    const LlmRequest& request, memory_llm::stream_observer::StreamObserver& observer) {
  auto bound = co_await bind(request);
  if (!bound) co_return std::unexpected(std::move(bound.error()));
  co_return co_await bound->provider->complete_streaming_checked(bound->request, observer);
}

orvex_engine::Task<orvex_json::Value> HostLlm::status() {
  orvex_json::Object out;
  out.push_back("backend", models_->backend());
  out.push_back("ok", true);
  co_return orvex_json::Value(std::move(out));
}

}  // namespace memory_host::llm
