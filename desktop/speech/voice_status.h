// The voice status the settings view, the help report, the speech port and the voice commands
// show, and the short sample of the chosen voice the settings view plays.
#pragma once

#include <optional>
#include <string>

#include "desktop/settings/voice.h"
#include "desktop/speech/cloud.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_speech::voice_status {

inline constexpr std::string_view kSampleText = "This is how I sound.";

// The status of the stored voice settings (without a persona): never fails.
orvex_json::Value status(const orvex_settings::voice::VoiceSettings& settings);

// Speaks `text` (trimmed; the sample text when none or blank) on the on-device voice when the
// settings prefer it and it can speak (the program and the speaking model are installed), else
// on the cloud voice: {"dataUrl", "provider", "voice", "substituted"}.
orvex_engine::Task<cloud::Result<orvex_json::Value>> sample(std::optional<std::string> text,
                                                            orvex_settings::voice::VoiceSettings settings,
                                                            cloud::SpeechClient& speech = cloud::speech_client());

// Whether the on-device voice can speak: the program and the speaking model are installed. The
// program answers a missing model with silence, so the model is looked for here.
bool local_voice_can_speak();

// Whether these settings' spoken lines go to the on-device voice: they prefer it and it can speak.
// Otherwise the cloud voice stands in.
bool speaks_on_device(const orvex_settings::voice::VoiceSettings& settings);

}  // namespace orvex_speech::voice_status
