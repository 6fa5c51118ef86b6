#include "desktop/speech/probe.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "desktop/speech/pcm.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_speech::probe {

namespace {

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string_view(v);
}

std::string fixed(double x, int decimals, bool sign = false) {
  char buf[64];
  std::snprintf(buf, sizeof buf, sign ? "%+.*f" : "%.*f", decimals, x);
  return buf;
}

}  // namespace

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::provider: return "provider";
    case Kind::decoded: return "decoded";
    case Kind::queued: return "queued";
  }
  return "provider";
}

bool Probe::wanted() { return wanted(env("ORVEX_VOICE_PROBE")); }

bool Probe::wanted(std::optional<std::string_view> value) {
  if (!value || !orvex_json::valid_utf8(*value)) return false;
  const std::string v = orvex_text::ascii_lower(orvex_text::trim(*value));
  return !(v.empty() || v == "0" || v == "no" || v == "off" || v == "false");
}

void Probe::feed(std::span<const float> block) {
  if (block.empty()) return;
  samples_ += block.size();
  blocks_ += 1;
  for (const float x : block) {
    const float magnitude = std::fabs(x);
    if (magnitude >= 0.999f) clipped_ += 1;
    if (magnitude > peak_) peak_ = magnitude;
    sum_ += x;
    sum_squares_ += static_cast<double>(x) * static_cast<double>(x);
    if (has_previous_) {
      const float d = std::fabs(x - previous_);
      if (d > max_step_) max_step_ = d;
      if (kind_ != Kind::provider && d > peak_) discontinuities_ += 1;
    }
    previous_ = x;
    has_previous_ = true;
  }
}

void Probe::feed_pcm16(std::string_view bytes) { feed(pcm::floats_of_pcm16(bytes)); }

std::string Probe::line() const {
  const double duration = rate_ > 0 ? static_cast<double>(samples_) / rate_ * 1000.0 : 0.0;
  const double n = static_cast<double>(samples_);
  const double rms = samples_ ? std::sqrt(sum_squares_ / n) : 0.0;
  const double dc = samples_ ? sum_ / n : 0.0;
  const double ratio = peak_ > 0 ? static_cast<double>(max_step_) / peak_ : 0.0;
  std::string out(kind_name(kind_));
  out += " " + fixed(rate_, 0) + "Hz " + fixed(duration, 0) + "ms in " + std::to_string(blocks_) +
         " block(s) \u2014 peak " + fixed(peak_, 3) + ", rms " + fixed(rms, 4) + ", dc " + fixed(dc, 5, true) +
         ", clipped " + std::to_string(clipped_) + ", max step " + fixed(max_step_, 3) + " (" + fixed(ratio, 2) +
         "x peak), " + std::to_string(discontinuities_) + " discontinuit" + (discontinuities_ == 1 ? "y" : "ies");
  return out;
}

std::uint64_t dump_limit() { return dump_limit(env("ORVEX_VOICE_DUMP_MAX_MB")); }

std::uint64_t dump_limit(std::optional<std::string_view> value) {
  constexpr std::uint64_t kDefault = 64ull << 20;
  if (!value || !orvex_json::valid_utf8(*value)) return kDefault;
  std::string_view v = orvex_text::trim(*value);
  if (v.starts_with('+')) v.remove_prefix(1);
  std::uint64_t mib = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), mib);
  if (v.empty() || ec != std::errc{} || end != v.data() + v.size()) return kDefault;
  if (mib > std::numeric_limits<std::uint64_t>::max() >> 20) return std::numeric_limits<std::uint64_t>::max();
  return mib << 20;
}

}  // namespace orvex_speech::probe
