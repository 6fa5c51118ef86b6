#include "desktop/voice-call/playback.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <unistd.h>

#include "desktop/settings/store.h"
#include "desktop/shared/text/moderation.h"
#include "desktop/speech/local_stt.h"
#include "desktop/speech/pcm.h"
#include "desktop/speech/probe.h"
#include "desktop/speech/pronounce.h"
#include "desktop/speech/requests.h"
#include "desktop/speech/voice_status.h"
#include "desktop/voice-call/playback_engine.h"
#include "desktop/voice-call/playback_wait.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/notify.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_voice_call::playback {
namespace {

constexpr std::string_view kTarget = "orvex_voice_call::playback";

using orvex_speech::probe::Probe;
using orvex_speech::providers::PcmStream;
using orvex_speech::providers::Tts;
using orvex_telemetry::latency::LineEnd;
using orvex_telemetry::latency::Timeline;
using orvex_wm_types::error::ApiError;

struct Ordering {
  std::atomic<std::uint64_t> next_ticket{0};
  std::atomic<std::uint64_t> now_speaking{0};
  orvex_engine::Notify turn_came;
};

Ordering& ordering() {
  static Ordering* state = new Ordering();
  return *state;
}

void pass_turn() {
  ordering().now_speaking.fetch_add(1);
  ordering().turn_came.notify_all();
}

// Waits until `ticket` may speak; a queue that has not moved for the limit is skipped past.
orvex_engine::Task<void> in_turn_at(const Env& env, std::uint64_t ticket) {
  Ordering& o = ordering();
  std::uint64_t last_seen = o.now_speaking.load();
  std::chrono::milliseconds stalled{0};
  for (;;) {
    if (o.now_speaking.load() == ticket) co_return;
    auto notified = o.turn_came.notified();
    if (o.now_speaking.load() == ticket) co_return;
    const bool woke = co_await woken_within(std::move(notified), *env.clock, kWaitInterval);
    const std::uint64_t value = o.now_speaking.load();
    if (!woke && value == last_seen) {
      stalled += kWaitInterval;
      if (stalled >= kWaitLimit) {
        ORVEX_LOG_ERROR(kTarget,
                        "voice: the speech queue has not moved past line #{} in {}s — skipping ahead to #{} so the "
                        "call is not silent for the rest of the session",
                        last_seen, stalled.count() / 1000, ticket);
        o.now_speaking.store(ticket);
        o.turn_came.notify_all();
        if (env.calls) env.calls->queue_skipped(last_seen, ticket, static_cast<std::uint64_t>(stalled.count()));
        co_return;
      }
    } else {
      last_seen = value;
      stalled = std::chrono::milliseconds(0);
    }
  }
}

// One line in flight. Its place is given up and its outcome reported when it goes.
struct Line {
  std::string text;
  std::shared_ptr<Timeline> timeline;
  LineEnd outcome = LineEnd::Stopped;
  std::shared_ptr<orvex_host::host::Host> host;
  Env env;
  std::uint64_t epoch = 0;
  std::optional<engine::Place> place;
  std::uint64_t ticket = 0;
  std::shared_ptr<Tts> provider;
  bool on_device = false;
  std::shared_ptr<std::atomic<std::int64_t>> in_flight;

  Line() = default;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  ~Line() {
    if (place) place->give_up();
    if (timeline) timeline->line_ended(outcome);
  }

  void give_up_place() {
    if (place) place->give_up();
  }
  void leave_call() {
    if (in_flight) in_flight->fetch_sub(1);
    in_flight.reset();
  }
  bool stopped() const { return !env.calls || env.calls->is_stopped(epoch); }
};

float seconds(std::chrono::nanoseconds d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<float>(s.count()) + static_cast<float>((d - s).count()) / 1e9F;
}

float or_zero(const std::optional<float>& v) { return v.value_or(0.0F); }

// The line's audio to the call; the first accepted hand-over marks the line played.
void hand(Line& line, std::vector<float> samples) {
  if (!play_now(line.env, line.epoch, std::move(samples))) return;
  if (line.outcome == LineEnd::Stopped) {
    line.outcome = LineEnd::Played;
    if (line.timeline) line.timeline->mark_once("playback.start");
  }
}

orvex_engine::Task<void> play_streamed(Line& line, PcmStream stream) {
  Ordering& o = ordering();
  const orvex_clock::Clock& clock = *line.env.clock;
  std::optional<Probe> provider_probe;
  std::optional<Probe> output_probe;
  if (Probe::wanted()) {
    provider_probe.emplace(orvex_speech::probe::Kind::provider, 24'000.0F);
    output_probe.emplace(orvex_speech::probe::Kind::decoded, 48'000.0F);
  }
  orvex_speech::pcm::Resampler resampler(0.5);
  const auto start = clock.steady_now();
  auto elapsed = [&] { return seconds(clock.steady_now() - start); };
  bool in_turn = false;
  std::vector<float> pending;
  std::optional<float> first_at, turn_at, end_at;
  std::uint64_t chunks = 0;
  std::uint64_t produced = 0;
  auto last_chunk = start;
  float longest_gap = 0.0F;

  for (;;) {
    if (!in_turn && o.now_speaking.load() == line.ticket) {
      in_turn = true;
      if (!turn_at) turn_at = elapsed();
      hand(line, std::exchange(pending, {}));
    }
    auto item = co_await stream.next();
    if (!item) break;
    if (!*item) {
      fmt::print(stderr, "[orvex-desktop] speech stream failed: {}\n", item->error().message);
      break;
    }
    if (line.stopped()) break;
    const std::string& chunk = **item;
    if (provider_probe) provider_probe->feed_pcm16(chunk);
    std::vector<float> out = resampler.push(chunk);
    if (output_probe) output_probe->feed(out);
    if (out.empty()) continue;
    const auto now = clock.steady_now();
    if (!first_at) first_at = seconds(now - start);
    ++chunks;
    produced += out.size();
    longest_gap = std::max(longest_gap, seconds(now - last_chunk));
    last_chunk = now;
    if (in_turn) {
      hand(line, std::move(out));
    } else {
      pending.insert(pending.end(), out.begin(), out.end());
    }
  }

  end_at = elapsed();
  line.give_up_place();
  std::vector<float> tail = resampler.finish();
  if (output_probe) output_probe->feed(tail);
  if (in_turn) {
    hand(line, std::move(tail));
  } else {
    co_await in_turn_at(line.env, line.ticket);
    if (!turn_at) turn_at = elapsed();
    pending.insert(pending.end(), tail.begin(), tail.end());
    hand(line, std::move(pending));
  }
  line.leave_call();

  if (provider_probe && output_probe) {
    ORVEX_LOG_INFO(kTarget, "voice: probe clip #{} — {}", line.ticket, provider_probe->line());
    ORVEX_LOG_INFO(kTarget, "voice: probe clip #{} — {}", line.ticket, output_probe->line());
    if (provider_probe->clipped() > 0 || provider_probe->discontinuities() > 0) {
      const std::uint64_t d = provider_probe->discontinuities();
      ORVEX_LOG_WARN(kTarget,
                     "voice: clip #{} arrived from the provider already broken                  ({} discontinuit{}, "
                     "max step {:.3}) — the artefact is not local",
                     line.ticket, d, d == 1 ? "y" : "ies", provider_probe->max_step());
    }
  }

  const float audio_ms = static_cast<float>(produced) / 48'000.0F * 1000.0F;
  const float wall_ms = elapsed() * 1000.0F;
  ORVEX_LOG_INFO(kTarget,
                 "voice: clip #{} arrived — {:.0f}ms audio in {:.0f}ms wall (deficit {:.0f}ms), {} chunk(s), first at "
                 "{:.0f}ms, max gap {:.0f}ms, turn at {:.0f}ms",
                 line.ticket, audio_ms, wall_ms, wall_ms - audio_ms, chunks, or_zero(first_at) * 1000.0F,
                 longest_gap * 1000.0F, or_zero(turn_at) * 1000.0F);
  const float late_ms = (or_zero(end_at) - or_zero(turn_at)) * 1000.0F - audio_ms;
  const bool armed = arm_reprime_after(line.env, late_ms);
  if (line.env.calls) line.env.calls->clip(armed, late_ms);
  pass_turn();
}

orvex_engine::Task<void> fail(Line& line, const ApiError& error) {
  ORVEX_LOG_WARN(kTarget, "voice: could not speak a line — {}", error.message);
  if (line.env.calls) line.env.calls->speech_failed(error);
  line.leave_call();
  co_await in_turn_at(line.env, line.ticket);
  pass_turn();
  line.outcome = LineEnd::Failed;
}

// Dropped: the line still waits for its turn and passes it on.
orvex_engine::Task<void> drop(Line& line) {
  line.leave_call();
  line.give_up_place();
  co_await in_turn_at(line.env, line.ticket);
  pass_turn();
  line.outcome = LineEnd::Stopped;
}

orvex_engine::Task<void> speak_line(std::unique_ptr<Line> owned) {
  Line& line = *owned;
  if (line.stopped()) {
    co_await drop(line);
    co_return;
  }
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = line.host->settings().get();
  const orvex_settings::voice::VoiceSettings voice = orvex_speech::requests::with_persona(settings->voice, settings->prompt.behavior);
  line.env.calls->with_call([&](LiveCall& call) {
    line.in_flight = call.lines_in_flight();
    if (line.in_flight) line.in_flight->fetch_add(1);
  });

  if (voice.local_tts && line.env.voices.local) line.provider = line.env.voices.local(voice);
  line.on_device = line.provider != nullptr;
  if (!line.provider && line.env.voices.cloud) line.provider = line.env.voices.cloud(voice);
  if (!line.provider) {
    const ApiError none(orvex_wm_types::error::code::internal, "no voice to speak with");
    co_await fail(line, none);
    co_return;
  }

  if (line.provider->one_at_a_time() && line.place) {
    co_await line.place->first_within(*line.env.clock, kWaitInterval, kWaitLimit);
    if (line.stopped()) {
      co_await drop(line);
      co_return;
    }
  } else {
    line.give_up_place();
  }

  if (line.timeline) {
    line.timeline->mark_once("tts.request");
    line.timeline->fact("tts", orvex_json::Value(line.on_device ? "local" : "hosted"));
  }
  const std::string moderated = orvex_desktop_text::moderation::for_speech(line.text);
  const std::string shaped = orvex_speech::pronounce::for_speech(
      moderated, voice.pronunciations,
      line.on_device ? orvex_desktop_text::speech::Engine::on_device : orvex_desktop_text::speech::Engine::cloud);
  auto stream = co_await line.provider->synth_stream(shaped);
  if (!stream && line.on_device) {
    line.give_up_place();
    ORVEX_LOG_WARN(kTarget, "voice: local TTS failed ({}); using OpenAI for this clause", stream.error().message);
    std::string for_cloud =
        orvex_speech::pronounce::for_speech(moderated, voice.pronunciations, orvex_desktop_text::speech::Engine::cloud);
    line.provider = line.env.voices.cloud ? line.env.voices.cloud(voice) : nullptr;
    if (line.provider) {
      stream = co_await line.provider->synth_stream(std::move(for_cloud));
    } else {
      stream = std::unexpected(ApiError(orvex_wm_types::error::code::internal, "no voice to speak with"));
    }
  }
  if (!stream) {
    const ApiError error = stream.error();
    co_await fail(line, error);
    co_return;
  }
  if (line.timeline) line.timeline->mark_once("tts.firstAudio");
  co_await play_streamed(line, std::move(*stream));
}

// The process-wide probe over all audio handed to the call, while probing is on.
struct QueuedProbe {
  std::mutex mu;
  std::optional<Probe> probe;
};

QueuedProbe& queued_probe() {
  static QueuedProbe* state = new QueuedProbe();
  return *state;
}

std::atomic<std::uint64_t>& dump_bytes() {
  static std::atomic<std::uint64_t> bytes{0};
  return bytes;
}

std::atomic<bool>& dump_ceiling_told() {
  static std::atomic<bool> told{false};
  return told;
}

// The call's audio as 16-bit PCM into the dump file, created 0600: it is the person's call.
void dump(std::span<const float> samples) {
  const std::optional<std::string_view> path = orvex_fs::env_text("ORVEX_VOICE_DUMP");
  if (!path) return;
  const std::uint64_t limit = orvex_speech::probe::dump_limit();
  const std::uint64_t before = dump_bytes().fetch_add(2 * samples.size());
  if (before >= limit) {
    if (!dump_ceiling_told().exchange(true)) {
      ORVEX_LOG_WARN(kTarget,
                     "voice: ORVEX_VOICE_DUMP reached its {} MB ceiling and has stopped writing; delete {} or raise "
                     "ORVEX_VOICE_DUMP_MAX_MB to continue",
                     limit / 1'048'576, *path);
    }
    return;
  }
  std::string bytes;
  bytes.reserve(samples.size() * 2);
  for (const float s : samples) {
    const auto v = static_cast<std::int16_t>(std::clamp(s, -1.0F, 1.0F) * 32767.0F);
    bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(v) & 0xff));
    bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(v) >> 8));
  }
  const int fd = orvex_fs::open_private_append(std::string(*path));
  if (fd < 0) return;
  (void)orvex_fs::append_whole(fd, bytes);
  ::close(fd);
}

}  // namespace

Voices Voices::installed() {
  Voices voices;
  voices.local = [](const orvex_settings::voice::VoiceSettings& settings) -> std::shared_ptr<Tts> {
    if (!orvex_speech::voice_status::local_voice_can_speak()) return nullptr;
    orvex_speech::local_stt::set_local_voice(orvex_speech::requests::local_voice_key(settings));
    return std::make_shared<orvex_speech::providers::LocalTts>();
  };
  voices.cloud = [](const orvex_settings::voice::VoiceSettings& settings) -> std::shared_ptr<Tts> {
    return std::make_shared<orvex_speech::providers::OpenAiTts>(settings);
  };
  return voices;
}

std::vector<std::string> cut_lines(std::string_view text) {
  const std::string_view trimmed = orvex_text::trim(text);
  std::vector<std::string> lines;
  if (trimmed.empty()) return lines;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < trimmed.size(); at += orvex_json::decode_utf8_at(trimmed, at).second) ++characters;
  if (characters <= kLongestSingleLine) {
    lines.emplace_back(trimmed);
    return lines;
  }
  std::string gathered;
  auto gathered_characters = [&] {
    const std::string_view piece = orvex_text::trim(gathered);
    std::size_t n = 0;
    for (std::size_t at = 0; at < piece.size(); at += orvex_json::decode_utf8_at(piece, at).second) ++n;
    return n;
  };
  for (std::size_t at = 0; at < trimmed.size();) {
    const auto [c, len] = orvex_json::decode_utf8_at(trimmed, at);
    const bool sentence_end = (c == U'.' || c == U'!' || c == U'?') && at + len < trimmed.size() &&
                              orvex_text::is_white_space(orvex_json::decode_utf8_at(trimmed, at + len).first);
    gathered.append(trimmed.substr(at, len));
    at += len;
    if (sentence_end && gathered_characters() >= kShortestCutLine) {
      lines.emplace_back(orvex_text::trim(gathered));
      gathered.clear();
    }
  }
  if (const std::string_view rest = orvex_text::trim(gathered); !rest.empty()) lines.emplace_back(rest);
  return lines;
}

void say(const std::shared_ptr<orvex_host::host::Host>& host, const Env& env, std::string_view text,
         std::shared_ptr<Timeline> timeline) {
  const std::vector<std::string> lines = cut_lines(text);
  if (lines.empty()) return;
  const std::uint64_t epoch = env.calls ? env.calls->epoch() : 0;
  orvex_engine::Engine* runtime = orvex_engine::Engine::current_or_global();
  for (const std::string& text_of_line : lines) {
    auto line = std::make_unique<Line>();
    line->ticket = ordering().next_ticket.fetch_add(1);
    line->place.emplace(engine::Place::take(line->ticket));
    line->text = text_of_line;
    line->host = host;
    line->env = env;
    line->epoch = epoch;
    if (timeline) {
      timeline->line_queued();
      line->timeline = timeline;
    }
    if (runtime == nullptr) {
      ORVEX_LOG_ERROR(kTarget, "voice: no runtime to speak line #{} on", line->ticket);
      continue;  // the line goes: its place is given up, and its turn is skipped past in time
    }
    orvex_engine::spawn(*runtime, speak_line(std::move(line)));
  }
}

void say(orvex_host::host::Host& host, std::string_view text, std::shared_ptr<Timeline> timeline) {
  const Env* env = orvex_host::host::state<Env>(host);
  const Env none{.calls = nullptr, .voices = {}, .clock = std::make_shared<orvex_clock::SystemClock>()};
  say(host.arc(), env != nullptr ? *env : none, text, std::move(timeline));
}

void say_for_turn(const std::shared_ptr<orvex_host::host::Host>& host, std::string_view text,
                  std::shared_ptr<Timeline> timeline) {
  say(*host, text, std::move(timeline));
}

bool play_now(const Env& env, std::uint64_t epoch, std::vector<float> samples) {
  if (!env.calls || samples.empty() || env.calls->is_stopped(epoch)) return false;
  bool accepted = false;
  env.calls->with_call([&](LiveCall& call) {
    std::vector<float> capped = call.cap_silence(std::move(samples));
    if (capped.empty()) return;
    if (Probe::wanted()) {
      QueuedProbe& queued = queued_probe();
      std::lock_guard lock(queued.mu);
      if (!queued.probe) queued.probe.emplace(orvex_speech::probe::Kind::queued, 48'000.0F);
      queued.probe->feed(capped);
      if (queued.probe->samples() >= 240'000) {
        if (queued.probe->clipped() > 0 || queued.probe->discontinuities() > 0) {
          ORVEX_LOG_WARN(kTarget, "voice: probe — {}", queued.probe->line());
        } else {
          ORVEX_LOG_INFO(kTarget, "voice: probe — {}", queued.probe->line());
        }
        queued.probe.reset();
      }
    }
    dump(capped);
    call.say(std::move(capped));
    accepted = true;
  });
  return accepted;
}

bool arm_reprime_after(const Env& env, float late_ms) {
  if (!env.calls) return false;
  bool armed = false;
  env.calls->with_call([&](LiveCall& call) {
    const float banked = call.banked_ms();
    if (std::isnan(late_ms) || late_ms <= std::max(banked, 0.0F)) return;
    const double wanted = std::round(static_cast<double>(late_ms) * 48.0);
    const auto samples = static_cast<std::uint64_t>(
        std::clamp(wanted, static_cast<double>(kShortestReprime), static_cast<double>(kLongestReprime)));
    call.transport().arm_reprime(samples);
    ORVEX_LOG_INFO(kTarget, "voice: clip ran {:.0f}ms late against {:.0f}ms banked — re-priming {:.0f}ms at the next dry-out",
                   late_ms, banked, static_cast<double>(samples) / 48'000.0 * 1000.0);
    armed = true;
  });
  return armed;
}

std::uint64_t next_ticket() { return ordering().next_ticket.load(); }
std::uint64_t now_speaking() { return ordering().now_speaking.load(); }

}  // namespace orvex_voice_call::playback
