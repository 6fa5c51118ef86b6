// Between the transcription of a call's turn and the chat: the transcript is mended (the
// assistant's names heard wrongly, near misses of known names), the wake word's gate decides
// whether the turn goes on, a persona addressed by name becomes the assistant, and the decision
// is kept in the turn's timeline, the call's session log and the wake log.
//
// `gate` runs on the call's listening thread, one turn at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/settings/behavior.h"
#include "desktop/speech/health.h"
#include "desktop/speech/turn_taking.h"
#include "desktop/telemetry/latency.h"
#include "libs/platform/json/value.h"

namespace orvex_speech::wake_turn {

// How the turn began: the lead kept before the onset, the onset lost, and whether a barge-in
// started it, as turn taking reports them.
using TurnStart = turn_taking::LeadIn;

// One transcribed turn of a call.
struct HeardTurn {
  std::string stt;            // the label of the engine that transcribed it
  std::string audio;          // mono 16-bit little-endian PCM
  TurnStart start{};
  std::uint32_t rate = 16000;  // of `audio`
};

// The names the assistant answers to, mended in the text: the personas' misheard spellings, the
// legacy names', then near misses of every name.
std::string repair_names(std::string_view text, const orvex_settings::behavior::Behavior& behavior);
// `repair_names` with the host's assistant settings, then words snapped to the host's vocabulary.
std::string repair(orvex_host::host::Host& host, std::string_view text);

// The text the chat receives, or none when the gate keeps the turn back.
// The timeline is the turn's, shared with the call; a turn kept back is filed in the host's latency
// log, since no reply will close it.
std::optional<std::string> gate(orvex_host::host::Host& host, bool muted, std::string_view text, const HeardTurn& turn,
                                const std::shared_ptr<orvex_telemetry::latency::Timeline>& timeline,
                                health::SessionLog& log);
// Records a turn whose mended transcript is empty.
void empty(orvex_host::host::Host& host, const HeardTurn& turn, const orvex_telemetry::latency::Timeline& timeline);
// Makes the persona called `name` the assistant; its new name, or none when nothing changed.
std::optional<std::string> switch_by_name(orvex_host::host::Host& host, std::string_view name);

// {"bargeIn", "leadMs", "clippedMs"}.
orvex_json::Value start_json(const TurnStart& start);
// The first five tokens with a letter or digit, each as it stands when words are kept or it is
// one of the names (its edges' punctuation trimmed, ASCII case ignored), else hashed in lower case.
orvex_json::Value words(std::string_view text, bool keep_words, const std::vector<std::string>& names);
// Captures the turn when ORVEX_VOICE_CAPTURE names a folder (adding "capture"), then pushes the
// record onto the wake log.
void keep(orvex_json::Value record, const HeardTurn& turn, std::string_view turn_id);

}  // namespace orvex_speech::wake_turn
