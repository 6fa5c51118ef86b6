// Chat turns for packages: one answer of the model the chat route of a tier names, streamed piece
// by piece. `start` checks the request, routes it and builds the model; the turn then runs as a
// task of its own, its pieces and its end queued on an unbounded channel the `ChatStream` reads.
// Cancelling the stream's token (or dropping the stream) ends the turn at its next wait; it still
// audits, as "cancelled". Every call leaves exactly one audit record.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ai/services.h"
#include "desktop/ai/task.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_ai::chat {

inline constexpr std::size_t kMessagesMax = 500;
inline constexpr std::size_t kBytesMax = 1'000'000;
inline constexpr float kTemperature = 0.6f;
inline constexpr float kTopP = 0.95f;
inline constexpr std::uint32_t kMaxOutputTokens = 8192;

// A checked request: the messages (user or assistant, one text part each), the system text when
// it is not blank, the temperature and the tier (default allowed).
struct Checked {
  std::vector<orvexcode_provider::Message> messages;
  std::optional<std::string> system;
  std::optional<float> temperature;
  task::Tier tier;
};

std::expected<Checked, AiError> check(const orvex_json::Value& args);

// The finish reason text of a model's reason: "stop", "length", "content_filter" or "other".
std::string_view finish_text(orvexcode_message::stream::FinishReason reason);

// The options a turn asks the model with.
orvexcode_provider::GenerateOptions options(const Checked& checked, orvex_engine::CancelToken cancel);

// Starts a turn for `package_id`. Refusals (permission, request, route, model build) are answered
// here, audited; once a stream is answered every outcome arrives on it.
orvex_engine::Task<AiResult<std::unique_ptr<ChatStream>>> start(std::shared_ptr<orvex_host::host::Host> host,
                                                                std::string package_id, orvex_json::Value args,
                                                                bool permitted,
                                                                std::shared_ptr<const orvex_clock::Clock> clock = nullptr);

// A turn on a model already built: what `start` runs once it has one. The turn is audited for
// `package_id` with the time since `started`.
std::unique_ptr<ChatStream> run_turn(std::shared_ptr<orvex_host::host::Host> host, std::string package_id,
                                     orvexcode_provider::SharedLanguageModel model, Checked checked,
                                     std::shared_ptr<const orvex_clock::Clock> clock, orvex_clock::SteadyTime started);

}  // namespace orvex_ai::chat
