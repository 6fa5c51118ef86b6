#include "desktop/voice-call/call.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "desktop/crash-reports/boundary.h"
#include "desktop/host/events.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "desktop/speech/local_stt.h"
#include "desktop/speech/models.h"
#include "desktop/speech/turn_taking.h"
#include "desktop/speech/wake_word.h"
#include "desktop/telemetry/voice_playback.h"
#include "desktop/voice-call/audio_webview.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/priority/priority.h"
#include "libs/platform/thread/thread.h"

namespace orvex_voice_call {

namespace {

constexpr std::string_view kTarget = "orvex_voice_call::call";
constexpr std::uint32_t kRate = 48'000;

std::shared_ptr<Calls> registry(orvex_host::host::Host& host) {
  const auto* held = orvex_host::host::state<std::shared_ptr<Calls>>(host);
  return held != nullptr ? *held : nullptr;
}

float ms_of(std::uint64_t samples) { return static_cast<float>(samples) * 1000.0F / static_cast<float>(kRate); }

std::string json_or_null(const orvex_json::Value* value) {
  std::string out = "null";
  if (value != nullptr) {
    out.clear();
    orvex_json::write_value(out, *value);
  }
  return out;
}

}  // namespace

// ---- the registry ----

Calls::Calls(std::shared_ptr<CallChat> chat, std::shared_ptr<audio_bridge::AudioBridge> bridge,
             std::shared_ptr<orvex_speech::health::VoiceHealth> health)
    : bridge_(std::move(bridge)), health_(std::move(health)), chat_(std::move(chat)) {}

Calls::~Calls() { take().reset(); }

std::unique_ptr<call::Call> Calls::take() {
  std::lock_guard lock(current_mu_);
  return std::exchange(current_, nullptr);
}

std::expected<void, std::string> Calls::start(orvex_host::host::Host& host) {
  // The old call ends first: its end detaches the bridge's sinks, which the new call then attaches.
  take().reset();
  auto started = call::Call::start(host);
  if (!started) return std::unexpected(started.error());
  std::unique_ptr<call::Call> before;
  {
    std::lock_guard lock(current_mu_);
    before = std::exchange(current_, std::move(*started));
  }
  return {};
}

bool Calls::up() {
  std::lock_guard lock(current_mu_);
  return current_ != nullptr;
}

Calls::Display Calls::display() const {
  std::lock_guard lock(display_mu_);
  return display_;
}

void Calls::set_phase(std::string phase) {
  std::lock_guard lock(display_mu_);
  display_.phase = std::move(phase);
}

void Calls::set_muted(bool muted) {
  std::lock_guard lock(display_mu_);
  display_.muted = muted;
}

bool Calls::muted() const {
  std::lock_guard lock(display_mu_);
  return display_.muted;
}

bool Calls::set_doing(std::string doing) {
  std::lock_guard lock(display_mu_);
  if (display_.doing == doing) return false;
  display_.doing = std::move(doing);
  return true;
}

std::uint64_t Calls::epoch() { return chat_ != nullptr ? chat_->epoch() : 0; }

bool Calls::is_stopped(std::uint64_t epoch) { return chat_ != nullptr && chat_->is_stopped(epoch); }

bool Calls::with_call(const std::function<void(playback::LiveCall&)>& with) {
  std::lock_guard lock(current_mu_);
  if (current_ == nullptr) return false;
  with(*current_);
  return true;
}

void Calls::speech_failed(const orvex_wm_types::error::ApiError& error) {
  if (auto log = health_->latest()) {
    const std::uint64_t now = orvex_speech::health::now_ms();
    log->speech_failed(orvex_speech::health::categorise(error.code, error.message), now);
  }
}

void Calls::queue_skipped(std::uint64_t from, std::uint64_t to, std::uint64_t stalled_ms) {
  if (auto log = health_->latest()) log->queue_skipped(from, to, stalled_ms, orvex_speech::health::now_ms());
}

void Calls::clip(bool reprime_armed, float late_ms) { orvex_telemetry::perf::voice::clip(reprime_armed, late_ms); }

namespace call {

std::atomic<std::uint64_t> CALLS{0};
std::function<void()> round_hook;

TranscriberChoice choose_transcriber(bool local_stt, bool sidecar_env_set, const std::function<bool()>& program_present,
                                     const std::function<bool()>& model_installed) {
  TranscriberChoice choice;
  if (!local_stt && !sidecar_env_set) return choice;
  if (!program_present()) {
    choice.warn = "voice: local STT is on but the sidecar is not installed; using OpenAI";
  } else if (!model_installed()) {
    // Without its model the listening program dies at start, so every turn would fall back anyway.
    choice.warn = "voice: local STT is on but the on-device listening model is not installed; using OpenAI";
  } else {
    choice.local = true;
    choice.info = "voice: transcribing locally (Parakeet sidecar)";
  }
  return choice;
}

std::uint64_t top_up(audio::AudioTransport& transport, std::mutex& mu, std::deque<float>& queue, std::span<float> scratch) {
  const std::uint64_t queued = transport.queued();
  if (queued >= kTopUp) return queued;
  std::size_t n = 0;
  {
    std::lock_guard lock(mu);
    if (queue.empty()) return queued;
    n = std::min({scratch.size(), static_cast<std::size_t>(kTopUp - queued), queue.size()});
    std::copy_n(queue.begin(), n, scratch.begin());
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return transport.play(scratch.first(n));
}

void act_on(orvex_host::host::Host& host, Calls& calls, orvex_speech::health::SessionLog& log,
            const std::shared_ptr<std::atomic<bool>>& in_flight, const health::Action& action) {
  const health::Notice notice = action.notice();
  const std::uint64_t now = orvex_speech::health::now_ms();
  const std::string line = fmt::format("voice: {}", notice.log);
  std::visit(
      [&](const auto& what) {
        using T = std::decay_t<decltype(what)>;
        if constexpr (std::is_same_v<T, health::action::Reconnecting>) {
          log.reconnecting(what.attempt, what.silent_ms, now);
          ORVEX_LOG_WARN(kTarget, "{}", line);
        } else if constexpr (std::is_same_v<T, health::action::Recovered>) {
          log.recovered(what.lost_ms, now);
          ORVEX_LOG_INFO(kTarget, "{}", line);
        } else if constexpr (std::is_same_v<T, health::action::LostTelling>) {
          log.reconnecting(0, what.silent_ms, now);
          ORVEX_LOG_WARN(kTarget, "{}", line);
          playback::say(host, "I've lost the microphone. Give me a moment.", nullptr);
        } else if constexpr (std::is_same_v<T, health::action::RecoveredTelling>) {
          log.recovered(what.lost_ms, now);
          ORVEX_LOG_INFO(kTarget, "{}", line);
          playback::say(host, "I can hear you again.", nullptr);
        } else if constexpr (std::is_same_v<T, health::action::TurnStuck>) {
          ORVEX_LOG_WARN(kTarget, "{}", line);
          if (calls.chat() != nullptr) calls.chat()->stop();
          if (in_flight) in_flight->store(false);
          log.turn_abandoned(what.age_ms, now);
        } else {
          log.ended(what.reason, now);
          ORVEX_LOG_ERROR(kTarget, "{}", line);
          end_the_call(host.arc());
        }
      },
      action.what);
  if (notice.chat && calls.chat() != nullptr) {
    calls.chat()->say(*notice.chat);
    host.bus().emit(orvex_desktop_model::events::ChatChanged{});
  }
  if (notice.fault) {
    host.bus().emit(orvex_desktop_model::events::VoiceFault{notice.fault->stage, notice.fault->recoverable,
                                                            notice.fault->message});
  }
}

void listening_crashed(orvex_host::host::Host& host, orvex_speech::health::SessionLog& log, const std::string& sentence) {
  ORVEX_LOG_ERROR(kTarget, "voice: {}", sentence);
  const std::shared_ptr<Calls> calls = registry(host);
  if (calls == nullptr) return;
  act_on(host, *calls, log, std::make_shared<std::atomic<bool>>(false),
         health::Action{health::action::GiveUp{orvex_speech::health::EndReason::listener_crashed()}});
}

void end_the_call(std::shared_ptr<orvex_host::host::Host> host) {
  if (host == nullptr) return;
  orvex_engine::Engine* runtime = orvex_engine::Engine::current_or_global();
  auto ending = [](std::shared_ptr<orvex_host::host::Host> held) -> orvex_engine::Task<void> {
    co_await orvex_engine::blocking([held] {
      if (const std::shared_ptr<Calls> calls = registry(*held)) calls->take().reset();
    });
    held->bus().emit(orvex_desktop_model::events::VoiceCommand{orvex_desktop_model::VoiceAction::End});
  };
  if (runtime == nullptr) {
    ORVEX_LOG_ERROR(kTarget, "voice: no runtime to end the call on");
    return;
  }
  orvex_engine::spawn(*runtime, ending(std::move(host)));
}

namespace {

// The listening loop, up to turn taking: the transport fed, the microphone read, the queue
// reported, a finished reply's stats logged, the level kept and the watchdog's actions done.
void listen_loop(orvex_host::host::Host& host, const Parts& parts, std::uint64_t started_ms) {
  orvex_native_views::priority::enter_audio_thread("wm-voice", static_cast<std::uint32_t>(kFrame), kRate);
  const std::shared_ptr<Calls> calls = registry(host);
  if (calls == nullptr) return;
  std::vector<float> frame(kFrame, 0.0F);
  std::vector<float> scratch(kTopUp, 0.0F);
  const auto in_flight = std::make_shared<std::atomic<bool>>(false);
  health::Watchdog watchdog(started_ms);
  bool gave_up = false;
  std::uint32_t frames = 0;
  audio::AudioTransport& transport = *parts.transport;
  orvex_speech::health::SessionLog& log = *parts.log;

  while (!parts.stop->load()) {
    if (round_hook) round_hook();
    if (gave_up) break;
    top_up(transport, *parts.play_mu, *parts.play_queue, scratch);
    const std::uint64_t now = orvex_speech::health::now_ms();
    const std::uint64_t last_mic = log.last_mic_ms();
    if (auto action = watchdog.observe({.turn_in_flight = false, .turn_start_ms = 0, .now_ms = now, .last_mic_ms = last_mic})) {
      gave_up = std::holds_alternative<health::action::GiveUp>(action->what);
      act_on(host, *calls, log, in_flight, *action);
      if (gave_up) break;
    }

    const std::uint64_t n = transport.heard(frame);
    if (n == 0) {
      std::this_thread::sleep_for(kIdleSleep);
      continue;
    }
    log.heard_mic(n, now);
    std::uint64_t queued = 0;
    {
      std::lock_guard lock(*parts.play_mu);
      queued = parts.play_queue->size();
    }
    if (++frames >= kQueueReportFrames) {
      log.queues(queued, transport.queued());
      frames = 0;
    }
    const bool lines = parts.lines_in_flight->load() > 0;
    if (queued == 0 && !lines && transport.queued() > 0) transport.flush_prime();
    if (parts.speaking->load() && queued == 0 && !lines && transport.queued() == 0) {
      parts.speaking->store(false);
      transport.prime();
      const audio::PlayStats stats = transport.take_play_stats();
      orvex_telemetry::perf::voice::reply(stats.reprimes, ms_of(stats.dead_air_samples), ms_of(stats.reprime_hold_samples));
      if (stats.partial_frames != 0 || stats.empty_frames != 0 || stats.dead_air_samples != 0 ||
          stats.barge_in_hold_samples != 0 || stats.reprime_hold_samples != 0) {
        ORVEX_LOG_INFO(kTarget,
                       "voice: reply starved — {}ms dead air over {} episode(s) ({} partial + {} empty buffers), "
                       "barge-in hold {}ms, {} re-prime(s) holding {}ms; prime released on {} frames (cushion {}) "
                       "after waiting {}",
                       ms_of(stats.dead_air_samples), stats.starvation_episodes, stats.partial_frames,
                       stats.empty_frames, ms_of(stats.barge_in_hold_samples), stats.reprimes,
                       ms_of(stats.reprime_hold_samples), stats.prime_release_level, audio::kPrimeSamples,
                       stats.prime_wait);
      } else {
        ORVEX_LOG_INFO(kTarget, "voice: reply played clean (prime released on {} frames after waiting {})",
                       stats.prime_release_level, stats.prime_wait);
      }
    }
    {
      const float level = orvex_speech::turn_taking::loudness(std::span<const float>(frame).first(n));
      std::lock_guard lock(*parts.level_mu);
      *parts.input_level = level;
    }
    if (parts.muted->load()) continue;
    // Turn taking starts here.
  }
}

}  // namespace

std::expected<std::unique_ptr<Call>, std::string> Call::start(orvex_host::host::Host& host) {
  const std::shared_ptr<Calls> calls = registry(host);
  if (calls == nullptr) return std::unexpected(std::string("no call state on the host"));
  std::unique_ptr<Call> made(new Call());
  Parts& parts = made->parts_;
  made->bridge_ = calls->bridge();

  auto counters = std::make_shared<orvex_telemetry::perf::voice::PumpCounters>();
  std::shared_ptr<audio::webview::WebviewTransport> transport = audio::webview::WebviewTransport::start(
      calls->bridge(), [counters](std::uint64_t late, std::uint64_t skipped) { counters->record(late, skipped); });
  parts.transport = transport;
  std::weak_ptr<audio::Shared> shared = transport->shared();
  calls->bridge()->attach_mic([shared](std::span<const float> samples) {
    if (auto held = shared.lock()) held->feed_mic(samples);
  });
  calls->bridge()->attach_route([shared](bool hold) {
    if (auto held = shared.lock()) held->hold_route(hold);
  });

  made->id_ = CALLS.fetch_add(1) + 1;
  orvex_telemetry::perf::voice::call_started(made->id_, counters);
  const std::uint64_t now = orvex_speech::health::now_ms();
  parts.last_heard->store(now);

  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  const orvex_settings::voice::VoiceSettings& voice = settings->voice;
  made->silence_ms_ = voice.silence_ms;
  made->trim_silence_ = voice.advanced.trim_silence;
  parts.log = calls->health()->begin(made->id_, now);

  const TranscriberChoice choice =
      choose_transcriber(voice.local_stt, std::getenv("ORVEX_STT_SIDECAR") != nullptr,
                         [] { return orvex_speech::local_stt::sidecar_available(); },
                         [] { return orvex_speech::models::is_installed("stt"); });
  if (choice.info) ORVEX_LOG_INFO(kTarget, "{}", *choice.info);
  if (choice.warn) ORVEX_LOG_WARN(kTarget, "{}", *choice.warn);
  if (choice.local) orvex_speech::local_stt::prewarm_sidecar();
  made->local_stt_ = choice.local;

  try {
    std::shared_ptr<orvex_host::host::Host> held = host.arc();
    made->thread_ = orvex_thread::start("wm-voice", [held, parts, now] {
      std::shared_ptr<orvex_speech::health::SessionLog> log = parts.log;
      auto ran = orvex_crash_reports::boundary::contain("the voice call's listening loop",
                                                        [&] { listen_loop(*held, parts, now); });
      if (!ran) listening_crashed(*held, *log, ran.error().sentence());
    });
  } catch (const std::exception& error) {
    ORVEX_LOG_ERROR(kTarget, "voice: could not start listening: {}", error.what());
  }
  ORVEX_LOG_INFO(kTarget, "voice: call {} up (webview transport)", made->id_);
  orvex_speech::wake_word::start(voice.wake,
                                 settings->prompt.behavior.stream_mode != orvex_settings::behavior::StreamMode::Off);
  ORVEX_LOG_INFO(kTarget,
                 "voice: build check — MAX_PAUSE={} PRIME_SAMPLES={} ECHO_COUPLING_MIN={} silence-cap=per-reply "
                 "prime=idle-safe",
                 orvex_speech::pcm::SilenceCap::kKept, audio::kPrimeSamples, orvex_speech::turn_taking::echo_coupling_min());
  made->keep_awake_ = orvex_host::keep_awake::KeepAwake::begin(host.app());
  return made;
}

Call::~Call() {
  parts_.stop->store(true);
  if (thread_.joinable()) thread_.join();
  if (bridge_ != nullptr) bridge_->detach_mic();
  const std::uint64_t now = orvex_speech::health::now_ms();
  if (parts_.log != nullptr) {
    parts_.log->ended(std::nullopt, now);
    orvex_speech::wake_word::end();
    const orvex_json::Value snapshot = parts_.log->snapshot(now);
    const orvex_json::Value* counts = snapshot.find("counts");
    auto count = [&](std::string_view name) { return json_or_null(counts != nullptr ? counts->find(name) : nullptr); };
    ORVEX_LOG_INFO(kTarget,
                   "voice: call {} ended after {}ms — {} turn(s) answered, {} failed, {} abandoned, {} reconnect(s), "
                   "{} recovery(ies); wm.voice.health() has the rest",
                   id_, json_or_null(snapshot.find("durationMs")), count("turnsCompleted"), count("turnsFailed"),
                   count("turnsAbandoned"), count("reconnects"), count("recoveries"));
  }
  if (auto ended = orvex_telemetry::perf::voice::call_ended(id_)) {
    if (ended->degraded) {
      ORVEX_LOG_WARN(kTarget, "{}", ended->line);
    } else {
      ORVEX_LOG_INFO(kTarget, "{}", ended->line);
    }
  }
}

std::vector<float> Call::cap_silence(std::vector<float> samples) {
  if (!trim_silence_) return samples;
  std::lock_guard lock(cap_mu_);
  return cap_.feed(samples);
}

void Call::say(std::vector<float> samples) {
  parts_.speaking->store(true);
  std::optional<std::chrono::steady_clock::time_point> turn_end;
  {
    std::lock_guard lock(parts_.reply_clock->mu);
    turn_end = std::exchange(parts_.reply_clock->turn_end, std::nullopt);
  }
  if (turn_end) {
    const auto e = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *turn_end).count());
    const auto t = static_cast<std::int64_t>(parts_.reply_clock->stt_ms.load());
    ORVEX_LOG_INFO(kTarget,
                   "voice: reply latency — {}ms end-of-turn → first audio (STT {}ms, then LLM+TTS {}ms); + ~{}ms "
                   "turn-end silence wait before it",
                   e, t, std::max<std::int64_t>(e - t, 0), silence_ms_);
  }
  {
    const float level = orvex_speech::turn_taking::loudness(samples);
    std::lock_guard lock(*parts_.level_mu);
    *parts_.output_level = level;
  }
  parts_.log->spoke(samples.size(), orvex_speech::health::now_ms());
  std::lock_guard lock(*parts_.play_mu);
  parts_.play_queue->insert(parts_.play_queue->end(), samples.begin(), samples.end());
}

float Call::banked_ms() {
  std::uint64_t queued = 0;
  {
    std::lock_guard lock(*parts_.play_mu);
    queued = parts_.play_queue->size();
  }
  return static_cast<float>(queued + parts_.transport->queued()) / static_cast<float>(kRate) * 1000.0F;
}

void Call::hush() {
  {
    std::lock_guard lock(*parts_.play_mu);
    parts_.play_queue->clear();
  }
  parts_.transport->drop_queued();
  parts_.speaking->store(false);
  std::lock_guard lock(*parts_.level_mu);
  *parts_.output_level = 0.0F;
}

float Call::level() const {
  std::lock_guard lock(*parts_.level_mu);
  return *parts_.input_level;
}

float Call::out_level() const {
  std::lock_guard lock(*parts_.level_mu);
  return *parts_.output_level;
}

std::uint64_t Call::silent_ms() const {
  const std::uint64_t now = orvex_speech::health::now_ms();
  const std::uint64_t heard = parts_.last_heard->load();
  return now > heard ? now - heard : 0;
}

void Call::mark_heard() {
  parts_.last_heard->store(orvex_speech::health::now_ms());
  parts_.carry_ons->store(0);
}

std::uint64_t Call::carry_fired() {
  parts_.last_heard->store(orvex_speech::health::now_ms());
  return parts_.carry_ons->fetch_add(1);
}

bool Call::quiet_for(std::chrono::nanoseconds quiet) const {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(quiet);
  const auto wanted = static_cast<std::uint64_t>(seconds.count()) * 1000 +
                      static_cast<std::uint64_t>((quiet - seconds).count()) / 1'000'000;
  return !parts_.speaking->load() && parts_.lines_in_flight->load() <= 0 && silent_ms() >= wanted;
}

}  // namespace call
}  // namespace orvex_voice_call
