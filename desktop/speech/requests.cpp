#include "desktop/speech/requests.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "desktop/settings/store.h"
#include "desktop/shared/text/moderation.h"
#include "desktop/speech/keys.h"
#include "desktop/speech/providers.h"
#include "desktop/speech/pronounce.h"
#include "desktop/speech/vocabulary.h"
#include "libs/platform/http/body.h"
#include "libs/platform/json/read.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/white_space.h"

namespace orvex_speech::requests {
namespace {

namespace code = orvex_wm_types::error::code;

constexpr std::string_view kNoKey = "voice needs its own OpenAI API key; add one in Settings under Voice";

struct Named {
  std::string_view essence;
  std::string_view file;
};
constexpr std::array<Named, 12> kFileNames{{
    {"audio/wav", "speech.wav"},
    {"audio/x-wav", "speech.wav"},
    {"audio/mpeg", "speech.mp3"},
    {"audio/mp3", "speech.mp3"},
    {"audio/ogg", "speech.ogg"},
    {"audio/oga", "speech.ogg"},
    {"audio/opus", "speech.ogg"},
    {"audio/flac", "speech.flac"},
    {"audio/mp4", "speech.mp4"},
    {"audio/x-m4a", "speech.mp4"},
    {"audio/aac", "speech.mp4"},
    {"audio/webm", "speech.webm"},
}};

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

bool worth_transcribing(std::string_view pcm, std::uint32_t rate) {
  if (rate == 0) return true;
  const std::size_t samples = pcm.size() / 2;
  if (static_cast<double>(samples) / static_cast<double>(rate) * 1000.0 < 320.0) return false;
  if (pcm.size() < 2) return false;
  std::uint32_t peak = 0;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(pcm[i])) |
                                                  static_cast<std::uint16_t>(static_cast<unsigned char>(pcm[i + 1]) << 8));
    peak = std::max<std::uint32_t>(peak, static_cast<std::uint32_t>(std::abs(static_cast<int>(sample))));
  }
  return static_cast<float>(peak) / 32767.0F >= 0.012F;
}

std::string wav(std::string_view pcm, std::uint32_t rate) {
  std::string out;
  out.reserve(44 + pcm.size());
  const auto length = static_cast<std::uint32_t>(pcm.size());
  out += "RIFF";
  put_u32(out, length + 36);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, rate);
  put_u32(out, rate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, length);
  out += pcm;
  return out;
}

std::string_view file_name_for(std::string_view media_type) {
  const std::string_view essence = orvex_text::trim(media_type.substr(0, media_type.find(';')));
  for (const Named& named : kFileNames) {
    if (named.essence == essence) return named.file;
  }
  return "speech.webm";
}

VoiceSettings with_persona(VoiceSettings settings, const orvex_settings::behavior::Behavior& behavior) {
  const orvex_settings::personas::Persona* persona = behavior.persona();
  if (persona == nullptr) return settings;
  if (const std::string_view voice = orvex_text::trim(persona->voice); !voice.empty()) settings.voice = voice;
  if (const std::string_view local = orvex_text::trim(persona->local_voice); !local.empty()) {
    settings.local_voice = local;
  }
  settings.delivery = orvex_text::trim(persona->delivery);
  settings.speed = persona->speed;
  return settings;
}

std::string local_voice_key(const VoiceSettings& settings) {
  const float speed = settings.speed;
  if (!(speed > 0.0F) || std::fabs(speed - 1.0F) <= 0.01F) return settings.local_voice;
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%.2f", static_cast<double>(std::clamp(speed, 0.5F, 2.0F)));
  return settings.local_voice + "@" + text.data();
}

orvex_engine::Task<Result<std::string>> transcribe(orvex_host::host::Host& host, orvex_wm_types::args::voice::Audio audio,
                                                   cloud::SpeechClient& speech) {
  const VoiceSettings settings =
      host.settings().read([](const orvex_settings::settings::Settings& s) { return s.voice; });
  const std::vector<std::string> words = vocabulary::vocabulary(host);
  const std::optional<keys::VoiceKey> key = keys::resolve_key();
  if (!key) co_return std::unexpected(ApiError(code::invalid_args, kNoKey));
  auto bytes = orvex_text::base64_decode(audio.base64);
  if (!bytes) {
    co_return std::unexpected(ApiError(code::invalid_args, "that is not audio: " + bytes.error().to_string()));
  }
  if (bytes->empty()) co_return std::unexpected(ApiError(code::invalid_args, "there was no audio"));
  cloud::Upload upload;
  if (audio.sample_rate) {
    if (!worth_transcribing(*bytes, *audio.sample_rate)) co_return std::string();
    upload = {wav(*bytes, *audio.sample_rate), "speech.wav", "audio/wav"};
  } else {
    std::string media_type(orvex_text::trim(audio.mime));
    if (media_type.empty()) media_type = "audio/webm";
    upload = {std::move(*bytes), std::string(file_name_for(media_type)), std::move(media_type)};
  }
  cloud::Hints hints{.language = std::string(orvex_text::trim(settings.language)), .words = words, .prompt = {}};
  if (!words.empty()) hints.prompt = vocabulary::spoken_context(words);

  auto reply = co_await cloud::post_transcription(speech, key->key, upload, std::move(hints));
  if (!reply) co_return std::unexpected(reply.error());
  if (reply->status == 400) {
    const std::optional<std::string> reason = cloud::api_error(reply->body);
    std::fprintf(stderr, "[orvex-desktop] transcription refused the hints (%s); asking again without them\n",
                 reason ? reason->c_str() : "no reason given");
    reply = co_await cloud::post_transcription(speech, key->key, std::move(upload), std::nullopt);
    if (!reply) co_return std::unexpected(reply.error());
  }
  if (reply->status < 200 || reply->status > 299) {
    std::optional<std::string> message = cloud::api_error(reply->body);
    co_return std::unexpected(ApiError(
        code::internal,
        message ? std::move(*message) : "transcription failed (" + cloud::status_text(reply->status, reply->reason) + ")"));
  }
  auto read = orvex_json::read(reply->body);
  if (!read) {
    co_return std::unexpected(ApiError(code::internal, "transcription reply was not JSON: " + read.error().to_string()));
  }
  const orvex_json::Value* text = read->find("text");
  if (text == nullptr || !text->is_string()) co_return std::string();
  co_return std::string(orvex_text::trim(text->as_string()));
}

orvex_engine::Task<Result<orvex_http::Response>> speak_stream(VoiceSettings settings, std::string text,
                                                             cloud::SpeechClient& speech) {
  co_return co_await cloud::speech_response(speech, std::move(settings), std::move(text));
}

orvex_engine::Task<Result<orvex_json::Value>> speak(std::string text, VoiceSettings settings,
                                                    cloud::SpeechClient& speech) {
  const std::string safe = orvex_desktop_text::moderation::for_speech(text);
  std::string shaped = pronounce::for_speech(safe, settings.pronunciations, orvex_desktop_text::speech::Engine::cloud);
  providers::OpenAiTts voice(std::move(settings), speech);
  auto pcm = co_await voice.synth(std::move(shaped));
  if (!pcm) co_return std::unexpected(std::move(pcm.error()));
  co_return orvex_json::Value(orvex_json::Object{{"mime", "audio/pcm"},
                                                 {"sampleRate", cloud::kSpeechRate},
                                                 {"base64", orvex_text::base64_encode(*pcm)}});
}

}  // namespace orvex_speech::requests
