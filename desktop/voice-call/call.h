// Voice calls: the registry `Calls` (at most one call up, stored as host state) and the call
// itself. A call owns its webview transport and a listening thread "wm-voice" that keeps the
// transport fed with reply audio, reads the microphone, keeps the session log, carries out the
// watchdog's actions and runs turn taking on every frame: the person talking over a reply stops
// it, and each ended turn goes to a turn task on the runtime that transcribes it, gates it by the
// wake word and sends it to the chat, telling the person in the chat and aloud when that fails.
// The thread holds the program only during a round, so the program may go while a call runs.
// Ending a call is destroying it: stop, join the thread, detach the bridge's sinks, end the
// session log and log its summary.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/host/keep_awake.h"
#include "desktop/speech/health.h"
#include "desktop/speech/live_stt.h"
#include "desktop/speech/pcm.h"
#include "desktop/speech/providers.h"
#include "desktop/telemetry/latency.h"
#include "desktop/voice-call/audio.h"
#include "desktop/voice-call/audio_bridge.h"
#include "desktop/voice-call/health.h"
#include "desktop/voice-call/playback.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_voice_call {

// The chat as a call uses it; the desktop wiring implements it over the core.
class CallChat {
 public:
  virtual ~CallChat() = default;
  virtual void say(std::string text) = 0;
  virtual std::uint64_t epoch() = 0;
  virtual bool is_stopped(std::uint64_t epoch) = 0;
  virtual void stop() = 0;
  virtual bool turn_running() = 0;
  virtual orvex_engine::Task<std::expected<void, orvex_wm_types::error::ApiError>> send_spoken(
      std::string text, std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) = 0;
};

namespace call {

inline constexpr std::size_t kFrame = 1024;
inline constexpr std::size_t kTopUp = 24'000;
inline constexpr std::chrono::milliseconds kIdleSleep{5};
inline constexpr std::uint32_t kQueueReportFrames = 50;

// Counts the calls of the process; the first call has id 1.
extern std::atomic<std::uint64_t> CALLS;

// The turn-end instant and transcription time, for the reply-latency line.
struct ReplyClock {
  std::mutex mu;
  std::optional<std::chrono::steady_clock::time_point> turn_end;
  std::atomic<std::uint64_t> stt_ms{0};
};

// Which transcriber a call uses, and what it says about the choice.
struct TranscriberChoice {
  bool local = false;
  std::optional<std::string> info;  // logged at info
  std::optional<std::string> warn;  // logged at warn
  friend bool operator==(const TranscriberChoice&, const TranscriberChoice&) = default;
};
// On the device when it is asked for (the setting, or `ORVEX_STT_SIDECAR` set to anything) and
// both the program and its listening model are installed; else the cloud.
TranscriberChoice choose_transcriber(bool local_stt, bool sidecar_env_set, const std::function<bool()>& program_present,
                                     const std::function<bool()>& model_installed);

// The live transcriber of a call whose transcriber has `label`: only "local", unless
// ORVEX_LIVE_STT is "0" once trimmed; its passes go through the listening program.
std::shared_ptr<orvex_speech::live_stt::LiveStt> live_transcriber(std::string_view label);
// One live pass over samples at 48 kHz: levelled, at 16 kHz, through the listening program.
std::expected<std::string, std::string> local_pass(std::span<const float> samples);

// What a call uses to listen: the clock of its watchdog, session log and reply time-out, and its
// transcribers.
struct Listening {
  std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_clock::SystemClock>();
  // The transcriber of a call, on the device or in the cloud; none: the speech providers.
  std::function<std::shared_ptr<orvex_speech::providers::Stt>(bool local)> transcriber;
  std::function<std::shared_ptr<orvex_speech::live_stt::LiveStt>(std::string_view label)> live = live_transcriber;
};

class Call;

}  // namespace call

// The registry; one per core, reached through the host's `state<std::shared_ptr<Calls>>`.
class Calls : public playback::CallSide, public std::enable_shared_from_this<Calls> {
 public:
  struct Display {
    std::string phase;
    bool muted = false;
    std::string doing;
  };

  explicit Calls(std::shared_ptr<CallChat> chat,
                 std::shared_ptr<audio_bridge::AudioBridge> bridge = std::make_shared<audio_bridge::AudioBridge>(),
                 std::shared_ptr<orvex_speech::health::VoiceHealth> health =
                     std::make_shared<orvex_speech::health::VoiceHealth>(),
                 call::Listening listening = {});
  ~Calls() override;

  const std::shared_ptr<audio_bridge::AudioBridge>& bridge() const noexcept { return bridge_; }
  const std::shared_ptr<orvex_speech::health::VoiceHealth>& health() const noexcept { return health_; }
  const std::shared_ptr<CallChat>& chat() const noexcept { return chat_; }
  const call::Listening& listening() const noexcept { return listening_; }
  const orvex_clock::Clock& clock() const noexcept { return *listening_.clock; }

  // The current call, under its mutex; the call may be replaced or taken out while it is held.
  std::mutex& current_mu() noexcept { return current_mu_; }
  std::unique_ptr<call::Call>& current() noexcept { return current_; }
  // Takes the call up now out (none when none is up); the caller ends it by destroying it.
  std::unique_ptr<call::Call> take();
  // Ends the call up now, then starts a new one and stores it; the error of the start, if any.
  std::expected<void, std::string> start(orvex_host::host::Host& host);
  bool up();

  Display display() const;
  void set_phase(std::string phase);
  void set_muted(bool muted);
  bool muted() const;
  // Replaces the activity text; whether it changed.
  bool set_doing(std::string doing);

  // Call playback's side.
  std::uint64_t epoch() override;
  bool is_stopped(std::uint64_t epoch) override;
  bool with_call(const std::function<void(playback::LiveCall&)>& with) override;
  void speech_failed(const orvex_wm_types::error::ApiError& error) override;
  void queue_skipped(std::uint64_t from, std::uint64_t to, std::uint64_t stalled_ms) override;
  void clip(bool reprime_armed, float late_ms) override;

 private:
  std::shared_ptr<audio_bridge::AudioBridge> bridge_;
  std::shared_ptr<orvex_speech::health::VoiceHealth> health_;
  std::shared_ptr<CallChat> chat_;
  call::Listening listening_;
  std::mutex current_mu_;
  std::unique_ptr<call::Call> current_;
  mutable std::mutex display_mu_;
  Display display_;
};

namespace call {

// The parts of a call the listening thread shares with the rest of the program.
struct Parts {
  std::shared_ptr<audio::AudioTransport> transport;
  std::shared_ptr<std::mutex> play_mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::deque<float>> play_queue = std::make_shared<std::deque<float>>();
  std::shared_ptr<std::atomic<bool>> speaking = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::int64_t>> lines_in_flight = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<std::mutex> level_mu = std::make_shared<std::mutex>();
  std::shared_ptr<float> input_level = std::make_shared<float>(0.0F);
  std::shared_ptr<float> output_level = std::make_shared<float>(0.0F);
  std::shared_ptr<std::atomic<std::uint64_t>> last_heard = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> carry_ons = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ReplyClock> reply_clock = std::make_shared<ReplyClock>();
  std::shared_ptr<orvex_speech::health::SessionLog> log;
  std::shared_ptr<const orvex_clock::Clock> clock;
};

class Call final : public playback::LiveCall {
 public:
  // Starts a call on the host's registry: "no call state on the host" without one. The registry's
  // call up now must have been ended first (its end detaches the bridge's sinks).
  static std::expected<std::unique_ptr<Call>, std::string> start(orvex_host::host::Host& host);
  // Ends the call (see the file's comment). On its own listening thread (the last hold on the
  // program let go there) the thread is left to finish its round instead of being joined.
  ~Call() override;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  std::uint64_t id() const noexcept { return id_; }
  const Parts& parts() const noexcept { return parts_; }
  bool listening() const noexcept { return thread_.joinable(); }
  bool local_transcriber() const noexcept { return local_stt_; }

  // Playback's side.
  std::vector<float> cap_silence(std::vector<float> samples) override;
  void say(std::vector<float> samples) override;
  float banked_ms() override;
  audio::AudioTransport& transport() override { return *parts_.transport; }
  std::shared_ptr<std::atomic<std::int64_t>> lines_in_flight() override { return parts_.lines_in_flight; }

  void hush();
  void mute(bool muted) { parts_.muted->store(muted); }
  float level() const;
  float out_level() const;
  std::uint64_t silent_ms() const;
  void mark_heard();
  std::uint64_t carry_fired();
  bool quiet_for(std::chrono::nanoseconds quiet) const;

 private:
  Call() = default;

  Parts parts_;
  std::shared_ptr<audio_bridge::AudioBridge> bridge_;
  std::mutex cap_mu_;
  orvex_speech::pcm::SilenceCap cap_;
  std::uint64_t id_ = 0;
  orvex_host::keep_awake::KeepAwake keep_awake_;
  std::thread thread_;
  std::uint32_t silence_ms_ = 0;
  bool trim_silence_ = false;
  bool local_stt_ = false;
};

// Announces what the call is doing: the session log, the display state, "chat.changed" on a change.
void say_doing(orvex_host::host::Host& host, Calls& calls, orvex_speech::health::SessionLog& log,
               orvex_speech::health::Doing doing);
// The chat line and the spoken line that tell the person a turn failed.
std::pair<std::string, std::string> failure_notice(const orvex_wm_types::error::ApiError& error);

// What the listening thread does with a watchdog action.
void act_on(orvex_host::host::Host& host, Calls& calls, orvex_speech::health::SessionLog& log,
            const std::shared_ptr<std::atomic<bool>>& in_flight, const health::Action& action);
// The listening loop crashed: logged, and the call given up.
void listening_crashed(orvex_host::host::Host& host, orvex_speech::health::SessionLog& log, const std::string& sentence);
// Ends the call up now from a blocking worker, then emits "voice.command" end.
void end_the_call(std::shared_ptr<orvex_host::host::Host> host);
// Moves queued reply audio into the transport up to 24,000 queued samples; the samples queued there.
std::uint64_t top_up(audio::AudioTransport& transport, std::mutex& mu, std::deque<float>& queue, std::span<float> scratch);

// For tests: runs in each round of the listening loop before its work (a throw is a crash).
extern std::function<void()> round_hook;

}  // namespace call
}  // namespace orvex_voice_call
