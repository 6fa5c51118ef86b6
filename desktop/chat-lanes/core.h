// The lanes' environment: the one interface through which the assistant's voice lane and the task
// agents reach the rest of the desktop. It extends the chat's environment, so every `LanesCore`
// is also a `ChatCore`; the desktop core implements both. The operations come in this order after
// the chat's own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/chat-lanes/recall.h"
#include "desktop/chat/chat.h"
#include "desktop/chat/core.h"
#include "desktop/chat/stamp.h"
#include "desktop/provider/orvexcode_provider.h"
#include "desktop/provider/stream_sink.h"
#include "desktop/settings/lanes.h"
#include "desktop/shared/permissions/provenance.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/execution/rurodi-model/model.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_telemetry::latency {
class Timeline;
}

namespace orvex_chat_lanes::lanes::registry {
class Registry;
}
namespace orvex_chat_lanes::lanes::memory_port {
class MemoryPort;
}
namespace orvex_chat_lanes::lanes::prompt {
struct FastMemo;
}

namespace orvex_chat_lanes::core {

using ApiError = orvex_wm_types::error::ApiError;
template <class T>
using Result = std::expected<T, ApiError>;
// A lane of the settings; none is the main lane.
using Lane = std::optional<orvex_settings::lanes::Lane>;

// What a model is asked for: the lane, the images of the latest message, where streamed text goes
// and who sees the records of every request and attempt.
struct ModelRequest {
  Lane lane;
  std::vector<orvex_provider::orvexcode::Attachment> attachments;
  std::optional<orvex_provider::model_runtime::StreamSink> sink;
  orvex_provider::orvexcode::RequestObserver observer;
};

// A script to run as a code-mode job: its source, the job id and the caller its `wm` calls are
// made as; whether it runs under the diagnostics policy (read only) instead of the chat's, and the
// provenance the policy is narrowed to (a task's origin: what its inputs came from).
struct CodeRun {
  std::string source{};
  std::string job_id{};
  orvex_wm_types::caller::Caller caller;
  bool diagnostics = false;
  std::optional<orvex_desktop_permissions::provenance::Origin> origin{};
};

class LanesCore : public orvex_chat::core::ChatCore {
 public:
  // 1. A shared handle on this same environment, for work that outlives the call.
  virtual std::shared_ptr<LanesCore> lanes() = 0;
  // 2. The task registry of this environment; none means the process-wide registry.
  virtual lanes::registry::Registry* task_registry() { return nullptr; }
  // What the fast lane keeps between turns (its system prompt, rendered replies); none: nothing
  // is kept and every turn builds them afresh.
  virtual lanes::prompt::FastMemo* fast_memo() { return nullptr; }
  // What a task reads of the long-term memory engine; none: no engine at all.
  virtual lanes::memory_port::MemoryPort* memory_port() { return nullptr; }
  // 3. Appends the stamped message to the chat and answers its index.
  virtual std::uint64_t push_message(rurodi_model::model::Message message, orvex_chat::chat::stamp::Stamp stamp) {
    return chat().push_stamped(std::move(message), std::move(stamp));
  }
  // 4. The model handle of the lane. May block (settings, credentials): call it off the async
  //    threads.
  virtual Result<std::shared_ptr<rurodi_model::model::ModelProvider>> model(ModelRequest request) = 0;
  // 5. The lane's model's context window in tokens.
  virtual std::uint64_t context_limit(Lane lane) = 0;
  // 6. Checks the providers' sign-ins before a turn.
  virtual orvex_engine::Task<void> check_auth() = 0;
  // 7. The text with credentials masked.
  virtual std::string redact(std::string_view text) = 0;
  // 8. The memory notes for a turn; empty while memory is not running.
  virtual recall::Recalled recall(recall::Cue cue) = 0;
  // 9. How far the memory observer has noted the conversation, and its note.
  virtual std::pair<std::optional<std::uint64_t>, std::string> observed() = 0;
  // 10. One trace record for diagnostics.
  virtual void trace(std::string_view category, std::string_view event, orvex_json::Value value) = 0;
  // 11. Takes, and clears, the origin recorded for the assistant's next wake.
  virtual std::optional<orvex_desktop_permissions::provenance::Origin> take_wake_origin() = 0;
  // 12. Puts the wake word asleep or wakes it; answers whether a voice call is up.
  virtual bool set_asleep(bool asleep) = 0;
  // 13. Which of the names the text is addressed to at its start.
  virtual std::optional<std::string> leading_name(std::string_view text, const std::vector<std::string>& names) = 0;
  // 14. Speaks a sentence at once during the current turn of a call, timed on the turn's timeline.
  virtual void say_soon(std::string text, std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) = 0;
  // 15. Runs a script as a code-mode job: its outcome ({"runId", "result", "logs"}, or the
  //     hand-over {"jobId", "status", …} of a job that goes on in the background) or its error.
  virtual orvex_engine::Task<Result<orvex_json::Value>> run_code(CodeRun run) = 0;
  // 16. Cancels the job with that id and withdraws the person's pending questions of every run
  //     whose id begins with it.
  virtual void cancel_job(std::string_view job_id) = 0;
  // 17. The active workspace's root folder.
  virtual std::optional<std::filesystem::path> workspace_root() = 0;
  // 18. The folders the person granted to scripts.
  virtual std::vector<std::filesystem::path> granted_paths() = 0;
  // 19. Calls a command of a running installed package.
  virtual orvex_engine::Task<Result<orvex_json::Value>> call_app(std::string package, std::string command,
                                                                 orvex_json::Value args) = 0;
  // 20. The inbox listing {"events": [...], …} for the query.
  virtual orvex_json::Value inbox_list(orvex_json::Value query) = 0;
  // 21. Claims the event for the recipient with a lease; an error or null means not claimed.
  virtual Result<orvex_json::Value> inbox_claim(std::string_view recipient, std::string_view event_id) = 0;
  // 22. The provenance of an inbox event (events from chat packages count as live chat).
  virtual orvex_desktop_permissions::provenance::Origin inbox_origin_of(const orvex_json::Value& event) = 0;
  // 23. Settles the event: its new state, the result text and who settles it.
  virtual Result<orvex_json::Value> inbox_settle(std::string_view event_id, std::string_view state,
                                                 std::optional<std::string> result, std::string_view settler) = 0;
};

// The environment's own registry when it has one, else the process-wide one.
lanes::registry::Registry& registry_of(LanesCore& core);

}  // namespace orvex_chat_lanes::core
