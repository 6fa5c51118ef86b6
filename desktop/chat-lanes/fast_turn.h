// The assistant's answer to one turn of the conversation: the heard text is stamped and recorded,
// the fast lane's request built and its model asked, with the reply judged as it streams, tasks
// started from the stream, sentences spoken at once, one retry on the main model when the fast one
// breaks the tag protocol, and the reply filed as the turn's one assistant message.
//
// Log target "orvex_chat_lanes::lanes::fast".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/recall.h"
#include "desktop/chat/chat.h"
#include "desktop/shared/permissions/provenance.h"
#include "desktop/telemetry/latency.h"
#include "libs/platform/engine/task.h"

namespace orvex_chat_lanes::lanes::fast {

// How long a turn waits for a running one to end, and how often it looks.
inline constexpr std::chrono::seconds kRunningWait{15};
inline constexpr std::chrono::milliseconds kRunningPoll{50};
// How long a model call may take, and how long after a streamed <stop/> the call may still end.
inline constexpr std::chrono::seconds kCallLimit{120};
inline constexpr std::chrono::milliseconds kStopGrace{1500};

// The turn: its answer ({"steered": true}, the answered or waiting shape of the filing, or the
// stopped and failed shapes of the chat's turn), or the error of a model that could not be made.
// `live`: 0 no live chat, 1 live chat, 2 live chat with viewer effects; `kind`: 0 person, 1
// command port, 2 wake, 3 workbench.
orvex_engine::Task<orvex_chat::chat::TurnResult> turn(orvex_desktop_permissions::provenance::Origin origin,
                                                     std::shared_ptr<core::LanesCore> core, std::string text,
                                                     std::shared_ptr<orvex_telemetry::latency::Timeline> timeline,
                                                     recall::Recalled recalled, bool voice, std::uint8_t live,
                                                     std::uint8_t kind);

}  // namespace orvex_chat_lanes::lanes::fast
