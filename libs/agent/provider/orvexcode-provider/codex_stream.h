// The reply of a Codex Responses call as stream items: the text block opened and closed, tool
// calls assembled from their start, argument pieces and end, the finish with its reason and
// usage, and, when completion is required, each call's identity admitted and the calls that only
// the final response shows added. Every error ends the stream; nothing is retried.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/codex-client/events.h"
#include "libs/agent/provider/codex-client/sse.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/platform/engine/cancel.h"
#include "libs/protocol/types/orvexcode-message/completion_admission.h"

namespace orvexcode_provider::codex::stream {

inline constexpr std::string_view kLogTarget = "orvexcode_provider::codex";

using CallIds = std::set<std::string, std::less<>>;

// The state machine of one reply, fed one element of the event stream at a time.
class Translator {
 public:
  explicit Translator(bool require_completion);

  // The items one element of the event stream gives. `cancelled` says whether the call's token
  // was cancelled when the element arrived. After an error item the translator has ended.
  std::vector<StreamItem> take(orvex_codex_client::streaming::Item element, bool cancelled);
  // The event stream has ended.
  void end();

  bool ended() const noexcept { return ended_; }
  std::uint64_t event_count() const noexcept { return event_count_; }

 private:
  struct Pending {
    std::optional<std::string> item_id;
    std::optional<std::string> call_id;
    std::optional<std::string> name;
  };
  void fail(error::ProviderError error, std::vector<StreamItem>& out);
  void complete(std::string_view item_id, std::string call_id, std::string name, std::string arguments,
                std::vector<StreamItem>& out);
  void handle(const orvex_codex_client::events::ResponseEvent& event, std::vector<StreamItem>& out);

  bool require_completion_;
  std::optional<orvexcode_message::completion_admission::FinalToolItems> admission_;
  CallIds emitted_;
  std::uint64_t event_count_ = 0;
  bool text_open_ = false;
  bool call_emitted_ = false;
  std::optional<Pending> pending_;
  std::string arguments_;
  bool ended_ = false;
};

// The item stream over the event stream of one call; the token is asked once per element.
ChunkStreamPtr item_stream(orvex_codex_client::streaming::ResponseStream events,
                           std::optional<orvex_engine::CancelToken> cancel, bool require_completion);

// The function calls of the final response whose identities were not sent yet, in output order,
// as `toolCall` items; their ids are added to `emitted`. `InvalidResponse` when a call's
// identity is not usable.
std::expected<std::vector<orvexcode_message::stream::StreamChunk>, error::ProviderError> final_snapshot_calls(
    const orvex_codex_client::events::Response& response, CallIds& emitted);

// The log line of one event.
void log_event(std::uint64_t event_count, const orvex_codex_client::events::ResponseEvent& event);

}  // namespace orvexcode_provider::codex::stream
