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
  if (!pending_.empty() && !bytes.empty()) {
    pending_.push_back(bytes.front());
    bytes.remove_prefix(1);
    samples_.push_back(widen_sample(pcm16_at(pending_, 0)));
    pending_.clear();
  }
  const std::size_t whole = bytes.size() / 2;
  const std::size_t base = samples_.size();
  samples_.resize(base + whole);
  float* out = samples_.data() + base;
  for (std::size_t i = 0; i < whole; ++i) out[i] = widen_sample(pcm16_at(bytes, i));
  if (bytes.size() % 2 != 0) pending_.push_back(bytes.back());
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
  const double limit = static_cast<double>(samples_.size()) - 1;
  const float* in = samples_.data();
  double position = position_;
  if (position < limit) {
    if (step_ > 0) {
      // Each position is the start plus a multiple of the step, so that no sample waits on the one
      // before it. The count is settled first (the estimate from the step corrected by the same
      // test the positions must pass), so the loop itself has no test to stop at.
      const double start = position;
      // Signed conversions are one instruction each; counts and positions are never negative here.
      const auto at = [&](std::size_t j) { return start + static_cast<double>(static_cast<std::int64_t>(j)) * step_; };
      auto made = static_cast<std::size_t>((limit - start) / step_);
      while (made > 0 && !(at(made - 1) < limit)) --made;
      while (at(made) < limit) ++made;
      out.resize(made);
      float* o = out.data();
      const double whole = std::floor(start);
      if (step_ == 0.5 && start == whole) {
        // Doubling the rate (24 kHz to 48 kHz), which always starts from a whole position: the
        // same samples by integer steps alone.
        // Taken in pairs, the sample itself and the half-way point to the next, as a plain loop
        // over the input would.
        const float* from = in + static_cast<std::int64_t>(whole);
        const std::size_t pairs = made / 2;
        for (std::size_t i = 0; i < pairs; ++i) {
          const float a = from[i];
          o[2 * i] = a;
          o[2 * i + 1] = a + (from[i + 1] - a) * 0.5f;
        }
        if (made % 2 != 0) o[made - 1] = from[pairs];
      } else {
        for (std::size_t j = 0; j < made; ++j) {
          const double p = at(j);
          const auto k = static_cast<std::int64_t>(p);
          o[j] = in[k] + (in[k + 1] - in[k]) * static_cast<float>(p - static_cast<double>(k));
        }
      }
      position = at(made);
    } else {  // a step that never advances would never end: one sample
      const auto k = static_cast<std::size_t>(position);
      out.push_back(in[k] + (in[k + 1] - in[k]) * static_cast<float>(position - static_cast<double>(k)));
      position += step_;
    }
  }
  position_ = position;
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
