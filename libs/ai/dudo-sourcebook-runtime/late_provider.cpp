#include "libs/ai/dudo-sourcebook-runtime/late_provider.h"

#include <mutex>
#include <shared_mutex>

namespace dudo_sourcebook_runtime::late_provider {

void LateProvider::set(std::shared_ptr<sb_llm::LlmProvider> provider) {
  std::shared_ptr<sb_llm::LlmProvider> old;
  {
    std::unique_lock lock(lock_);
    old = std::exchange(provider_, std::move(provider));
  }
  // `old` goes here, after the lock is let go.
}

std::shared_ptr<sb_llm::LlmProvider> LateProvider::bound() const {
  std::shared_lock lock(lock_);
  return provider_;
}

std::string LateProvider::name() const {
  const std::shared_ptr<sb_llm::LlmProvider> provider = bound();
  if (!provider) return std::string(kUnboundName);
  return provider->name();
}

orvex_engine::Task<sb_llm::ProviderStatus> LateProvider::status() {
  const std::shared_ptr<sb_llm::LlmProvider> provider = bound();
  if (!provider) {
    sb_llm::ProviderStatus unbound;
    unbound.provider = "orvex";
    unbound.ready = false;
    unbound.error = std::string(kUnboundStatus);
    co_return unbound;
  }
  co_return co_await provider->status();
}

orvex_engine::Task<sb_llm::Result<sb_llm::Reply>> LateProvider::complete(sb_llm::Request request,
                                                                         sb_llm::OnText on_text) {
  const std::shared_ptr<sb_llm::LlmProvider> provider = bound();
  if (!provider) co_return std::unexpected(sb_llm::LlmError::unavailable(std::string(kUnboundCompletion)));
  co_return co_await provider->complete(std::move(request), std::move(on_text));
}

}  // namespace dudo_sourcebook_runtime::late_provider
