// Audio for tests of the audio path: a sentence spoken by espeak-ng, resampled by sox to mono
// 32-bit floats at 48 kHz and scaled to a known peak; a tone as a speech service streams it; the
// loudness of a frame as a page receives it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_testing {

// The samples; none when espeak-ng or sox could not run.
inline std::vector<float> spoken_at_48k(std::string_view sentence, float peak = 0.5F) {
  TempDir dir("orvex-spoken");
  const std::string wav = (dir.path() / "said.wav").string();
  const std::string raw = (dir.path() / "said.f32").string();
  std::vector<float> out;
  if (!run_capture("espeak-ng -w " + shell_quoted(wav) + " " + shell_quoted(sentence)) ||
      !run_capture("sox " + shell_quoted(wav) + " -r 48000 -e floating-point -b 32 -c 1 -t raw " + shell_quoted(raw))) {
    return out;
  }
  const std::string bytes = read_file(raw);
  out.resize(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  float loudest = 0.0F;
  for (float s : out) loudest = std::max(loudest, std::abs(s));
  if (loudest > 0.0F) {
    for (float& s : out) s *= peak / loudest;
  }
  return out;
}

// `seconds` of a tone as mono 16-bit little-endian PCM at `rate` (a speech service's reply).
inline std::string tone_pcm16(double hz, double seconds, int rate = 24'000, double amplitude = 8'000) {
  std::string pcm;
  const auto n = static_cast<int>(seconds * rate);
  for (int i = 0; i < n; ++i) {
    const auto v = static_cast<std::int16_t>(amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * i / rate));
    pcm.push_back(static_cast<char>(v & 0xff));
    pcm.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  return pcm;
}

// The root mean square of a frame of little-endian 32-bit floats; 0 for none.
inline float frame_loudness(std::string_view bytes) {
  const std::size_t n = bytes.size() / sizeof(float);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    float s = 0;
    std::memcpy(&s, bytes.data() + i * sizeof(float), sizeof(float));
    sum += static_cast<double>(s) * s;
  }
  return n > 0 ? static_cast<float>(std::sqrt(sum / static_cast<double>(n))) : 0.0F;
}

}  // namespace orvex_testing
