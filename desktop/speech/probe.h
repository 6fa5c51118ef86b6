// A diagnostic probe of one audio stream (switched on by ORVEX_VOICE_PROBE): peak, rms, dc,
// clipping and steps between samples, summed up in one line. Plus the ceiling of the call audio
// dump (ORVEX_VOICE_DUMP_MAX_MB).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvex_speech::probe {

// Where a probe listens: as the provider delivered the audio, after decoding and resampling, or
// as queued for the speaker.
enum class Kind : std::uint8_t { provider, decoded, queued };
std::string_view kind_name(Kind kind);

class Probe {
 public:
  Probe(Kind kind, float rate) : kind_(kind), rate_(rate) {}

  // Whether probing is on: ORVEX_VOICE_PROBE set, valid UTF-8, and not (trimmed, any ASCII case)
  // empty, "0", "no", "off" or "false".
  static bool wanted();
  static bool wanted(std::optional<std::string_view> value);

  void feed(std::span<const float> block);
  // 16-bit PCM bytes as one block (an odd last byte is ignored).
  void feed_pcm16(std::string_view bytes);
  // "provider 24000Hz 1000ms in 10 block(s) — peak 0.500, rms ..., 0 discontinuities".
  std::string line() const;

  std::uint64_t samples() const noexcept { return samples_; }
  std::uint64_t clipped() const noexcept { return clipped_; }
  std::uint64_t discontinuities() const noexcept { return discontinuities_; }
  float max_step() const noexcept { return max_step_; }

 private:
  Kind kind_;
  float rate_;
  bool has_previous_ = false;
  float previous_ = 0;
  std::uint64_t samples_ = 0, blocks_ = 0, clipped_ = 0, discontinuities_ = 0;
  double sum_squares_ = 0, sum_ = 0;
  float peak_ = 0, max_step_ = 0;
};

// The byte ceiling of the call audio dump: ORVEX_VOICE_DUMP_MAX_MB MiB (an unsigned decimal with
// an optional "+", trimmed; saturating), else 64 MiB.
std::uint64_t dump_limit();
std::uint64_t dump_limit(std::optional<std::string_view> value);

}  // namespace orvex_speech::probe
