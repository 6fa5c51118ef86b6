#include "desktop/voice-call/audio_bridge.h"

#include <bit>
#include <cstring>
#include <string>

#include "libs/platform/json/read.h"
#include "libs/platform/log/log.h"

namespace orvex_voice_call::audio_bridge {

void AudioBridge::feed_mic(std::span<const std::uint8_t> bytes) {
  static_assert(std::endian::native == std::endian::little, "samples are read as they lie on the wire");
  std::lock_guard lock(mic_mu_);
  if (!mic_) return;
  const std::size_t count = bytes.size() / sizeof(float);
  mic_samples_.resize(count);
  if (count != 0) std::memcpy(mic_samples_.data(), bytes.data(), count * sizeof(float));
  (*mic_)(std::span<const float>(mic_samples_));
}

void AudioBridge::attach_mic(MicSink sink) {
  std::optional<MicSink> old;
  std::lock_guard lock(mic_mu_);
  old = std::exchange(mic_, std::move(sink));
}

void AudioBridge::attach_route(RouteSink sink) {
  std::optional<RouteSink> old;
  std::lock_guard lock(route_mu_);
  old = std::exchange(route_, std::move(sink));
}

void AudioBridge::detach_mic() {
  {
    std::lock_guard lock(mic_mu_);
    mic_.reset();
  }
  std::lock_guard lock(route_mu_);
  route_.reset();
}

void AudioBridge::release_route() {
  std::lock_guard lock(route_mu_);
  if (route_) (*route_)(false);
}

bool AudioBridge::route_control(std::string_view text) {
  if (text.find("wmRoute") == std::string_view::npos) return false;
  const auto parsed = orvex_json::read(text);
  if (!parsed || !parsed->is_object()) return false;
  const orvex_json::Value* marker = parsed->find("wmRoute");
  if (marker == nullptr || !marker->is_number() || marker->to_u64() != std::optional<std::uint64_t>(1)) return false;
  const orvex_json::Value* hold_value = parsed->find("hold");
  const bool hold = hold_value != nullptr && hold_value->is_bool() && hold_value->as_bool();
  const orvex_json::Value* why_value = parsed->find("why");
  const std::string why = why_value != nullptr && why_value->is_string() ? why_value->as_string() : std::string();
  std::lock_guard lock(route_mu_);
  if (route_) {
    ORVEX_LOG_INFO("orvex_voice_call::audio_bridge", "voice: the page's speaker {} ({}); playback {}",
                   hold ? "is changing" : "is back", why, hold ? "held" : "resumes");
    (*route_)(hold);
  }
  return true;
}

}  // namespace orvex_voice_call::audio_bridge
