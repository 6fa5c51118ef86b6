#include "desktop/speech/voice_status.h"

#include <memory>

#include "desktop/speech/keys.h"
#include "desktop/speech/local_stt.h"
#include "desktop/speech/models.h"
#include "desktop/speech/pronounce.h"
#include "desktop/speech/providers.h"
#include "desktop/speech/requests.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/white_space.h"

namespace orvex_speech::voice_status {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

namespace {

constexpr std::pair<std::string_view, std::string_view> kLanguages[] = {
    {"", "Follow the speaker"}, {"en", "English"}, {"da", "Danish"},     {"de", "German"},   {"es", "Spanish"},
    {"fr", "French"},           {"it", "Italian"}, {"nl", "Dutch"},      {"nb", "Norwegian"}, {"pt", "Portuguese"},
    {"sv", "Swedish"},          {"pl", "Polish"},  {"fi", "Finnish"},    {"ja", "Japanese"}, {"zh", "Chinese"}};
constexpr std::string_view kVoices[] = {"alloy", "ash", "ballad", "coral", "echo", "sage", "shimmer", "verse"};

Array texts(auto&& list) {
  Array out;
  for (const auto& t : list) out.emplace_back(std::string_view(t));
  return out;
}

}  // namespace

bool local_voice_can_speak() { return local_stt::sidecar_available() && models::is_installed("tts"); }

bool speaks_on_device(const orvex_settings::voice::VoiceSettings& settings) {
  return settings.local_tts && local_voice_can_speak();
}

Value status(const orvex_settings::voice::VoiceSettings& s) {
  const std::optional<keys::VoiceKey> key = keys::resolve_key();
  const bool ready = key.has_value();
  Array languages;
  for (const auto& [code, name] : kLanguages) languages.emplace_back(Object{{"code", code}, {"name", name}});
  return Object{
      {"ready", ready},
      {"message", ready ? "Ready to take a call." : "No key for voice yet."},
      {"action", ready ? Value(nullptr)
                       : Value("Voice needs its own OpenAI API key \u2014 a ChatGPT or Codex subscription does not "
                               "cover it. Paste one below.")},
      {"keySource", ready ? key->source.view() : keys::KeySource{}.view()},
      {"voice", s.voice},
      {"voices", texts(kVoices)},
      {"processMicrophone", s.process_microphone},
      {"language", s.language},
      {"languages", std::move(languages)},
      {"silenceMs", s.silence_ms},
      {"waitSeconds", s.wait_seconds},
      {"localStt", s.local_stt},
      {"localSttAvailable", local_stt::sidecar_available()},
      {"sttModelPresent", models::is_installed("stt")},
      {"ttsModelPresent", models::is_installed("tts")},
      {"localTts", s.local_tts},
      {"localVoice", s.local_voice},
      {"localVoices", texts(local_stt::installed_voices())},
      {"advanced", orvex_json::to_value(s.advanced)},
      {"wake", orvex_json::to_value(s.wake)},
      {"model", "gpt-4o-mini-tts"},
      {"billing", "Billed by the minute while a call is connected, on the key above \u2014 not on your chat subscription."}};
}

orvex_engine::Task<cloud::Result<Value>> sample(std::optional<std::string> text,
                                                orvex_settings::voice::VoiceSettings settings,
                                                cloud::SpeechClient& speech) {
  const bool on_device = speaks_on_device(settings);
  std::string spoken(text ? orvex_text::trim(*text) : std::string_view());
  if (spoken.empty()) spoken = kSampleText;
  const auto engine = on_device ? orvex_desktop_text::speech::Engine::on_device : orvex_desktop_text::speech::Engine::cloud;
  std::string shaped = pronounce::for_speech(spoken, settings.pronunciations, engine);
  if (on_device) local_stt::set_local_voice(requests::local_voice_key(settings));
  std::unique_ptr<providers::Tts> voice;
  if (on_device) {
    voice = std::make_unique<providers::LocalTts>();
  } else {
    voice = std::make_unique<providers::OpenAiTts>(settings, speech);
  }
  auto spoke = co_await voice->synth(std::move(shaped));
  if (!spoke) co_return std::unexpected(std::move(spoke.error()));
  const std::string& pcm = *spoke;
  co_return Value(Object{{"dataUrl", "data:audio/wav;base64," + orvex_text::base64_encode(requests::wav_pcm16(pcm, 24000))},
                         {"provider", on_device ? "local" : "openai"},
                         {"voice", on_device ? settings.local_voice : settings.voice},
                         {"substituted", settings.local_tts && !on_device}});
}

}  // namespace orvex_speech::voice_status
