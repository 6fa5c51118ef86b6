#include "desktop/voice-call/audio.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "libs/platform/log/log.h"

namespace orvex_voice_call::audio {
namespace {

constexpr std::uint64_t kMask = kRingCapacity - 1;
static_assert((kRingCapacity & kMask) == 0, "the ring's capacity is a power of two");

}  // namespace

std::uint64_t Ring::room() const noexcept {
  const std::uint64_t write = write_.load(std::memory_order_relaxed);
  const std::uint64_t read = read_.load(std::memory_order_acquire);
  const std::uint64_t held = write - read;
  return held >= kRingCapacity - 1 ? 0 : kRingCapacity - 1 - held;
}

std::uint64_t Ring::push(std::span<const float> samples) noexcept {
  const std::uint64_t write = write_.load(std::memory_order_relaxed);
  const std::uint64_t n = std::min<std::uint64_t>(room(), samples.size());
  for (std::uint64_t i = 0; i < n; ++i) data_[(write + i) & kMask] = samples[i];
  write_.store(write + n, std::memory_order_seq_cst);
  return n;
}

std::uint64_t Ring::pop(std::span<float> out) noexcept {
  const std::uint64_t read = read_.load(std::memory_order_relaxed);
  const std::uint64_t write = write_.load(std::memory_order_acquire);
  const std::uint64_t n = std::min<std::uint64_t>(write - read, out.size());
  for (std::uint64_t i = 0; i < n; ++i) out[i] = data_[(read + i) & kMask];
  read_.store(read + n, std::memory_order_seq_cst);
  return n;
}

std::uint64_t Ring::queued() const noexcept {
  return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
}

void Ring::clear() noexcept { read_.store(write_.load(std::memory_order_acquire), std::memory_order_seq_cst); }

void Shared::fade_out(std::span<float> out) noexcept {
  if (!silent_) {
    const float v = last_sample_;
    const std::size_t n = std::min(out.size(), kFadeSamples);
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = v * (1.0F - static_cast<float>(i + 1) / static_cast<float>(kFadeSamples));
    }
    silent_ = true;
  }
  last_sample_ = 0.0F;
}

void Shared::render_into(std::span<float> out) noexcept {
  constexpr auto relaxed = std::memory_order_relaxed;
  const std::size_t count = out.size();
  // Samples taken from the ring, or none for a frame that is silence by decision.
  std::optional<std::uint64_t> took;
  auto take = [&](std::uint64_t most) {
    const std::uint64_t n = speaker.pop(out.first(std::min<std::uint64_t>(most, count)));
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0.0F);
    return n;
  };

  if (route_held_.load(relaxed)) {
    route_hold_samples_.fetch_add(count, relaxed);
  } else if (paused_.load(relaxed)) {
    barge_in_hold_samples_.fetch_add(count, relaxed);
  } else if (flowing_.load(relaxed)) {
    prime_wait_counter_ = 0;
    took = take(count);
    if (*took < count) {
      if (const std::uint64_t armed = armed_reprime_.exchange(0, relaxed); armed != 0) {
        prime_target_.store(armed, relaxed);
        repriming_.store(true, relaxed);
        reprimes_.fetch_add(1, relaxed);
        flowing_.store(false, relaxed);
      }
    }
  } else {
    const std::uint64_t queued = speaker.queued();
    const bool repriming = repriming_.load(relaxed);
    if (queued == 0) {
      prime_wait_counter_ = 0;
      if (repriming) reprime_hold_samples_.fetch_add(count, relaxed);
    } else if (queued >= prime_target_.load(relaxed) || prime_wait_counter_ > kLongestPrimeWait) {
      flowing_.store(true, relaxed);
      if (repriming) {
        repriming_.store(false, relaxed);
        prime_target_.store(kPrimeSamples, relaxed);
      } else {
        prime_release_level_.store(queued, relaxed);
        prime_wait_.store(prime_wait_counter_, relaxed);
      }
      prime_wait_counter_ = 0;
      took = take(queued);
    } else {
      if (repriming) reprime_hold_samples_.fetch_add(count, relaxed);
      const std::uint64_t waited = std::uint64_t{prime_wait_counter_} + count;
      prime_wait_counter_ = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(waited, std::numeric_limits<std::uint32_t>::max()));
    }
  }

  if (!took) {
    std::fill(out.begin(), out.end(), 0.0F);
    starving_ = false;
    fade_out(out);
  } else {
    const std::uint64_t n = *took;
    if (n > 0 && n < count) partial_frames_.fetch_add(1, relaxed);
    if (n == count) starving_ = false;
    if (n < count) {
      dead_air_samples_.fetch_add(count - n, relaxed);
      if (n == 0) empty_frames_.fetch_add(1, relaxed);
      if (!starving_) {
        starvation_episodes_.fetch_add(1, relaxed);
        starving_ = true;
      }
    }
    if (n > 0) {
      if (silent_) {
        const std::size_t fade = std::min<std::size_t>(n, kFadeSamples);
        for (std::size_t i = 0; i < fade; ++i) out[i] *= static_cast<float>(i + 1) / static_cast<float>(kFadeSamples);
        silent_ = false;
      }
      if (n == count) {
        last_sample_ = out[count - 1];
      } else {
        const float l = out[n - 1];
        for (std::size_t k = 1; k < kFadeSamples && n - 1 + k < count; ++k) {
          out[n - 1 + k] = l * static_cast<float>(kFadeSamples - k) / static_cast<float>(kFadeSamples);
        }
        silent_ = true;
        last_sample_ = 0.0F;
      }
    } else {
      fade_out(out);
    }
  }

  double sum = 0.0;
  for (const float s : out) sum += static_cast<double>(s) * s;
  const float rms = static_cast<float>(std::sqrt(sum / static_cast<double>(std::max<std::size_t>(count, 1))));
  played_level_.store(played_level_.load(relaxed) * 0.85F + rms * 0.15F, relaxed);
}

std::uint64_t Shared::play(std::span<const float> samples) {
  const std::uint64_t free = speaker.room();
  const std::uint64_t n = speaker.push(samples);
  if (free < samples.size()) {
    ORVEX_LOG_WARN("orvex_voice_call::audio::webview", "voice: the speaker queue is full; {} sample(s) of {} were dropped",
                   samples.size() - n, samples.size());
  }
  return n;
}

std::uint64_t Shared::heard(std::span<float> out) noexcept {
  const std::uint64_t n = microphone.pop(out);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0.0F);
  return n;
}

PlayStats Shared::take_play_stats() noexcept {
  constexpr auto relaxed = std::memory_order_relaxed;
  PlayStats stats;
  stats.partial_frames = partial_frames_.exchange(0, relaxed);
  stats.empty_frames = empty_frames_.exchange(0, relaxed);
  stats.dead_air_samples = dead_air_samples_.exchange(0, relaxed);
  stats.starvation_episodes = starvation_episodes_.exchange(0, relaxed);
  stats.barge_in_hold_samples = barge_in_hold_samples_.exchange(0, relaxed);
  stats.route_hold_samples = route_hold_samples_.exchange(0, relaxed);
  stats.prime_release_level = prime_release_level_.load(relaxed);
  stats.prime_wait = prime_wait_.load(relaxed);
  stats.reprimes = reprimes_.exchange(0, relaxed);
  stats.reprime_hold_samples = reprime_hold_samples_.exchange(0, relaxed);
  return stats;
}

void Shared::drop_queued() noexcept {
  speaker.clear();
  prime();
}

void Shared::prime() noexcept {
  constexpr auto relaxed = std::memory_order_relaxed;
  armed_reprime_.store(0, relaxed);
  prime_target_.store(kPrimeSamples, relaxed);
  repriming_.store(false, relaxed);
  flowing_.store(false, relaxed);
}

}  // namespace orvex_voice_call::audio
