// The cloud side of speech: the one HTTP client all speech requests share, the transcription and
// speech requests to the OpenAI speech service, and the reading of its error replies.
//
// Requests go to https://api.openai.com/v1, or to ORVEX_SPEECH_BASE_URL when that is https or http
// to this machine (so the voice key never travels in clear to another machine; any other value is
// ignored with one warning). They carry the voice key as a bearer token, which never reaches a log
// or an error text.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/settings/voice.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/http/client.h"

namespace orvex_speech::cloud {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

inline constexpr std::string_view kDefaultBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kTranscriptionModel = "gpt-transcribe";
inline constexpr std::string_view kSpeechModel = "gpt-4o-mini-tts";
// The voices the service accepts, in its order.
inline constexpr std::string_view kCloudVoices[] = {"alloy", "ash", "ballad", "coral", "echo", "sage", "shimmer", "verse"};
// Raw PCM from the service: mono, 16-bit signed little-endian, at this rate.
inline constexpr std::uint32_t kSpeechRate = 24000;

// Whether a URL may carry a key or pinned downloads: https anywhere, http only to this machine.
bool carries_secrets_safely(std::string_view url);

// The base URL the requests go to (see above); read at every call.
std::string base_url();

// The shared client: built on first use with a total limit of `total` per request (reply body
// included) and idle connections kept `idle_keep`; a failed build is remembered and never tried
// again.
class SpeechClient {
 public:
  using Build = std::function<std::expected<orvex_http::Client, std::string>(orvex_http::ClientOptions)>;
  struct Options {
    std::chrono::milliseconds total{std::chrono::seconds(60)};
    std::chrono::seconds idle_keep{90};
    Build build{};  // none: `orvex_http::Client::create`
  };
  SpeechClient() : SpeechClient(Options{}) {}
  explicit SpeechClient(Options options) : options_(std::move(options)) {}

  // The client, or "internal" "the speech client could not be built".
  Result<orvex_http::Client> get();
  std::chrono::milliseconds total() const { return options_.total; }

 private:
  Options options_;
  std::once_flag once_;
  std::optional<orvex_http::Client> client_;
};

// The process's speech client.
SpeechClient& speech_client();

// {"model", "voice", "input", "response_format": "pcm"} and "instructions" with the trimmed
// delivery when it is not blank.
std::string speech_body(std::string_view voice, std::string_view delivery, std::string_view input);

// The service's error message (`error.message`, trimmed, keys masked), or none for a body that is
// not JSON or has no such non-blank string.
std::optional<std::string> api_error(std::string_view body);

// The audio of a transcription request.
struct Upload {
  std::string bytes;
  std::string file_name;
  std::string media_type;
};

// What a transcription request may add to help the recogniser.
struct Hints {
  std::string language;             // none when empty
  std::vector<std::string> words;   // one keywords[] part each
  std::string prompt;               // sent only with words
};

// A multipart/form-data body and its Content-Type.
struct Multipart {
  std::string content_type;
  std::string body;
};

// The transcription body: file, model, and with hints languages[], keywords[] and prompt. The
// upload's media type must read as one: "invalid_args" "{type} is not a media type: {why}".
// `boundary` empty: a random one.
Result<Multipart> transcription_body(const Upload& upload, const Hints* hints, std::string boundary = {});

// A reply read whole.
struct Reply {
  int status = 0;
  std::string reason;
  std::string body;
};

// Posts the transcription request and reads the reply whole, whatever its status; a failure to
// send or read is "internal" with the transport's text, keys masked.
orvex_engine::Task<Result<Reply>> post_transcription(SpeechClient& speech, std::string key, Upload upload,
                                                    std::optional<Hints> hints);

// The open reply of a speech request with status 200-299: "invalid_args" for a blank text or no
// voice key, "internal" for a transport failure or the service's refusal (its message, else
// "speech failed ({status} {reason})").
orvex_engine::Task<Result<orvex_http::Response>> speech_response(SpeechClient& speech,
                                                                orvex_settings::voice::VoiceSettings settings,
                                                                std::string text);

// "{number} {reason}" of a status.
std::string status_text(int status, std::string_view reason);

}  // namespace orvex_speech::cloud
