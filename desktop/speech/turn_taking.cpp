#include "desktop/speech/turn_taking.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "libs/platform/fs/profile.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_speech::turn_taking {
namespace {

constexpr std::string_view kTarget = "orvex_speech::turn_taking";

// A loud frame is voiced from this voice-likeness on.
constexpr float kVoiced = 0.4F;
// The noise bar: this many times the noise floor, and never below the start floor.
constexpr float kNoiseTimes = 3.5F;
constexpr float kLowestFloor = 0.0001F;
// How long a possible barge-in is weighed, and how many of its frames confirm it.
constexpr double kHoldMs = 300;
constexpr unsigned kConfirm = 6;
constexpr unsigned kPossible = 3;
// Coupling is learned only over playback at least this loud, after this many quiet frames.
constexpr float kLearnOutLevel = 0.04F;
constexpr std::uint32_t kLearnAfter = 15;
// The most a barge-in turn keeps from before the speech began, in seconds.
constexpr float kBargeLeadS = 0.25F;
constexpr double kLogEveryMs = 300;

// Σ x[i]·y[i] over n samples in 32-bit floats, in eight running sums.
float dot(const float* x, const float* y, std::size_t n) noexcept {
  float acc[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int k = 0; k < 8; ++k) acc[k] += x[i + k] * y[i + k];
  }
  float sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
  for (; i < n; ++i) sum += x[i] * y[i];
  return sum;
}

float noise_bar(float floor) noexcept { return std::max(floor * kNoiseTimes, TurnTaking::kStartFloor); }

std::uint64_t ms_of(std::uint64_t samples, float rate) noexcept {
  return rate > 0 ? static_cast<std::uint64_t>(static_cast<double>(samples) * 1000.0 / rate) : 0;
}

std::uint64_t minus(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

}  // namespace

float loudness(std::span<const float> samples) noexcept {
  if (samples.empty()) return 0;
  return std::sqrt(dot(samples.data(), samples.data(), samples.size()) / static_cast<float>(samples.size()));
}

float periodicity(std::span<const float> samples, float rate) noexcept {
  const auto shortest = static_cast<std::size_t>(rate / 400.0F);
  const std::size_t longest =
      samples.empty() ? 0 : std::min(samples.size() - 1, static_cast<std::size_t>(rate / 70.0F));
  if (shortest == 0 || longest <= shortest) return 0;
  const float* x = samples.data();
  float best = 0;
  for (std::size_t lag = shortest; lag <= longest; ++lag) {
    const std::size_t n = samples.size() - lag;
    const float a = dot(x, x + lag, n);
    const float b = dot(x + lag, x + lag, n);
    const float c = dot(x, x, n);
    const float norm = std::sqrt(b * c);
    if (norm > 1e-12F) best = std::max(best, a / norm);
  }
  return std::clamp(best, 0.0F, 1.0F);
}

float tuned_f32(const char* name, float fallback) {
  const auto value = orvex_fs::env_text(name);
  if (!value) return fallback;
  std::string_view text = orvex_text::trim(*value);
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  float parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(parsed)) {
    return fallback;
  }
  return parsed;
}

Tuning read_tuning() {
  const Tuning defaults;
  Tuning t{tuned_f32("ORVEX_ECHO_COUPLING", defaults.coupling), tuned_f32("ORVEX_ECHO_SAFETY", defaults.safety),
           tuned_f32("ORVEX_ECHO_COUPLING_MIN", defaults.coupling_min)};
  if (t.coupling_min > t.coupling) {
    ORVEX_LOG_WARN(kTarget,
                   "voice: ORVEX_ECHO_COUPLING_MIN ({}) is above ORVEX_ECHO_COUPLING ({}); using {} and {} instead",
                   t.coupling_min, t.coupling, defaults.coupling_min, defaults.coupling);
    t.coupling = defaults.coupling;
    t.coupling_min = defaults.coupling_min;
  }
  return t;
}

const Tuning& tuning() {
  static const Tuning the = read_tuning();
  return the;
}

float echo_coupling_min() { return tuning().coupling_min; }

TurnTaking::TurnTaking(Switches switches, float rate, double pre_roll_ms, double silence_ms, double longest_turn_s)
    : coupling_estimate_(tuning().coupling / tuning().safety),
      pre_roll_samples_(static_cast<std::uint64_t>(std::max(0.0, pre_roll_ms / 1000.0 * rate))),
      longest_samples_(static_cast<std::uint64_t>(std::max(0.0, longest_turn_s * rate))),
      silence_ms_(silence_ms),
      switches_(switches),
      rate_(rate) {
  recent_.resize(pre_roll_samples_);
}

std::pair<float, float> TurnTaking::coupling() const noexcept {
  const Tuning& t = tuning();
  return {std::max(t.coupling_min, std::min(t.coupling, coupling_estimate_ * t.safety)), t.coupling};
}

void TurnTaking::reset() noexcept {
  if (state_ == State::after_turn) state_ = State::ready;
}

std::optional<Hearing> TurnTaking::hearing(double now_ms) const {
  if (state_ != State::hearing) return std::nullopt;
  return Hearing{turn_audio_, turn_number_, voiced_length_, silent_ ? std::max(now_ms - silent_since_, 0.0) : 0.0};
}

void TurnTaking::push_recent(std::span<const float> samples) {
  const std::size_t cap = recent_.size();
  if (cap == 0) return;
  if (samples.size() >= cap) samples = samples.last(cap);
  const std::size_t first = std::min(samples.size(), cap - recent_head_);
  std::copy_n(samples.begin(), first, recent_.begin() + static_cast<std::ptrdiff_t>(recent_head_));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), recent_.begin());
  recent_head_ = (recent_head_ + samples.size()) % cap;
  recent_len_ = std::min(cap, recent_len_ + samples.size());
}

std::uint64_t TurnTaking::first_recent() const noexcept { return minus(samples_seen_, recent_len_); }

void TurnTaking::push_flag(bool flag) noexcept {
  window_bits_ = ((window_bits_ << 1) | (flag ? 1U : 0U)) & ((1U << kWindow) - 1);
}

unsigned TurnTaking::window_count() const noexcept { return static_cast<unsigned>(std::popcount(window_bits_)); }

void TurnTaking::append_turn(std::span<const float> samples) {
  if (turn_audio_.size() < longest_samples_) turn_audio_.insert(turn_audio_.end(), samples.begin(), samples.end());
}

void TurnTaking::add_voiced(std::span<const float> samples) {
  append_turn(samples);
  silent_ = false;
  voiced_frames_ += 1;
  voiced_length_ = turn_audio_.size();
}

void TurnTaking::begin(std::uint64_t position) {
  state_ = State::hearing;
  over_ = false;
  silent_ = false;
  voiced_frames_ = 1;
  const std::size_t cap = recent_.size();
  turn_audio_.clear();
  turn_audio_.reserve(recent_len_);
  const std::size_t start = cap == 0 ? 0 : (recent_head_ + cap - recent_len_) % cap;
  for (std::size_t i = 0; i < recent_len_; ++i) turn_audio_.push_back(recent_[(start + i) % cap]);
  turn_number_ += 1;
  voiced_length_ = turn_audio_.size();
  onset_ = false;
  lead_in_ = LeadIn{ms_of(minus(position, first_recent()), rate_), 0, false};
}

void TurnTaking::barge_lead_in(bool had_onset, std::uint64_t onset_at, std::uint64_t position) {
  const std::uint64_t start = had_onset ? onset_at : position;
  const std::uint64_t first = first_recent();
  const std::uint64_t keep_from = std::max(minus(start, static_cast<std::uint64_t>(rate_ * kBargeLeadS)), first);
  const std::uint64_t drop = std::min<std::uint64_t>(keep_from - first, turn_audio_.size());
  turn_audio_.erase(turn_audio_.begin(), turn_audio_.begin() + static_cast<std::ptrdiff_t>(drop));
  voiced_length_ = turn_audio_.size();
  lead_in_ = LeadIn{ms_of(minus(start, keep_from), rate_), ms_of(minus(first, start), rate_), true};
}

Event TurnTaking::hearing_step(std::span<const float> samples, bool voiced, double now_ms) {
  append_turn(samples);
  if (voiced) {
    silent_ = false;
    voiced_frames_ += 1;
    voiced_length_ = turn_audio_.size();
    return {};
  }
  double pause = 0;
  if (silent_) {
    pause = now_ms - silent_since_;
  } else {
    silent_ = true;
    silent_since_ = now_ms;
  }
  if (pause < silence_ms_ && turn_audio_.size() < longest_samples_) return {};
  silent_ = false;
  std::vector<float> audio = std::exchange(turn_audio_, {});
  const std::uint32_t voiced_frames = std::exchange(voiced_frames_, 0);
  if (voiced_frames <= 5 && switches_.discard_short) {
    state_ = State::ready;
    return {Event::Kind::too_short, {}};
  }
  state_ = State::after_turn;
  return {Event::Kind::turn_ended, std::move(audio)};
}

Event TurnTaking::frame(std::span<const float> samples, bool playing, float out_level, double now_ms) {
  const float level = loudness(samples);
  const float bar_before = noise_bar(noise_floor_);
  const bool loud = level > bar_before;
  const bool voiced = loud && (!switches_.voice_gate || periodicity(samples, rate_) >= kVoiced);
  if (!loud) {
    noise_floor_ += (level - noise_floor_) * (level < noise_floor_ ? 0.25F : 0.002F);
    noise_floor_ = std::max(noise_floor_, kLowestFloor);
  }
  push_recent(samples);
  const std::uint64_t position = samples_seen_;
  samples_seen_ += samples.size();

  if (!playing) {
    clear_window();
    onset_ = false;
    if (over_) {
      over_ = false;
      return {Event::Kind::barge_in_withdrawn, {}};
    }
    switch (state_) {
      case State::ready:
        if (!voiced) return {};
        begin(position);
        return {Event::Kind::speech_started, {}};
      case State::hearing: return hearing_step(samples, voiced, now_ms);
      case State::after_turn: return {};
    }
    return {};
  }

  const float k = switches_.adaptive_echo ? coupling().first : tuning().coupling;
  const float bar = std::max(k * out_level, noise_bar(noise_floor_));
  bool flag = false;
  if (voiced && level > bar) {
    if (switches_.barge_in) {
      flag = true;
      if (!onset_) {
        onset_ = true;
        onset_at_ = position;
      }
    }
    if (switches_.adaptive_echo) quiet_frames_ = 0;
  } else if (switches_.adaptive_echo) {
    if (out_level < kLearnOutLevel || level > bar_before) {
      quiet_frames_ = 0;
    } else {
      if (quiet_frames_ < std::numeric_limits<std::uint32_t>::max()) quiet_frames_ += 1;
      const float ratio = std::clamp(level / out_level, 0.0F, 1.0F);
      if (quiet_frames_ >= kLearnAfter && ratio < coupling_estimate_) {
        coupling_estimate_ += (ratio - coupling_estimate_) * 0.2F;
      }
    }
  }
  push_flag(flag);
  if (!over_ && window_bits_ == 0) onset_ = false;
  if (loud && now_ms - last_log_ > kLogEveryMs) {
    ORVEX_LOG_DEBUG(kTarget, "voice: over-check mic={:.4f} bar={:.4f} out={:.4f} leak={:.3f} periodic={:.2f} over={}/{}",
                    level, bar, out_level, coupling().first, periodicity(samples, rate_), window_count(), kConfirm);
    last_log_ = now_ms;
  }

  const unsigned count = window_count();
  const bool decided = over_ && now_ms - over_since_ >= kHoldMs;
  if (decided) {
    over_ = false;
    if (count < kConfirm) {
      onset_ = false;
      clear_window();
      return {Event::Kind::barge_in_withdrawn, {}};
    }
    clear_window();
    if (state_ == State::hearing) {
      add_voiced(samples);
    } else {
      const bool had_onset = onset_;
      const std::uint64_t onset_at = onset_at_;
      begin(position);
      barge_lead_in(had_onset, onset_at, position);
    }
    return {Event::Kind::barge_in, {}};
  }
  if (!over_ && count >= kPossible) {
    over_ = true;
    over_since_ = now_ms;
    clear_window();
    return {Event::Kind::possible_barge_in, {}};
  }
  if (state_ == State::hearing) return hearing_step(samples, voiced, now_ms);
  return {};
}

}  // namespace orvex_speech::turn_taking
