// A call's audio inside the program: mono 32-bit float at 48000 Hz, held in two rings (the
// speaker's, filled by the call and drained by the pump; the microphone's, filled from the page and
// drained by the call) and shaped on its way to the speaker by `Shared::render_into`.
//
// Each ring has one writer and one reader and needs no lock: the writer reads the reader's index
// with acquire ordering and publishes its own with a sequentially consistent store, the reader the
// same in reverse. The playback flags and levels are relaxed atomics written by one side and read by
// the other; the counters `take_play_stats` resets are swapped to 0.
//
// Playback states: priming (at start and after `prime` or `drop_queued`) until 9,600 samples are
// queued (200 ms), the queue has waited 144,000 samples, or `flush_prime`; then flowing; a flowing
// queue that runs dry with a re-prime armed primes again to the armed target, then returns to 9,600.
// A pause or a route hold gives silence while set, without changing that state. Audio starts with a
// 48-sample fade in and stops with a 48-sample fade out, so no frame edge clicks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orvex_voice_call::audio {

inline constexpr std::uint64_t kRingCapacity = 131'072;  // a power of two; at most one less is held
inline constexpr std::size_t kFrameSamples = 960;         // 20 ms
inline constexpr std::uint64_t kPrimeSamples = 9'600;     // 200 ms
inline constexpr std::uint32_t kLongestPrimeWait = 143'999;
inline constexpr std::size_t kFadeSamples = 48;           // 1 ms

// What the pump did since the stats were last taken. All but the prime release level and the prime
// wait are reset when taken.
struct PlayStats {
  std::uint64_t partial_frames = 0;
  std::uint64_t empty_frames = 0;
  std::uint64_t dead_air_samples = 0;
  std::uint64_t starvation_episodes = 0;
  std::uint64_t barge_in_hold_samples = 0;
  std::uint64_t route_hold_samples = 0;
  std::uint64_t prime_release_level = 0;
  std::uint64_t prime_wait = 0;
  std::uint64_t reprimes = 0;
  std::uint64_t reprime_hold_samples = 0;

  friend bool operator==(const PlayStats&, const PlayStats&) = default;
};

// A single-writer, single-reader ring of samples.
class Ring {
 public:
  Ring() : data_(kRingCapacity, 0.0F) {}

  // Writer side: copies what fits (at most capacity - queued - 1) and answers how many.
  std::uint64_t push(std::span<const float> samples) noexcept;
  // Free room as the writer sees it.
  std::uint64_t room() const noexcept;
  // Reader side: moves up to `out.size()` samples into `out` and answers how many.
  std::uint64_t pop(std::span<float> out) noexcept;
  // Samples waiting (write - read).
  std::uint64_t queued() const noexcept;
  // Discards what waits (read := write).
  void clear() noexcept;

 private:
  std::vector<float> data_;
  std::atomic<std::uint64_t> write_{0};
  std::atomic<std::uint64_t> read_{0};
};

// The state shared by the call (the speaker ring's writer, the microphone ring's reader), the pump
// (the speaker ring's reader) and the page's microphone sink (the microphone ring's writer).
class Shared {
 public:
  Ring speaker;
  Ring microphone;

  // Produces `out.size()` samples of speaker output (the pump, once per frame).
  void render_into(std::span<float> out) noexcept;

  // Appends what fits to the speaker ring and answers how many samples were taken; warns when some
  // were dropped.
  std::uint64_t play(std::span<const float> samples);
  // Moves waiting microphone samples into `out`, fills the rest with zeros, answers how many were real.
  std::uint64_t heard(std::span<float> out) noexcept;
  // Appends what fits to the microphone ring; the rest is dropped silently.
  void feed_mic(std::span<const float> samples) noexcept { microphone.push(samples); }

  float played_level() const noexcept { return played_level_.load(std::memory_order_relaxed); }
  std::uint64_t queued() const noexcept { return speaker.queued(); }
  PlayStats take_play_stats() noexcept;
  void drop_queued() noexcept;
  void prime() noexcept;
  void flush_prime() noexcept { flowing_.store(true, std::memory_order_relaxed); }
  void arm_reprime(std::uint64_t samples) noexcept { armed_reprime_.store(samples, std::memory_order_relaxed); }
  void pause() noexcept { paused_.store(true, std::memory_order_relaxed); }
  void resume() noexcept { paused_.store(false, std::memory_order_relaxed); }
  void hold_route(bool hold) noexcept { route_held_.store(hold, std::memory_order_relaxed); }

 private:
  void fade_out(std::span<float> out) noexcept;

  std::atomic<std::uint64_t> partial_frames_{0};
  std::atomic<std::uint64_t> empty_frames_{0};
  std::atomic<std::uint64_t> dead_air_samples_{0};
  std::atomic<std::uint64_t> starvation_episodes_{0};
  std::atomic<std::uint64_t> barge_in_hold_samples_{0};
  std::atomic<std::uint64_t> route_hold_samples_{0};
  std::atomic<std::uint64_t> prime_release_level_{0};
  std::atomic<std::uint64_t> prime_wait_{0};
  std::atomic<std::uint64_t> armed_reprime_{0};
  std::atomic<std::uint64_t> prime_target_{kPrimeSamples};
  std::atomic<std::uint64_t> reprimes_{0};
  std::atomic<std::uint64_t> reprime_hold_samples_{0};
  // The pump's own: written and read only by `render_into`.
  float last_sample_ = 0.0F;
  std::uint32_t prime_wait_counter_ = 0;
  bool silent_ = true;
  bool starving_ = false;
  std::atomic<float> played_level_{0.0F};
  std::atomic<bool> paused_{false};
  std::atomic<bool> route_held_{false};
  std::atomic<bool> flowing_{false};
  std::atomic<bool> repriming_{false};
};

// The call's audio: the one implementation is the web page's (`webview::WebviewTransport`).
class AudioTransport {
 public:
  virtual ~AudioTransport() = default;
  virtual std::uint64_t play(std::span<const float> samples) = 0;
  virtual std::uint64_t heard(std::span<float> out) = 0;
  virtual float played_level() const = 0;
  virtual std::uint64_t queued() const = 0;
  virtual PlayStats take_play_stats() = 0;
  virtual void drop_queued() = 0;
  virtual void prime() = 0;
  virtual void flush_prime() = 0;
  virtual void arm_reprime(std::uint64_t samples) = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void hold_route(bool hold) = 0;
};

}  // namespace orvex_voice_call::audio
