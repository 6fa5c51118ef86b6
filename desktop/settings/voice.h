// The person's speech preferences (settings member `voice`): the voices, the recognition language,
// when a spoken turn ends, on-device speech, the microphone processing switches, the wake gate
// and the recorded pronunciations. Speech and voice calls read them; the voice commands change
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/ui.h"
#include "libs/platform/json/record.h"

namespace orvex_settings::voice {

inline constexpr std::string_view default_local_voice = "af_heart";
inline constexpr std::string_view default_language = "en";
// "sleep {{name}}", "bye {{name}}", "go to sleep {{name}}", "go to sleep"; "{{name}}" is the
// assistant's name, filled in by speech. A fresh list on each call.
std::vector<std::string> default_sleep_phrases();

struct WakeSettings {
  // The gate starts asleep and waits for a wake phrase.
  bool start_asleep = false;
  std::vector<std::string> wake_phrases;
  std::vector<std::string> sleep_phrases = default_sleep_phrases();
  // Seconds without activity after which the gate falls asleep again; 0 means never.
  std::uint32_t idle_seconds = 0;
  // In a live stream, a turn reaches the assistant only with a wake phrase.
  bool required_in_stream = true;
  // The idle timeout while a live stream runs, in place of `idle_seconds`; 0 means never.
  std::uint32_t stream_idle_after_seconds = 300;
  // A wake phrase counts anywhere in the utterance, not only at its start.
  bool wake_anywhere = true;
  // The wake log keeps the words it heard.
  bool log_words = false;

  // The seconds without activity after which the gate falls asleep: `stream_idle_after_seconds`
  // while a live stream runs, else `idle_seconds`; none when that is 0 (never).
  std::optional<std::uint32_t> idle_timeout(bool live_stream) const {
    const std::uint32_t s = live_stream ? stream_idle_after_seconds : idle_seconds;
    return s == 0 ? std::nullopt : std::optional<std::uint32_t>(s);
  }

  static auto json_record() {
    using orvex_json::field;
    using S = WakeSettings;
    return orvex_json::record<S>(
        "WakeSettings", field("startAsleep", &S::start_asleep, false),
        field("wakePhrases", &S::wake_phrases, orvex_json::defaulted),
        field("sleepPhrases", &S::sleep_phrases, default_sleep_phrases()), field("idleSeconds", &S::idle_seconds, 0U),
        field("requiredInStream", &S::required_in_stream, true),
        field("streamIdleAfterSeconds", &S::stream_idle_after_seconds, 300U),
        field("wakeAnywhere", &S::wake_anywhere, true), field("logWords", &S::log_words, false));
  }
  friend bool operator==(const WakeSettings&, const WakeSettings&) = default;
};

// One recorded pronunciation.
struct Pronunciation {
  std::string written;  // the word or phrase as written
  std::string spoken;   // how it is said, respelled in ordinary words
  std::optional<std::string> phonemes;

  static auto json_record() {
    using orvex_json::field;
    using S = Pronunciation;
    return orvex_json::record<S>("Pronunciation", field("written", &S::written),
                                 field("spoken", &S::spoken, orvex_json::defaulted), field("phonemes", &S::phonemes));
  }
  friend bool operator==(const Pronunciation&, const Pronunciation&) = default;
};

struct VoiceSettings {
  // The cloud text-to-speech voice; required whenever the record is read.
  std::string voice = "alloy";
  bool process_microphone = true;
  std::string language = std::string(default_language);
  // Silence that ends the person's spoken turn.
  std::uint32_t silence_ms = 600;
  // The carry-on wait after a spoken turn, as stored; see `carry_on_wait_seconds`.
  double wait_seconds = 5.0;
  bool local_stt = false;
  bool local_tts = false;
  std::string local_voice = std::string(default_local_voice);
  orvex_desktop_model::VoiceAdvanced advanced;
  WakeSettings wake;
  std::vector<Pronunciation> pronunciations;
  // Filled by the active persona for one request, never stored: how the voice should sound
  // (empty: unset) and its speed (1.0 normal, 0 unset).
  std::string delivery;
  float speed = 0.0F;

  // The carry-on wait in seconds: a negative stored value counts as 0.
  double carry_on_wait_seconds() const { return wait_seconds > 0 ? wait_seconds : 0.0; }

  static auto json_record() {
    using orvex_json::field;
    using S = VoiceSettings;
    return orvex_json::record<S>(
        "VoiceSettings", field("voice", &S::voice), field("processMicrophone", &S::process_microphone, true),
        field("language", &S::language, std::string(default_language)), field("silenceMs", &S::silence_ms, 600U),
        field("waitSeconds", &S::wait_seconds, 5.0), field("localStt", &S::local_stt, false),
        field("localTts", &S::local_tts, false),
        field("localVoice", &S::local_voice, std::string(default_local_voice)),
        field("advanced", &S::advanced, orvex_json::defaulted), field("wake", &S::wake, orvex_json::defaulted),
        field("pronunciations", &S::pronunciations, orvex_json::defaulted));
  }
  friend bool operator==(const VoiceSettings&, const VoiceSettings&) = default;
};

}  // namespace orvex_settings::voice
