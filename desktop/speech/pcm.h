// Audio conversions of the voice features: float samples to 16-bit PCM and back, streaming
// resampling of 16-bit PCM, capping long silences, and Base64 of raw bytes. Mono throughout; a
// float x becomes 16 bits by clamping to [-1, 1], multiplying by 32767 and cutting toward zero,
// and a 16-bit s becomes s / 32767.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_speech::pcm {

inline std::int16_t narrow_sample(float x) {
  const float clamped = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
  return static_cast<std::int16_t>(clamped * 32767.0f);
}
inline float widen_sample(std::int16_t s) { return static_cast<float>(s) / 32767.0f; }
inline void append_pcm16(std::string& out, std::int16_t s) {
  const auto u = static_cast<std::uint16_t>(s);
  out.push_back(static_cast<char>(u & 0xff));
  out.push_back(static_cast<char>(u >> 8));
}
inline std::int16_t pcm16_at(std::string_view bytes, std::size_t sample) {
  const auto lo = static_cast<unsigned char>(bytes[2 * sample]);
  const auto hi = static_cast<unsigned char>(bytes[2 * sample + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

// Resamples by linear interpolation from `source_rate` to `target_rate` and narrows, in one pass:
// empty for no samples or a source rate not above 0.
std::string as_pcm16(std::span<const float> samples, std::uint32_t target_rate, float source_rate);

// Floats of 16-bit PCM bytes (an odd last byte is ignored).
std::vector<float> floats_of_pcm16(std::string_view bytes);

// Streaming linear-interpolation resampler from 16-bit PCM bytes to floats; keeps only the
// samples it has not consumed between pushes.
class Resampler {
 public:
  // `step`: input samples per output sample (0.5 turns 24 kHz into 48 kHz).
  explicit Resampler(double step) : step_(step) {}
  // The samples that can be made now; bytes may split a sample.
  std::vector<float> push(std::string_view bytes);
  // The last samples (interpolating up to a copy of the last input sample); resets for reuse.
  std::vector<float> finish();

 private:
  std::vector<float> drain();

  std::vector<float> samples_;
  std::string pending_;  // at most one byte
  double step_;
  double position_ = 0;
};

// Keeps at most 2,880 consecutive quiet samples (magnitude below 0.006: 60 ms at 48 kHz); the run
// carries over from one call to the next.
class SilenceCap {
 public:
  static constexpr std::uint64_t kKept = 2880;
  std::vector<float> feed(std::span<const float> samples);

 private:
  std::uint64_t run_ = 0;
};

// Standard alphabet, "=" padding.
std::string base64_of(std::string_view bytes);

}  // namespace orvex_speech::pcm
