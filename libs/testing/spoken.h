// Real speech for tests of the audio path: a sentence spoken by espeak-ng, resampled by sox to
// mono 32-bit floats at 48 kHz and scaled to a known peak.
#pragma once

#include <algorithm>
#include <cmath>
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

}  // namespace orvex_testing
