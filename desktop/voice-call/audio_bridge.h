// Between the page's audio channel and the current call: microphone bytes from the page go to the
// microphone sink the call attached, route messages to its route sink, and speaker frames to every
// connected page through a broadcast channel of 64 frames (a page that lags loses frames).
//
// Each sink sits behind its own mutex and is called while it is held, so a call cannot detach a
// sink while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "libs/platform/engine/broadcast.h"

namespace orvex_voice_call::audio_bridge {

inline constexpr std::size_t kOutCapacity = 64;

using Frame = std::vector<std::uint8_t>;
using MicSink = std::function<void(std::span<const float>)>;
using RouteSink = std::function<void(bool hold)>;

class AudioBridge {
 public:
  AudioBridge() : out_(kOutCapacity) {}

  // Sends one speaker frame to every page connected now; none connected: dropped.
  void send_out(Frame frame) { out_.send(std::move(frame)); }
  orvex_engine::Broadcast<Frame>::Receiver subscribe_out() { return out_.subscribe(); }
  // How many page connections are subscribed now.
  std::size_t pages() const noexcept { return out_.receiver_count(); }

  // Page bytes as little-endian 32-bit floats (a trailing partial sample is ignored), to the
  // microphone sink; dropped without one.
  void feed_mic(std::span<const std::uint8_t> bytes);
  // Replace the sink; the old one is destroyed.
  void attach_mic(MicSink sink);
  void attach_route(RouteSink sink);
  // Removes both sinks.
  void detach_mic();
  // Resumes playback when a route sink is attached (a page went away).
  void release_route();
  // Whether the text is a route message ({"wmRoute": 1, "hold": bool, "why": text}); one is handed
  // to the route sink when there is one, and handled either way.
  bool route_control(std::string_view text);

 private:
  orvex_engine::Broadcast<Frame> out_;
  std::mutex mic_mu_;
  std::optional<MicSink> mic_;
  std::vector<float> mic_samples_;  // under mic_mu_: the bytes as samples, kept to spare an allocation
  std::mutex route_mu_;
  std::optional<RouteSink> route_;
};

}  // namespace orvex_voice_call::audio_bridge
