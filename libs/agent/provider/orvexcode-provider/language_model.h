// The one interface through which the system reaches a language model. Every provider adapter
// implements it; callers hold an adapter only as a `SharedLanguageModel` and never name its
// concrete type after construction. Wrappers implement it too, forwarding each of the fifteen
// operations (in the order declared here) to an inner adapter.
//
// Three operations are required (`generate`, `model_info`, `provider_id`); the other twelve have
// defaults that are part of the contract: callers rely on them to tell an adapter that cannot do
// a thing from one that answers, so an adapter overrides only where it differs.
//
// Adapters are immutable after construction (the command-line session state of a stateful
// adapter apart), always made with `std::make_shared`, and used from several threads at once.
// Every task an operation returns owns what it needs: an override written as a coroutine keeps
// its adapter alive by taking `shared_from_this()` as a parameter of the coroutine (coroutine
// parameters live in its frame), as the default `reset_session` does; capturing `this` alone
// would leave a task that outlives its last handle pointing at a freed adapter.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/error.h"
#include "libs/platform/engine/task.h"
#include "libs/protocol/types/models-api/inference_options.h"
#include "libs/protocol/types/orvexcode-message/conversation.h"
#include "libs/protocol/types/orvexcode-message/inference.h"
#include "libs/protocol/types/orvexcode-message/model.h"
#include "libs/protocol/types/orvexcode-message/stream.h"

namespace orvexcode_provider {

using orvexcode_message::conversation::Message;
using orvexcode_message::inference::GenerateOptions;
using orvexcode_message::inference::ReasoningEffort;
using orvexcode_message::model::ModelInfo;
using orvexcode_message::stream::StreamChunk;

// One item of a reply stream: a stream item, or a failure in the middle of the reply.
using StreamItem = std::expected<StreamChunk, error::ProviderError>;

// The reply of one `generate` call, read item by item. `next` answers the next item, or none at
// the end of the reply; after it has answered an error the stream has ended and answers none.
// Not awaited by two readers at once; it may move between threads between items.
class ChunkStream {
 public:
  virtual ~ChunkStream() = default;
  virtual orvex_engine::Task<std::optional<StreamItem>> next() = 0;
};

using ChunkStreamPtr = std::unique_ptr<ChunkStream>;

class LanguageModel;
using SharedLanguageModel = std::shared_ptr<const LanguageModel>;

class LanguageModel : public std::enable_shared_from_this<LanguageModel> {
 public:
  virtual ~LanguageModel() = default;

  // 1. Sends the conversation. Fails for everything that goes wrong before the reply streams
  // (building the request, sending it, a refused status); otherwise answers the reply stream,
  // which may yield an error item for a failure in the middle of the reply.
  virtual orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> generate(
      std::vector<Message> conversation, GenerateOptions options) const = 0;

  // 2. The model the adapter was built with.
  virtual const ModelInfo& model_info() const = 0;

  // 3. The adapter's provider id ("anthropic", "openai-codex", ...); static text.
  virtual std::string_view provider_id() const = 0;

  // 4. Whether the adapter can report how each request's credential was admitted. Default false.
  virtual bool supports_credential_admission() const;

  // 5. An identity of the native endpoint the adapter sends to. Default none.
  virtual std::optional<std::string> native_route_identity() const;

  // 6. The models the adapter can list. Default: succeeds at once with none, which means the
  // adapter cannot list models (an empty list means it listed none).
  virtual orvex_engine::Task<std::expected<std::optional<std::vector<ModelInfo>>, error::ProviderError>>
  discover_models() const;

  // 7. A new adapter bound to `model_id`. Default: succeeds with null, the adapter cannot switch
  // models.
  virtual std::expected<SharedLanguageModel, error::ProviderError> with_model(std::string_view model_id) const;

  // 8. The model's declared inference options. Default null.
  virtual const models_api::inference_options::InferenceOptions* declared_inference_options() const;

  // 9. "low" when the model has the reasoning capability, else none.
  virtual std::optional<std::string_view> lowest_reasoning_effort_name() const;

  // 10. Low when the model has the reasoning capability, else none; agrees with 9.
  virtual std::optional<ReasoningEffort> lowest_reasoning_effort() const;

  // 11. Whether the adapter keeps conversation state between calls. Default false.
  virtual bool is_stateful() const;

  // 12. Clears the session. Default: awaits `set_cli_session_id(none)` of this adapter, so it
  // clears whatever session that operation keeps.
  virtual orvex_engine::Task<void> reset_session() const;

  // 13. The command-line program's session id. Default: none at once.
  virtual orvex_engine::Task<std::optional<std::string>> get_cli_session_id() const;

  // 14. Replaces the command-line program's session id. Default: drops the id at once.
  virtual orvex_engine::Task<void> set_cli_session_id(std::optional<std::string> session_id) const;

  // 15. How long a tool call of the model may take. Default none.
  virtual std::optional<std::chrono::milliseconds> tool_timeout() const;
};

}  // namespace orvexcode_provider
