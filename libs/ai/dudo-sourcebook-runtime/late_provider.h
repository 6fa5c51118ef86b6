// The SourceBooks service's language model, bound after the service has opened: until a provider
// is set every call answers that no model is connected; afterwards every call goes to the
// provider set last.
#pragma once

#include <memory>
#include <string>

#include "libs/platform/thread/rw_lock.h"
#include "libs/sourcebook/sb-llm/llm.h"

namespace dudo_sourcebook_runtime::late_provider {

inline constexpr std::string_view kUnboundName = "orvex:unconnected";
inline constexpr std::string_view kUnboundStatus = "Connect a model in Settings";
inline constexpr std::string_view kUnboundCompletion =
    "Connect a model in Settings so SourceBooks can read sources into its wiki";

class LateProvider final : public sb_llm::LlmProvider {
 public:
  // Puts `provider` in the slot; the one there before is released.
  void set(std::shared_ptr<sb_llm::LlmProvider> provider);

  std::string name() const override;
  orvex_engine::Task<sb_llm::ProviderStatus> status() override;
  orvex_engine::Task<sb_llm::Result<sb_llm::Reply>> complete(sb_llm::Request request,
                                                             sb_llm::OnText on_text) override;

 private:
  // The read lock is held only to copy the handle out, never across a call to the provider.
  std::shared_ptr<sb_llm::LlmProvider> bound() const;

  mutable orvex_thread::RwLock lock_;
  std::shared_ptr<sb_llm::LlmProvider> provider_;
};

}  // namespace dudo_sourcebook_runtime::late_provider
