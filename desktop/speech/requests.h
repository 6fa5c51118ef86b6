// The speech requests: a recording to text (`transcribe`), a text to speech (`speak`,
// `speak_stream`), and the small shared pieces: whether raw PCM is worth sending, the WAV
// container, the upload's file name, the persona's voice and the on-device voice key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/settings/behavior.h"
#include "desktop/settings/voice.h"
#include "desktop/speech/cloud.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_speech::requests {

using cloud::ApiError;
using cloud::Result;
using orvex_settings::voice::VoiceSettings;

// Raw mono 16-bit PCM is sent only when it lasts at least 320 ms and peaks at 0.012 of full scale
// or more; rate 0 is always sent.
bool worth_transcribing(std::string_view pcm, std::uint32_t rate);

// The PCM in a mono 16-bit WAV container (44-byte header, the bytes as given).
std::string wav(std::string_view pcm, std::uint32_t rate);
inline std::string wav_pcm16(std::string_view pcm, std::uint32_t rate) { return wav(pcm, rate); }

// The upload's file name by the media type's essence ("speech.webm" for what it does not know).
std::string_view file_name_for(std::string_view media_type);

// The settings with the active persona's voice, on-device voice, delivery and speed.
VoiceSettings with_persona(VoiceSettings settings, const orvex_settings::behavior::Behavior& behavior);

// The on-device voice, with "@{speed}" when the speed is set and not 1.
std::string local_voice_key(const VoiceSettings& settings);

// The transcript of the recording, trimmed (empty for PCM too short or too quiet to send).
orvex_engine::Task<Result<std::string>> transcribe(orvex_host::host::Host& host, orvex_wm_types::args::voice::Audio audio,
                                                   cloud::SpeechClient& speech = cloud::speech_client());

// {"mime": "audio/pcm", "sampleRate": 24000, "base64"} of the text spoken with the settings.
orvex_engine::Task<Result<orvex_json::Value>> speak(std::string text, VoiceSettings settings,
                                                    cloud::SpeechClient& speech = cloud::speech_client());

// The open reply of the speech request, whose body the caller reads as it comes.
orvex_engine::Task<Result<orvex_http::Response>> speak_stream(VoiceSettings settings, std::string text,
                                                             cloud::SpeechClient& speech = cloud::speech_client());

}  // namespace orvex_speech::requests
