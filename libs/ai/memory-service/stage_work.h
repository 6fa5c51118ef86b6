// The stage-work journal: a model interface around a memory-bound one that records every stage
// call in the memory's ledger before it is sent and again once its outcome is known, so that an
// answered call is reused instead of being sent again, and a call whose outcome is uncertain is
// never repeated silently. One journalled call of a memory runs at a time; the others capture
// their work as Queued while they wait.
//
// Once a journalled call fails its work is Interrupted, and the ledger then refuses every further
// capture of the memory until an explicit recovery (which does not exist yet): the desktop's
// model interface binds no memory, so no caller there journals.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/ai/memory-domain/config.h"
#include "libs/ai/memory-domain/dag_records.h"
#include "libs/ai/memory-llm/memory_llm.h"
#include "libs/ai/memory-service/memory.h"

namespace memory_service::memory::stage_work {

inline constexpr std::string_view kNotRetained = "Stage work could not be retained: ";
inline constexpr std::string_view kNotRepeated =
    "Stage work is running or interrupted; it will not be repeated automatically";
inline constexpr std::string_view kResponderAttempts = "Responder attempts cannot use the stage journal";
inline constexpr std::string_view kUncertain = "Request outcome is uncertain: ";
// At most this many characters of a failed call's error are kept with its work.
inline constexpr std::size_t kUncertainChars = 2048;

// The error of a stage-work permit that is closed (never while the memory is open).
memory_llm::LlmError error(std::string_view closed);

// The bound interface itself when the scope has no account binding (nothing journalled); a
// journal around it otherwise.
std::shared_ptr<memory_llm::LlmProvider> journal(Memory memory, std::shared_ptr<memory_llm::LlmProvider> bound,
                                                 memory_domain::config::MemoryConfig config,
                                                 memory_llm::MemoryScope scope);

class Journal final : public memory_llm::LlmProvider, public std::enable_shared_from_this<Journal> {
 public:
  Journal(memory_domain::config::MemoryConfig config, orvexcode_message::attempt_record::Binding binding,
          Memory memory, std::shared_ptr<memory_llm::LlmProvider> provider)
      : config_(std::move(config)),
        binding_(std::move(binding)),
        memory_(std::move(memory)),
        provider_(std::move(provider)) {}

  orvex_engine::Task<memory_llm::Result<memory_llm::LlmResponse>> complete(
      const memory_llm::LlmRequest& request) override;
  orvex_engine::Task<memory_llm::Result<memory_llm::LlmResponse>> complete_streaming_checked(
      const memory_llm::LlmRequest& request, memory_llm::stream_observer::StreamObserver& observer) override;
  orvex_engine::Task<orvex_json::Value> status() override;
  orvex_engine::Task<std::vector<std::string>> models() override;

  // The work of the request, found or newly captured as Queued.
  orvex_engine::Task<memory_llm::Result<memory_domain::dag::stage_work::StageWorkState>> admit(
      const memory_llm::LlmRequest& request);
  // Commits the work's move to the phase; its new state.
  orvex_engine::Task<memory_llm::Result<memory_domain::dag::stage_work::StageWorkState>> change(
      memory_domain::dag::stage_work::StageWorkState work, orvexcode_message::attempt_record::Phase phase,
      std::optional<orvex_json::Value> result, std::optional<std::string> error);

 private:
  memory_domain::config::MemoryConfig config_;
  orvexcode_message::attempt_record::Binding binding_;
  Memory memory_;
  std::shared_ptr<memory_llm::LlmProvider> provider_;
};

// The caller's observer during the bound call: every piece the model streams becomes one of the
// caller's checkpoints, so the caller can still stop the call but sees no partial text.
class Deferred final : public memory_llm::stream_observer::StreamObserver {
 public:
  explicit Deferred(memory_llm::stream_observer::StreamObserver& inner) : inner_(inner) {}
  std::shared_ptr<orvex_request_phases::admission::Admission> request_admission() const override {
    return inner_.request_admission();
  }
  orvex_engine::Task<memory_llm::Result<void>> checkpoint() override;
  orvex_engine::Task<memory_llm::Result<void>> observe(std::optional<std::string> piece) override;

 private:
  memory_llm::stream_observer::StreamObserver& inner_;
};

}  // namespace memory_service::memory::stage_work
