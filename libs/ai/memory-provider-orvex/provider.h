// The memory's model interface over the workbench's model adapters. Every completion is one
// streamed, checked call: the caller's observer may stop it before the request goes, before each
// streamed item and before the answer returns; it sees every piece of answer text; and an attempt
// it hands over from an earlier, interrupted run binds the call to that execution under the
// credential admission the observer supplies. The streamed items become one `LlmResponse`, and a
// tally of the stream is reported at its end (on the current span and in the log).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/ai/memory-llm/memory_llm.h"

namespace memory_provider_orvex {

inline constexpr std::string_view kTarget = "memory_provider_orvex";

// How to build an adapter when no ready model is given.
struct Connection {
  std::string provider;  // the provider identifier ("openai", "custom", "codex", ...)
  std::string base_url;  // empty: none
  std::optional<std::string> api_key;
  std::optional<std::string> codex_home;  // the sign-in folder of the Codex identifiers
};

using AccountBinding = orvexcode_message::attempt_record::Binding;

// Turns a memory's account binding and a model name into the model to use.
class AuthorityResolver {
 public:
  virtual ~AuthorityResolver() = default;
  virtual orvex_engine::Task<memory_llm::Result<orvexcode_provider::SharedLanguageModel>> resolve(
      AccountBinding binding, std::string model) = 0;
};

// The per-call count of a stream.
struct Tally {
  std::optional<std::string> finish;  // the finish reason's name
  std::uint64_t text_chars = 0;       // characters, not bytes
  std::uint64_t reasoning_chars = 0;
  std::uint64_t chunks = 0;

  // Records "llm.reasoning_chars" and "llm.finish" on the current span, then the debug record
  // "model reply streamed", or the warning "model reply has no text and no tool calls".
  void report(const memory_llm::LlmRequest& request, const memory_llm::LlmResponse& response) const;
};

class OrvexProvider final : public memory_llm::LlmProvider {
 public:
  // Each part may be absent; the memory host sets only `model`.
  struct Parts {
    std::optional<Connection> connection{};
    std::optional<AccountBinding> binding{};
    std::optional<memory_llm::MemoryScope> scope{};
    orvexcode_provider::SharedLanguageModel model{};
    std::shared_ptr<AuthorityResolver> authority{};
  };

  static std::shared_ptr<OrvexProvider> create(Parts parts) { return std::make_shared<OrvexProvider>(std::move(parts)); }
  static std::shared_ptr<OrvexProvider> over(orvexcode_provider::SharedLanguageModel model) {
    return create(Parts{.model = std::move(model)});
  }
  explicit OrvexProvider(Parts parts) : parts_(std::move(parts)) {}

  const Parts& parts() const noexcept { return parts_; }

  // The adapter for the requested model name: the ready model (switched through `with_model` for
  // another name), else one built from the connection.
  orvex_engine::Task<memory_llm::Result<orvexcode_provider::SharedLanguageModel>> model(
      std::string requested) const;

  // `complete_streaming` with a sink that drops every piece.
  orvex_engine::Task<memory_llm::Result<memory_llm::LlmResponse>> complete(
      const memory_llm::LlmRequest& request) override;
  orvex_engine::Task<memory_llm::Result<memory_llm::LlmResponse>> complete_streaming_checked(
      const memory_llm::LlmRequest& request, memory_llm::stream_observer::StreamObserver& observer) override;
  // The provider id of the ready model or the connection, and "ok": true.
  orvex_engine::Task<orvex_json::Value> status() override;

 private:
  Parts parts_;
};

}  // namespace memory_provider_orvex
