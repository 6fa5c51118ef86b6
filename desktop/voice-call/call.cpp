#include "desktop/voice-call/call.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "desktop/crash-reports/boundary.h"
#include "desktop/host/events.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "desktop/speech/keys.h"
#include "desktop/speech/local_stt.h"
#include "desktop/speech/models.h"
#include "desktop/speech/pcm.h"
#include "desktop/speech/speech_health.h"
#include "desktop/speech/turn_taking.h"
#include "desktop/speech/wake_turn.h"
#include "desktop/speech/wake_word.h"
#include "desktop/telemetry/latency_stats.h"
#include "desktop/telemetry/resources.h"
#include "desktop/telemetry/voice_playback.h"
#include "desktop/voice-call/audio_webview.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/json/utf8.h"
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
             std::shared_ptr<orvex_speech::health::VoiceHealth> health, call::Listening listening)
    : bridge_(std::move(bridge)), health_(std::move(health)), chat_(std::move(chat)), listening_(std::move(listening)) {
  if (listening_.clock == nullptr) listening_.clock = std::make_shared<orvex_clock::SystemClock>();
}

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
    const std::uint64_t now = orvex_speech::health::now_ms(clock());
    log->speech_failed(orvex_speech::health::categorise(error.code, error.message), now);
  }
}

void Calls::queue_skipped(std::uint64_t from, std::uint64_t to, std::uint64_t stalled_ms) {
  if (auto log = health_->latest()) log->queue_skipped(from, to, stalled_ms, orvex_speech::health::now_ms(clock()));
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
  const std::uint64_t now = orvex_speech::health::now_ms(calls.clock());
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

void say_doing(orvex_host::host::Host& host, Calls& calls, orvex_speech::health::SessionLog& log,
               orvex_speech::health::Doing doing) {
  log.state(doing, orvex_speech::health::now_ms(calls.clock()));
  if (calls.set_doing(std::string(orvex_speech::health::word(doing)))) {
    host.bus().emit(orvex_desktop_model::events::ChatChanged{});
  }
}

std::pair<std::string, std::string> failure_notice(const orvex_wm_types::error::ApiError& error) {
  constexpr std::string_view kSignIn[] = {"log in", "sign in", "token", "authentication", "unauthorized"};
  const bool sign_in = std::ranges::any_of(
      kSignIn, [&](std::string_view word) { return orvex_text::ascii_icontains(error.message, word); });
  if (sign_in) {
    return {fmt::format("⚠️ Your model sign-in has expired, so I couldn’t get a reply. Sign in again in Settings ▸ "
                        "Model, then start the call over. ({})",
                        error.message),
            "Your model sign-in has expired, so I can’t reply. Open Settings, then Model, and sign in again."};
  }
  return {fmt::format("⚠️ I couldn’t get a reply — {}", error.message),
          "Sorry, I couldn’t get a reply. There’s a note in the chat with the reason."};
}

namespace {

constexpr std::chrono::seconds kReplyTimeout{90};
constexpr std::uint64_t kLiveMargin = 7'200;  // samples past the voiced length the live text must cover

using orvex_speech::health::Doing;
using orvex_speech::health::Stage;

// Raises a quiet turn towards a loudness of 0.1, by at most 8 times.
void level(std::vector<float>& samples) {
  const float loud = orvex_speech::turn_taking::loudness(samples);
  if (loud < 0.0001F) return;
  const float gain = std::min(0.1F / loud, 8.0F);
  if (gain <= 1.0F) return;
  for (float& sample : samples) sample = std::clamp(sample * gain, -1.0F, 1.0F);
}

// One ended turn on its way to the chat.
struct Turn {
  std::shared_ptr<orvex_host::host::Host> host;
  std::shared_ptr<std::atomic<bool>> in_flight;
  std::shared_ptr<ReplyClock> reply_clock;
  std::shared_ptr<orvex_speech::health::SessionLog> log;
  std::shared_ptr<orvex_telemetry::latency::Timeline> timeline;
  std::vector<float> samples;
  std::shared_ptr<orvex_speech::providers::Stt> stt;
  orvex_speech::wake_turn::TurnStart start;
  std::shared_ptr<orvex_speech::live_stt::LiveStt> live;
  std::uint64_t number = 0;
  std::uint64_t needed = 0;
  std::shared_ptr<const orvex_clock::Clock> clock;
};

struct Failure {
  Stage stage = Stage::model;
  orvex_wm_types::error::ApiError error;
};

using Answered = std::expected<void, Failure>;

void file_timeline(orvex_host::host::Host& host, const std::shared_ptr<orvex_telemetry::latency::Timeline>& timeline) {
  if (auto* latency = orvex_host::host::state<orvex_telemetry::latency::Log>(host)) latency->record(timeline);
}

double share_of(std::uint64_t covered, std::uint64_t needed) {
  if (needed == 0) return 1.0;
  const double share = std::min(static_cast<double>(covered) / static_cast<double>(needed), 1.0);
  return std::round(share * 1000.0) / 1000.0;
}

// Transcribes the turn (the live text when it covers the turn), mends and gates it, and sends it
// to the chat.
orvex_engine::Task<Answered> answer(std::shared_ptr<Turn> turn, std::shared_ptr<Calls> calls, std::string pcm) {
  orvex_host::host::Host& host = *turn->host;
  orvex_telemetry::latency::Timeline& timeline = *turn->timeline;
  const auto began = std::chrono::steady_clock::now();
  timeline.mark("stt.start");
  timeline.fact("stt", orvex_json::Value(std::string(turn->stt->label())));
  if (auto contention = orvex_telemetry::perf::contention_now()) timeline.fact("contention", std::move(*contention));

  std::optional<std::string> transcript;
  if (turn->live != nullptr) {
    auto claim = [live = turn->live, number = turn->number,
                  needed = turn->needed]() -> std::optional<orvex_speech::live_stt::Claim> {
      try {
        return live->claim(number, needed);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    };
    const std::optional<orvex_speech::live_stt::Claim> claimed = co_await orvex_engine::blocking(std::move(claim));
    if (claimed) {
      if (const auto* ready = std::get_if<orvex_speech::live_stt::Ready>(&*claimed)) {
        ORVEX_LOG_INFO(kTarget, "voice: live transcript used — waited {}ms for a {}ms pass", ready->waited_ms,
                       ready->pass_ms);
        orvex_speech::speech_health::turn_hit(turn->needed);
        timeline.fact("sttLive", orvex_json::Value(std::string(ready->waited_ms > 0 ? "waited" : "hit")));
        timeline.fact("sttLiveWaitMs", orvex_json::Value(ready->waited_ms));
        timeline.fact("sttLivePassMs", orvex_json::Value(ready->pass_ms));
        transcript = ready->text;
      } else {
        const auto& missed = std::get<orvex_speech::live_stt::NotReady>(*claimed);
        ORVEX_LOG_INFO(kTarget, "voice: live transcript missed (covered {} of {} samples); transcribing the turn",
                       missed.covered, missed.needed);
        orvex_speech::speech_health::turn_missed(missed.covered, missed.needed);
        timeline.fact("sttLive", orvex_json::Value(std::string("miss")));
        timeline.fact("sttLiveShare", orvex_json::Value(share_of(missed.covered, missed.needed)));
      }
    }
  }
  if (!transcript) {
    orvex_wm_types::args::voice::Audio audio;
    audio.base64 = orvex_speech::pcm::base64_of(pcm);
    audio.sample_rate = 16'000;
    auto heard = co_await turn->stt->transcribe(host, std::move(audio));
    if (!heard) co_return std::unexpected(Failure{Stage::transcription, std::move(heard.error())});
    transcript = std::move(*heard);
  }

  timeline.mark("stt.done");
  const std::string_view trimmed_transcript = orvex_text::trim(*transcript);
  timeline.fact("transcriptChars", orvex_json::Value(static_cast<std::uint64_t>(trimmed_transcript.size())));
  const auto stt_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
  turn->reply_clock->stt_ms.store(stt_ms);

  const std::string text = orvex_speech::wake_turn::repair(host, *transcript);
  const std::string trimmed(orvex_text::trim(text));
  const std::uint64_t now = orvex_speech::health::now_ms(*turn->clock);
  turn->log->turn_transcribed(orvex_json::utf8_length(trimmed), stt_ms, now);
  orvex_speech::wake_turn::HeardTurn heard{.stt = std::string(turn->stt->label()),
                                          .audio = std::move(pcm),
                                          .start = turn->start,
                                          .rate = 16'000};
  if (trimmed.empty()) {
    timeline.fact("emptyTranscript", orvex_json::Value(true));
    orvex_speech::wake_turn::empty(host, heard, timeline);
    file_timeline(host, turn->timeline);
    co_return Answered{};
  }
  const std::optional<std::string> passed =
      orvex_speech::wake_turn::gate(host, calls->muted(), trimmed, heard, turn->timeline, *turn->log);
  if (!passed) co_return Answered{};
  say_doing(host, *calls, *turn->log, Doing::thinking);
  {
    std::lock_guard lock(calls->current_mu());
    if (calls->current() != nullptr) calls->current()->mark_heard();
  }
  ORVEX_LOG_INFO(kTarget, "voice: transcribed a turn, carry-on window reset");
  timeline.mark("transcript.delivered");
  std::string spoken(orvex_text::trim(*passed));
  std::shared_ptr<orvex_telemetry::latency::Timeline> held_timeline = turn->timeline;
  std::shared_ptr<CallChat> chat = calls->chat();
  if (chat == nullptr) co_return std::unexpected(Failure{Stage::model, {"unavailable", "the chat is not available"}});
  auto sent = co_await chat->send_spoken(std::move(spoken), std::move(held_timeline));
  if (!sent) co_return std::unexpected(Failure{Stage::model, std::move(sent.error())});
  co_return Answered{};
}

// The turn task: levels the turn, runs `answer` against the reply time-out and tells the person
// when it fails.
orvex_engine::Task<void> listen(std::shared_ptr<Turn> turn) {
  orvex_host::host::Host& host = *turn->host;
  const std::shared_ptr<Calls> calls = registry(host);
  if (calls == nullptr) {
    ORVEX_LOG_WARN(kTarget, "voice: no call state on the host; dropping the turn");
    turn->in_flight->store(false);
    co_return;
  }
  level(turn->samples);
  std::string pcm = orvex_speech::pcm::as_pcm16(turn->samples, 16'000, static_cast<float>(kRate));
  turn->samples = {};

  std::optional<Failure> failed;
  {
    const orvex_clock::SteadyTime deadline = turn->clock->steady_now() + kReplyTimeout;
    orvex_engine::Race<Answered> race(*turn->clock);
    race.add(answer(turn, calls, std::move(pcm)));
    auto first = co_await race.next(deadline);
    if (!first) {
      failed = Failure{Stage::model, {"timeout", fmt::format("the reply did not arrive within {}s", kReplyTimeout.count())}};
    } else if (!first->value) {
      failed = std::move(first->value.error());
    }
  }
  if (failed) {
    // A service's wording may quote a key; it is logged, shown and spoken about only masked.
    failed->error.message = orvex_speech::keys::redact(failed->error.message);
    ORVEX_LOG_WARN(kTarget, "voice: {} failed — {}", orvex_speech::health::word(failed->stage), failed->error.message);
    turn->timeline->fact("error",
                         orvex_json::Value(std::string(orvex_telemetry::latency::error_category(failed->error.message))));
    file_timeline(host, turn->timeline);
    turn->log->turn_failed(failed->stage, orvex_speech::health::categorise(failed->error.code, failed->error.message),
                           orvex_speech::health::now_ms(*turn->clock));
    auto [chat_line, spoken_line] = failure_notice(failed->error);
    if (calls->chat() != nullptr) calls->chat()->say(std::move(chat_line));
    host.bus().emit(orvex_desktop_model::events::ChatChanged{});
    say_doing(host, *calls, *turn->log, Doing::idle);
    playback::say(host, spoken_line, nullptr);
  }
  turn->in_flight->store(false);
}

// Lets go of a round's hold on the program. The last hold is let go on a blocking worker: the
// program's end ends the call, which joins this thread. Another holder letting go at the same
// moment can still make this one the last; the call then ends on this thread, and `~Call` detaches
// the thread instead of joining it.
void let_go(std::shared_ptr<orvex_host::host::Host>& held) {
  if (held == nullptr) return;
  if (held.use_count() > 1) {
    held.reset();
    return;
  }
  orvex_engine::Engine* runtime = orvex_engine::Engine::current_or_global();
  if (runtime == nullptr) {
    held.reset();
    return;
  }
  auto drop = [](std::shared_ptr<orvex_host::host::Host> last) -> orvex_engine::Task<void> {
    auto release = [last = std::move(last)]() mutable {
      last.reset();
      return true;
    };
    co_await orvex_engine::blocking(std::move(release));
  };
  orvex_engine::spawn(*runtime, drop(std::move(held)));
}

// What the listening thread starts with.
struct Setup {
  std::weak_ptr<orvex_host::host::Host> host;
  std::weak_ptr<Calls> calls;  // the host's call registry, found once as the call starts
  Parts parts;
  std::shared_ptr<orvex_speech::providers::Stt> stt;
  std::shared_ptr<orvex_speech::live_stt::LiveStt> live;
  orvex_speech::turn_taking::Switches switches;
  std::uint32_t silence_ms = 0;
  orvex_clock::SteadyTime started;
  std::uint64_t started_ms = 0;
};

// The listening loop: the transport fed, the microphone read, the watchdog's actions done, turn
// taking run on every frame, barge-ins acted on and ended turns handed to turn tasks. The program
// is held only during a round, never while the loop waits.
class Listener {
 public:
  explicit Listener(Setup setup)
      : setup_(std::move(setup)),
        parts_(setup_.parts),
        clock_(*parts_.clock),
        transport_(*parts_.transport),
        log_(*parts_.log),
        turns_(setup_.switches, static_cast<float>(kRate), 1000.0, static_cast<double>(setup_.silence_ms), 120.0),
        frame_(kFrame, 0.0F),
        scratch_(kTopUp, 0.0F),
        watchdog_(setup_.started_ms) {}

  void run() {
    while (!parts_.stop->load()) {
      std::shared_ptr<orvex_host::host::Host> host = setup_.host.lock();
      if (host == nullptr) break;
      std::shared_ptr<Calls> calls = setup_.calls.lock();
      if (calls == nullptr) {
        let_go(host);
        break;
      }
      const bool heard = round(*host, *calls);
      calls.reset();
      let_go(host);
      if (gave_up_) break;
      if (!heard) std::this_thread::sleep_for(kIdleSleep);
    }
  }

 private:
  // One round; whether a frame was heard.
  bool round(orvex_host::host::Host& host, Calls& calls) {
    if (round_hook) round_hook();
    top_up(transport_, *parts_.play_mu, *parts_.play_queue, scratch_);
    const std::uint64_t now = orvex_speech::health::now_ms(clock_);
    const std::uint64_t last_mic = log_.last_mic_ms();
    if (auto action = watchdog_.observe({.turn_in_flight = turn_in_flight_,
                                         .turn_start_ms = turn_start_ms_,
                                         .now_ms = now,
                                         .last_mic_ms = last_mic})) {
      gave_up_ = std::holds_alternative<health::action::GiveUp>(action->what);
      act_on(host, calls, log_, in_flight_, *action);
      if (gave_up_) return true;
    }
    if (awaiting_reply_ && !in_flight_->load()) {
      if (turns_.state() == orvex_speech::turn_taking::TurnTaking::State::after_turn) turns_.reset();
      orvex_speech::wake_word::touch();
      say_doing(host, calls, log_, Doing::listening);
      watchdog_.turn_completed(turn_start_ms_);
      turn_in_flight_ = false;
      turn_start_ms_ = 0;
      awaiting_reply_ = false;
    }

    const std::uint64_t n = transport_.heard(frame_);
    if (n == 0) return false;
    // Turn taking is given the samples that arrived, never the whole frame: the rest of the buffer
    // holds an earlier round's samples, and padding it with silence instead would count time that
    // did not pass (a turn ended early when audio comes in small pieces) and put gaps into the
    // recorded turn.
    const std::span<const float> samples = std::span<const float>(frame_).first(n);
    log_.heard_mic(n, now);
    std::uint64_t queued = 0;
    {
      std::lock_guard lock(*parts_.play_mu);
      queued = parts_.play_queue->size();
    }
    if (++frames_ >= kQueueReportFrames) {
      log_.queues(queued, transport_.queued());
      frames_ = 0;
    }
    const bool lines = parts_.lines_in_flight->load() > 0;
    if (queued == 0 && !lines && transport_.queued() > 0) transport_.flush_prime();
    if (parts_.speaking->load() && queued == 0 && !lines && transport_.queued() == 0) reply_played_out();
    const float input = orvex_speech::turn_taking::loudness(samples);
    {
      std::lock_guard lock(*parts_.level_mu);
      *parts_.input_level = input;
    }
    const bool busy = parts_.speaking->load() || in_flight_->load();
    const float played = transport_.played_level();
    if (parts_.muted->load()) return true;

    const double t =
        std::chrono::duration<double, std::milli>(clock_.steady_now() - setup_.started).count();
    orvex_speech::turn_taking::Event event = turns_.frame(samples, busy, played, t);
    if (setup_.live != nullptr) {
      if (auto hearing = turns_.hearing(t)) {
        voiced_length_ = hearing->voiced_length;
        setup_.live->tick(*hearing);
      }
    }
    using Kind = orvex_speech::turn_taking::Event::Kind;
    switch (event.kind) {
      case Kind::speech_started:
      case Kind::barge_in:
      case Kind::possible_barge_in:
        hearing_ = true;
        parts_.last_heard->store(now);
        break;
      case Kind::nothing:
        if (hearing_) parts_.last_heard->store(now);
        break;
      case Kind::turn_ended:
        hearing_ = false;
        parts_.last_heard->store(now);
        break;
      case Kind::barge_in_withdrawn:
      case Kind::too_short: hearing_ = false; break;
    }
    act_on_event(host, calls, event, input, played, now);
    return true;
  }

  void reply_played_out() {
    audio::AudioTransport& transport = transport_;
    parts_.speaking->store(false);
    transport.prime();
    const audio::PlayStats stats = transport.take_play_stats();
    orvex_telemetry::perf::voice::reply(stats.reprimes, ms_of(stats.dead_air_samples), ms_of(stats.reprime_hold_samples));
    if (stats.partial_frames != 0 || stats.empty_frames != 0 || stats.dead_air_samples != 0 ||
        stats.barge_in_hold_samples != 0 || stats.reprime_hold_samples != 0) {
      ORVEX_LOG_INFO(kTarget,
                     "voice: reply starved — {}ms dead air over {} episode(s) ({} partial + {} empty buffers), "
                     "barge-in hold {}ms, {} re-prime(s) holding {}ms; prime released on {} frames (cushion {}) "
                     "after waiting {}",
                     ms_of(stats.dead_air_samples), stats.starvation_episodes, stats.partial_frames, stats.empty_frames,
                     ms_of(stats.barge_in_hold_samples), stats.reprimes, ms_of(stats.reprime_hold_samples),
                     stats.prime_release_level, audio::kPrimeSamples, stats.prime_wait);
    } else {
      ORVEX_LOG_INFO(kTarget, "voice: reply played clean (prime released on {} frames after waiting {})",
                     stats.prime_release_level, stats.prime_wait);
    }
  }

  void act_on_event(orvex_host::host::Host& host, Calls& calls, orvex_speech::turn_taking::Event& event, float input,
                    float played, std::uint64_t now) {
    using Kind = orvex_speech::turn_taking::Event::Kind;
    if (event.kind == Kind::nothing) return;
    const bool asleep = orvex_speech::wake_word::is_asleep();
    const bool quiet = asleep || calls.muted();
    const float coupling = turns_.coupling().first;
    switch (event.kind) {
      case Kind::nothing: return;
      case Kind::speech_started: say_doing(host, calls, log_, Doing::hearing); return;
      case Kind::barge_in:
      case Kind::possible_barge_in:
        if (quiet) {
          ORVEX_LOG_DEBUG(kTarget, "voice: dudo while asleep or muted — no barge-in");
          say_doing(host, calls, log_, Doing::hearing);
          return;
        }
        if (event.kind == Kind::possible_barge_in) {
          ORVEX_LOG_INFO(kTarget,
                         "voice: holding the reply on a possible barge-in (mic loud={:.3}, echo={:.3}, "
                         "coupling={:.2}, bar≈{:.3})",
                         input, played, coupling, coupling * played);
          transport_.pause();
          return;
        }
        interrupt(host, calls, input, played, coupling, now);
        return;
      case Kind::barge_in_withdrawn:
        ORVEX_LOG_INFO(kTarget, "voice: resuming the reply — the interruption did not hold");
        transport_.resume();
        return;
      case Kind::too_short:
        ORVEX_LOG_DEBUG(kTarget, "voice: heard something too short to be speech; not sending it");
        say_doing(host, calls, log_, Doing::idle);
        return;
      case Kind::turn_ended: hand_off(host, calls, std::move(event.audio)); return;
    }
  }

  void interrupt(orvex_host::host::Host& host, Calls& calls, float input, float played, float coupling,
                 std::uint64_t now) {
    const std::shared_ptr<CallChat>& chat = calls.chat();
    const bool running = chat != nullptr && chat->turn_running();
    ORVEX_LOG_INFO(kTarget,
                   "voice: interrupted (mic loud={:.3}, echo={:.3}, coupling={:.2}, bar≈{:.3}) — cancelling {} reply",
                   input, played, coupling, coupling * played, running ? "the in-flight" : "any queued");
    if (chat != nullptr) chat->stop();
    host.bus().emit(orvex_desktop_model::events::VoiceStop{});
    parts_.speaking->store(false);
    {
      std::lock_guard lock(*parts_.play_mu);
      parts_.play_queue->clear();
    }
    transport_.drop_queued();
    transport_.resume();
    log_.interrupted(now);
    say_doing(host, calls, log_, Doing::hearing);
  }

  void hand_off(orvex_host::host::Host& host, Calls& calls, std::vector<float> samples) {
    say_doing(host, calls, log_, Doing::transcribing);
    {
      std::lock_guard lock(parts_.reply_clock->mu);
      parts_.reply_clock->turn_end = std::chrono::steady_clock::now();
    }
    parts_.reply_clock->stt_ms.store(0);
    auto timeline = orvex_telemetry::latency::Timeline::started_ms_ago(true, setup_.silence_ms);
    timeline->mark("speech.end");
    timeline->mark("turn.end");
    timeline->fact("silenceWaitMs", orvex_json::Value(static_cast<std::uint64_t>(setup_.silence_ms)));
    timeline->fact("turnSamples", orvex_json::Value(static_cast<std::uint64_t>(samples.size())));
    in_flight_->store(true);
    const std::uint64_t t0 = orvex_speech::health::now_ms(clock_);
    log_.turn_started(t0);

    auto turn = std::make_shared<Turn>();
    turn->host = host.arc();
    turn->in_flight = in_flight_;
    turn->reply_clock = parts_.reply_clock;
    turn->log = parts_.log;
    turn->timeline = std::move(timeline);
    turn->samples = std::move(samples);
    turn->stt = setup_.stt;
    turn->start = turns_.lead_in();
    turn->clock = parts_.clock;
    if (setup_.live != nullptr) {
      turn->live = setup_.live;
      turn->number = turns_.turn_number();
      turn->needed = voiced_length_ + kLiveMargin;
    }
    if (orvex_engine::Engine* runtime = orvex_engine::Engine::current_or_global()) {
      orvex_engine::spawn(*runtime, listen(std::move(turn)));
    } else {
      ORVEX_LOG_ERROR(kTarget, "voice: no runtime to carry the turn on");
      in_flight_->store(false);
    }
    turn_in_flight_ = true;
    turn_start_ms_ = t0;
    awaiting_reply_ = true;
  }

  Setup setup_;
  const Parts& parts_;
  const orvex_clock::Clock& clock_;
  audio::AudioTransport& transport_;
  orvex_speech::health::SessionLog& log_;
  orvex_speech::turn_taking::TurnTaking turns_;
  std::vector<float> frame_;
  std::vector<float> scratch_;
  std::shared_ptr<std::atomic<bool>> in_flight_ = std::make_shared<std::atomic<bool>>(false);
  health::Watchdog watchdog_;
  bool awaiting_reply_ = false;
  bool turn_in_flight_ = false;
  std::uint64_t turn_start_ms_ = 0;
  bool hearing_ = false;
  bool gave_up_ = false;
  std::uint64_t voiced_length_ = 0;
  std::uint32_t frames_ = 0;
};

}  // namespace

std::shared_ptr<orvex_speech::live_stt::LiveStt> live_transcriber(std::string_view label) {
  if (!orvex_speech::live_stt::wanted(label)) return nullptr;
  ORVEX_LOG_INFO(kTarget, "voice: live transcription on");
  return orvex_speech::live_stt::LiveStt::start(local_pass, static_cast<float>(kRate));
}

std::expected<std::string, std::string> local_pass(std::span<const float> samples) {
  std::vector<float> copy(samples.begin(), samples.end());
  level(copy);
  const std::string pcm = orvex_speech::pcm::as_pcm16(copy, 16'000, static_cast<float>(kRate));
  return orvex_speech::local_stt::transcribe_via_sidecar(orvex_speech::pcm::floats_of_pcm16(pcm));
}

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
  parts.clock = calls->listening().clock;
  const orvex_clock::Clock& clock = *parts.clock;
  const orvex_clock::SteadyTime started = clock.steady_now();
  const std::uint64_t now = orvex_speech::health::now_ms(clock);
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

  Setup setup{.host = host.arc(),
              .calls = calls,
              .parts = parts,
              .stt = nullptr,
              .live = nullptr,
              .switches = {.voice_gate = voice.advanced.voice_gate,
                           .discard_short = voice.advanced.discard_short,
                           .barge_in = voice.advanced.barge_in,
                           .adaptive_echo = voice.advanced.adaptive_echo},
              .silence_ms = voice.silence_ms,
              .started = started,
              .started_ms = now};
  if (calls->listening().transcriber) setup.stt = calls->listening().transcriber(choice.local);
  if (setup.stt == nullptr) {
    if (choice.local) {
      setup.stt = std::make_shared<orvex_speech::providers::LocalStt>();
    } else {
      setup.stt = std::make_shared<orvex_speech::providers::OpenAiStt>();
    }
  }
  if (calls->listening().live) setup.live = calls->listening().live(setup.stt->label());

  try {
    made->thread_ = orvex_thread::start("wm-voice", [setup = std::move(setup)]() mutable {
      orvex_native_views::priority::enter_audio_thread("wm-voice", static_cast<std::uint32_t>(kFrame), kRate);
      const std::weak_ptr<orvex_host::host::Host> weak = setup.host;
      const std::shared_ptr<orvex_speech::health::SessionLog> log = setup.parts.log;
      auto ran = orvex_crash_reports::boundary::contain("the voice call's listening loop", [&] {
        Listener listener(std::move(setup));
        listener.run();
      });
      if (!ran) {
        std::shared_ptr<orvex_host::host::Host> held = weak.lock();
        if (held != nullptr) listening_crashed(*held, *log, ran.error().sentence());
        let_go(held);
      }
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
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // the thread leaves its loop once this round is over
    } else {
      thread_.join();
    }
  }
  if (bridge_ != nullptr) bridge_->detach_mic();
  const std::uint64_t now = orvex_speech::health::now_ms(*parts_.clock);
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
  parts_.log->spoke(samples.size(), orvex_speech::health::now_ms(*parts_.clock));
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
  const std::uint64_t now = orvex_speech::health::now_ms(*parts_.clock);
  const std::uint64_t heard = parts_.last_heard->load();
  return now > heard ? now - heard : 0;
}

void Call::mark_heard() {
  parts_.last_heard->store(orvex_speech::health::now_ms(*parts_.clock));
  parts_.carry_ons->store(0);
}

std::uint64_t Call::carry_fired() {
  parts_.last_heard->store(orvex_speech::health::now_ms(*parts_.clock));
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
