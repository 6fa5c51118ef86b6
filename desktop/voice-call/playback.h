// Call playback: the assistant's text spoken on the current call, line by line, strictly in the
// order the lines were queued, while several lines synthesise at once.
//
// Each line takes a ticket (process-wide, never reset) and runs as its own task: it chooses its
// voice (on-device when it is on and can speak, else the cloud's), waits for a one-at-a-time voice
// in ticket order, streams its synthesis and resamples it to 48 kHz, and hands its audio to the call
// only while its ticket is the one speaking; audio that arrives before the line's turn is kept and
// handed over in one piece when the turn comes. Every line passes its turn on exactly once, whether
// it played, was dropped or failed, and a queue that has not moved for 60 s is skipped past.
//
// The call side (the chat's epoch and stop, the call up now, its session log and the playback
// record) is reached through `CallSide`, which the voice call registry implements.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/settings/voice.h"
#include "desktop/speech/providers.h"
#include "desktop/telemetry/latency.h"
#include "desktop/voice-call/audio.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"

namespace orvex_voice_call::playback {

inline constexpr std::size_t kLongestSingleLine = 159;  // characters; a longer text is cut
inline constexpr std::size_t kShortestCutLine = 40;
inline constexpr std::chrono::milliseconds kWaitInterval{5'000};
inline constexpr std::chrono::milliseconds kWaitLimit{60'000};
inline constexpr std::uint64_t kShortestReprime = 9'600;
inline constexpr std::uint64_t kLongestReprime = 19'200;

// The call up now, as playback uses it; called under the registry's mutex.
class LiveCall {
 public:
  virtual ~LiveCall() = default;
  // The samples with long quiet runs shortened.
  virtual std::vector<float> cap_silence(std::vector<float> samples) = 0;
  // Queues the samples for the speaker.
  virtual void say(std::vector<float> samples) = 0;
  // Milliseconds of audio still queued.
  virtual float banked_ms() = 0;
  virtual audio::AudioTransport& transport() = 0;
  // The count of lines being spoken on the call.
  virtual std::shared_ptr<std::atomic<std::int64_t>> lines_in_flight() = 0;
};

// What playback needs of the voice call registry.
class CallSide {
 public:
  virtual ~CallSide() = default;
  // The chat's epoch now, and whether the chat was stopped since `epoch`.
  virtual std::uint64_t epoch() = 0;
  virtual bool is_stopped(std::uint64_t epoch) = 0;
  // Runs `with` on the call up now under the registry's mutex; false (nothing run) when none is up.
  virtual bool with_call(const std::function<void(LiveCall&)>& with) = 0;
  // Into the latest session log, when there is one.
  virtual void speech_failed(const orvex_wm_types::error::ApiError& error) = 0;
  virtual void queue_skipped(std::uint64_t from, std::uint64_t to, std::uint64_t stalled_ms) = 0;
  // Into the process's voice playback record: a line's audio has all arrived, `late_ms` after
  // what real time would have given, and a re-prime was armed for it or not.
  virtual void clip(bool reprime_armed, float late_ms) = 0;
};

// The voices a line may be spoken with.
struct Voices {
  // The on-device voice set to the settings' voice, or null when it cannot speak.
  std::function<std::shared_ptr<orvex_speech::providers::Tts>(const orvex_settings::voice::VoiceSettings&)> local;
  std::function<std::shared_ptr<orvex_speech::providers::Tts>(const orvex_settings::voice::VoiceSettings&)> cloud;

  // The speech program's voice (when the program and its model are installed) and the cloud's.
  static Voices installed();
};

// What playback runs with; a host keeps one as its state (`state<Env>`).
struct Env {
  std::shared_ptr<CallSide> calls;  // none: every line is dropped
  Voices voices = Voices::installed();
  // The waits for the voice and the turn run on it.
  std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_clock::SystemClock>();
};

// The text trimmed and cut into lines: one line up to 159 characters, else cut after sentence ends
// (".", "!" or "?" before white space) into lines of at least 40 characters.
std::vector<std::string> cut_lines(std::string_view text);

// Queues the text's lines and returns at once; an empty text takes no ticket.
void say(const std::shared_ptr<orvex_host::host::Host>& host, const Env& env, std::string_view text,
         std::shared_ptr<orvex_telemetry::latency::Timeline> timeline);
// The same with the host's own `Env` (without one every line is dropped, in turn).
void say(orvex_host::host::Host& host, std::string_view text, std::shared_ptr<orvex_telemetry::latency::Timeline> timeline);
void say_for_turn(const std::shared_ptr<orvex_host::host::Host>& host, std::string_view text,
                  std::shared_ptr<orvex_telemetry::latency::Timeline> timeline);

// Hands samples to the call (silence capped, probed, dumped); false when nothing was taken.
bool play_now(const Env& env, std::uint64_t epoch, std::vector<float> samples);
// Arms a re-prime of the call's transport for a line that ran `late_ms` later than what is banked.
bool arm_reprime_after(const Env& env, float late_ms);

// The ordering state, for those who watch it.
std::uint64_t next_ticket();
std::uint64_t now_speaking();

}  // namespace orvex_voice_call::playback
