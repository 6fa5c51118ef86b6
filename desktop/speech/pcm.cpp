#include "desktop/speech/pcm.h"

#include <algorithm>
#include <cmath>

#include "libs/platform/text/base64.h"

namespace orvex_speech::pcm {

std::string as_pcm16(std::span<const float> samples, std::uint32_t target_rate, float source_rate) {
  std::string out;
  if (samples.empty() || !(source_rate > 0.0f)) return out;
  const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
  const auto n = static_cast<std::size_t>(std::floor(ratio * static_cast<double>(samples.size())));
  out.reserve(2 * n);
  const std::size_t last = samples.size() - 1;
  for (std::size_t j = 0; j < n; ++j) {
    const double p = static_cast<double>(j) / ratio;
    const auto i = std::min(static_cast<std::size_t>(p), last);
    const float a = samples[i];
    const float b = samples[std::min(i + 1, last)];
    append_pcm16(out, narrow_sample(a + (b - a) * static_cast<float>(p - static_cast<double>(i))));
  }
  return out;
}

std::vector<float> floats_of_pcm16(std::string_view bytes) {
  std::vector<float> out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size() / 2; ++i) out.push_back(widen_sample(pcm16_at(bytes, i)));
  return out;
}

std::vector<float> Resampler::push(std::string_view bytes) {
  pending_.append(bytes);
  const std::size_t whole = pending_.size() / 2;
  samples_.reserve(samples_.size() + whole);
  for (std::size_t i = 0; i < whole; ++i) samples_.push_back(widen_sample(pcm16_at(pending_, i)));
  pending_.erase(0, 2 * whole);
  return drain();
}

std::vector<float> Resampler::finish() {
  if (!samples_.empty()) samples_.push_back(samples_.back());
  std::vector<float> out = drain();
  samples_.clear();
  pending_.clear();
  position_ = 0;
  return out;
}

std::vector<float> Resampler::drain() {
  std::vector<float> out;
  if (step_ > 0 && position_ + 1 < static_cast<double>(samples_.size())) {
    out.reserve(static_cast<std::size_t>((static_cast<double>(samples_.size()) - 1 - position_) / step_) + 1);
  }
  while (position_ + 1 < static_cast<double>(samples_.size())) {
    const auto k = static_cast<std::size_t>(position_);
    const auto fraction = static_cast<float>(position_ - static_cast<double>(k));
    out.push_back(samples_[k] + (samples_[k + 1] - samples_[k]) * fraction);
    position_ += step_;
    if (!(step_ > 0)) break;  // a step that never advances would never end
  }
  const auto consumed = std::min(static_cast<std::size_t>(position_), samples_.size());
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(consumed));
  position_ -= static_cast<double>(consumed);
  return out;
}

std::vector<float> SilenceCap::feed(std::span<const float> samples) {
  std::vector<float> kept;
  kept.reserve(samples.size());
  for (const float x : samples) {
    if (std::fabs(x) >= 0.006f) {
      run_ = 0;
      kept.push_back(x);
    } else if (++run_ <= kKept) {
      kept.push_back(x);
    }
  }
  return kept;
}

std::string base64_of(std::string_view bytes) { return orvex_text::base64_encode(bytes); }

}  // namespace orvex_speech::pcm
