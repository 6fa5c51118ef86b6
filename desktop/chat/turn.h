// The chat side of a person turn: the entry points through which a message of the person reaches
// the person-turn handler that the assistant voice lane installs, and the small steps that the
// lane's turn and the task agents take around it.
//
// `send_as` (for `chat.send`) and `send_with` (for callers with a timeline of their own: the inbox
// wake, voice calls, the voice carry-on) hand the text over exactly as they get it: the handler's
// turn records it with `hear`. Around the turn they note the answer's facts on its timeline, file
// the timeline into the latency log and commit the conversation; the answer is passed on
// unchanged. Nothing bounds the wait for the handler.
//
// `hear` records what the person said and claims the one running turn; the `Turn` it hands out
// gives the claim back when released. `hush_for` cuts the voice short when the person speaks
// again during a call. `stopped_here`, `failed_here` and `failed_with_mark` close a turn that was
// stopped or failed; `observe` shapes the outcome of a script run for the model to read.
//
// Every change is announced as "chat.changed", after the counters it concerns have changed.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat/chat.h"
#include "desktop/chat/core.h"
#include "desktop/chat/interrupt.h"
#include "desktop/chat/stamp.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_telemetry::latency {
class Timeline;
}

namespace orvex_chat::chat::turn {

// What a turn answers when no handler is installed yet.
inline constexpr std::string_view kNoHandler = "no turn handler is installed: the chat lanes have not started";

// The markers of the voice carry-on: the whole text of a turn it starts.
inline constexpr std::string_view kUserDone = "<userDone />";
inline constexpr std::string_view kUserDoneFinal = "<userDone final=\"true\" />";

// A person turn on a new timeline (a voice one when `voice`): the handler's answer, or its error,
// or "unavailable" when none is installed.
orvex_engine::Task<TurnResult> send_as(std::shared_ptr<core::ChatCore> core, std::string text, stamp::Entry entry,
                                       bool voice);
// The same on the caller's timeline.
orvex_engine::Task<TurnResult> send_with(std::shared_ptr<core::ChatCore> core, std::string text, stamp::Entry entry,
                                         bool voice, std::shared_ptr<orvex_telemetry::latency::Timeline> timeline);

// The guard of the running turn. Released (explicitly or when destroyed, also when the turn ends
// by an error or is abandoned) it gives back its count of the interrupt's running turns, if it
// holds one, and announces "chat.changed"; only the first release does anything.
class Turn {
 public:
  Turn(std::shared_ptr<core::ChatCore> core, std::optional<interrupt::Running> running) noexcept;
  Turn(Turn&& other) noexcept = default;
  Turn& operator=(Turn&& other) noexcept;
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() { release(); }

  void release() noexcept;

 private:
  std::shared_ptr<core::ChatCore> core_;  // null once released
  std::optional<interrupt::Running> running_;
};

// Records the heard text as a user message under `stamp` and claims the running turn: a guard
// when no turn ran, none (the text recorded all the same) when one does.
std::optional<Turn> hear(const std::shared_ptr<core::ChatCore>& core, std::string heard, stamp::Stamp stamp);

// Stops the running turn and hushes the call's speech when a call is up and `text` is not one of
// the carry-on markers.
void hush_for(core::ChatCore& core, std::string_view text);

// The outcome of a script run as the model reads it back: {"ok", "result", "note", "retrieve"} or
// {"ok": false, "error"}, as much of it as the outcome calls for.
orvex_json::Value observe(std::expected<orvex_json::Value, ApiError> outcome);

// Records "[stopped]" as a runtime note and answers {"answer", "step", "ranCode", "stopped": true},
// the answer being the spoken lines joined by blank lines.
orvex_json::Value stopped_here(core::ChatCore& core, std::vector<std::string> lines, std::uint64_t step, bool ran_code);
// `failed_with_mark` with the mark "[the model could not be reached: <error>]".
orvex_json::Value failed_here(core::ChatCore& core, std::vector<std::string> lines, std::uint64_t step, bool ran_code,
                              std::string_view error);
// Records the mark as a runtime note and answers {"answer", "step", "ranCode", "failed": true,
// "error"}.
orvex_json::Value failed_with_mark(core::ChatCore& core, std::vector<std::string> lines, std::uint64_t step,
                                   bool ran_code, std::string_view error, std::string mark);

}  // namespace orvex_chat::chat::turn
