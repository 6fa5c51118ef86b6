// A package's AI calls, on the isolate side: which tasks and tiers are set up and why the others
// are not, chat turns that stream their answer in batches, and the answers and errors as the
// package receives them. The AI work itself (permission and request checks, routing, providers,
// audit) is the AI services' (desktop/ai/services.h), reached through the host; a host without
// them answers that this build does not have the call yet. Embeddings are ai_embed.h, images
// ai_image.h.
//
// AI ops answer their failures as a value, {"error": {"code", "message", "retryAfter"?}}, so that
// the wait a provider asked for reaches the package; the bootstrap throws it as an Error with
// `code` (and `retryAfter`).
//
// The chat turns of an isolate are its `Streams`: a turn is filed under "ai<n>" when it starts and
// leaves the table with the batch that carries its end. Every call that waits for the services
// runs off the isolate (offload.h); the table is only touched for single look-ups and changes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "desktop/ai/error.h"
#include "desktop/ai/services.h"
#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/offload.h"
#include "libs/platform/engine/async_mutex.h"
#include "libs/platform/engine/cancel.h"
#include "libs/platform/engine/holding.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"
#include "libs/platform/v8/op_state.h"
#include "libs/platform/v8/ops.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_app_host::ai {

// The most chunks one chat-next answer carries.
inline constexpr std::size_t kBatch = 256;

// A turn's stream behind the lock that lets one chat-next at a time read it.
struct LockedStream {
  orvex_engine::AsyncMutex lock;
  std::unique_ptr<orvex_ai::chat::ChatStream> stream;
};

// One open chat turn. The locked stream is shared with a chat-next that is still reading it.
struct Turn {
  std::shared_ptr<LockedStream> stream;
  orvex_engine::CancelToken canceller;
};

// The open chat turns of one isolate. Dropping it drops their streams, which cancels their work.
class Streams {
 public:
  // Files the started stream under the next id ("ai1", "ai2", …; never reused) and answers it.
  std::string add(std::unique_ptr<orvex_ai::chat::ChatStream> stream);
  // The turn's locked stream, or null when no turn has that id.
  std::shared_ptr<LockedStream> stream(std::string_view id) const;
  // Fires the turn's canceller; nothing when no turn has that id. The turn stays filed.
  void cancel(std::string_view id) const;
  void remove(std::string_view id);

 private:
  mutable std::mutex mu_;  // held for single look-ups and changes, never across a wait
  std::unordered_map<std::string, Turn> turns_;
  std::uint64_t counter_ = 0;
};

// The isolate's turns, put into its op state empty on first use.
std::shared_ptr<Streams> streams(orvex_v8::OpState& state);

// The error answer's JSON text: {"error": <the error's JSON>}.
std::string error_json(const orvex_ai::AiError& error);
// The error answer with code "invalid_input" and that message.
std::string invalid_input_json(std::string message);
// The error answer of a call whose service this build lacks: code "unavailable" and the message
// of `orvex_wm_types::error::not_built(name, what)`.
std::string not_built_json(std::string_view name, std::string_view what);

// Takes a copy of the settings and refreshes the sign-ins of the AI routes' providers with it off
// the isolate; resumes once that has ended. A refresh that does not finish is passed over; one that
// throws ends the isolate as a crash. Made on the isolate's thread.
orvex_engine::Task<void> refresh_sign_ins(orvex_v8::OpState& state);

// What an AI op copies out of the isolate's context before anything is awaited.
struct CallStart {
  std::shared_ptr<orvex_host::host::Host> host;
  std::string package_id;
  // Whether the manifest names the op's task.
  bool permitted = false;
  // The AI services of the host, or null when this build has none.
  std::shared_ptr<orvex_ai::Services> services;
};
CallStart call_start(orvex_v8::OpState& state, std::string_view task);

// The request text as JSON, or the error answer "<prefix>: " and the parser's message.
std::expected<orvex_json::Value, std::string> request_value(std::string_view prefix, std::string_view text);

// The op's answer: the JSON text of `value`, or the coded "too_large" error when it would pass the
// bound of what a package is handed (naming `label`).
orvex_v8::OpResult answered(std::string_view label, const orvex_json::Value& value);

// An answer that is known at once (an error answer), as the op's task.
orvex_engine::Task<orvex_v8::OpResult> at_once(std::string answer);

// A service's call keeps the services alive until it ends.
using orvex_engine::holding;

// The answer of a service call run off the isolate: the error answer when it did not finish or
// failed, else `shape` of its value, answered under `label`.
template <class T, class Shape>
orvex_engine::Task<orvex_v8::OpResult> finish(std::string label,
                                              orvex_engine::Task<offload::Ended<orvex_ai::AiResult<T>>> call,
                                              Shape shape) {
  offload::Ended<orvex_ai::AiResult<T>> ended = co_await std::move(call);
  if (!ended) co_return orvex_v8::Value(invalid_input_json(std::move(ended.error())));
  if (!*ended) co_return orvex_v8::Value(error_json(ended->error()));
  co_return answered(label, shape(std::move(**ended)));
}

// The chat ops' bodies, on the isolate's thread: chat-start answers {"id"} or the error answer;
// chat-next one batch of the turn, {"chunks": [...]} and "done" or "error" once it ended; chat-cancel
// fires the turn's canceller.
orvex_engine::Task<orvex_v8::OpResult> op_app_ai_chat_start(orvex_v8::OpState& state, std::string request);
orvex_engine::Task<orvex_v8::OpResult> op_app_ai_chat_next(orvex_v8::OpState& state, std::string id);
void op_app_ai_chat_cancel(orvex_v8::OpState& state, std::string_view id);

// Gives op_app_ai_capabilities, op_app_ai_unavailable and the three chat ops their bodies.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::ai
