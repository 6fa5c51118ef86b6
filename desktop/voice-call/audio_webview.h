// The call's audio over the page's audio channel: the shared rings, and a pump thread
// "orvex-webview-audio" that renders 960 samples every 20 ms (`Shared::render_into`) and sends them
// to every connected page as 3,840 bytes through the bridge. The pump runs at audio priority and,
// in its steady state, allocates only each frame's vector.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "desktop/voice-call/audio.h"
#include "desktop/voice-call/audio_bridge.h"

namespace orvex_voice_call::audio::webview {

// Told after each pump tick that was behind its schedule: whole periods late, periods skipped.
using PumpReport = std::function<void(std::uint64_t late, std::uint64_t skipped)>;

class WebviewTransport final : public AudioTransport {
 public:
  // Starts the pump. When no thread can be made the error is logged and the transport has no pump
  // (nothing reaches the page).
  static std::unique_ptr<WebviewTransport> start(std::shared_ptr<audio_bridge::AudioBridge> bridge,
                                                 PumpReport report = {});
  // Stops the pump and waits for it.
  ~WebviewTransport() override;

  bool pumping() const noexcept { return pump_.joinable(); }
  // The microphone sink's side: what the page sent, into the microphone ring.
  const std::shared_ptr<Shared>& shared() const noexcept { return shared_; }

  std::uint64_t play(std::span<const float> samples) override { return shared_->play(samples); }
  std::uint64_t heard(std::span<float> out) override { return shared_->heard(out); }
  float played_level() const override { return shared_->played_level(); }
  std::uint64_t queued() const override { return shared_->queued(); }
  PlayStats take_play_stats() override { return shared_->take_play_stats(); }
  void drop_queued() override { shared_->drop_queued(); }
  void prime() override { shared_->prime(); }
  void flush_prime() override { shared_->flush_prime(); }
  void arm_reprime(std::uint64_t samples) override { shared_->arm_reprime(samples); }
  void pause() override { shared_->pause(); }
  void resume() override { shared_->resume(); }
  void hold_route(bool hold) override { shared_->hold_route(hold); }

 private:
  WebviewTransport() = default;

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread pump_;
};

}  // namespace orvex_voice_call::audio::webview
