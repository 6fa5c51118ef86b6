#include "desktop/voice-call/audio_webview.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

#include "desktop/voice-call/audio_pacer.h"
#include "libs/platform/log/log.h"
#include "libs/platform/priority/priority.h"
#include "libs/platform/thread/thread.h"

namespace orvex_voice_call::audio::webview {
namespace {

constexpr std::chrono::milliseconds kPumpPeriod{20};

void pump(const std::shared_ptr<Shared>& shared, const std::shared_ptr<audio_bridge::AudioBridge>& bridge,
          const std::shared_ptr<std::atomic<bool>>& stop, const PumpReport& report) {
  orvex_native_views::priority::enter_audio_thread("orvex-webview-audio", kFrameSamples, 48'000);
  std::vector<float> buffer(kFrameSamples);
  pacer::Pacer pacer(kPumpPeriod, std::chrono::steady_clock::now());
  while (!stop->load(std::memory_order_acquire)) {
    const auto due = pacer.due(std::chrono::steady_clock::now());
    if (const auto* wait = std::get_if<pacer::Wait>(&due)) {
      std::this_thread::sleep_for(wait->for_);
      continue;
    }
    const auto& tick = std::get<pacer::Due>(due);
    for (std::uint64_t i = 0; i < tick.frames; ++i) {
      shared->render_into(buffer);
      audio_bridge::Frame frame(buffer.size() * sizeof(float));
      std::memcpy(frame.data(), buffer.data(), frame.size());
      bridge->send_out(std::move(frame));
    }
    if (report && (tick.late > 0 || tick.skipped > 0)) report(tick.late, tick.skipped);
  }
}

}  // namespace

std::unique_ptr<WebviewTransport> WebviewTransport::start(std::shared_ptr<audio_bridge::AudioBridge> bridge,
                                                          PumpReport report) {
  std::unique_ptr<WebviewTransport> transport(new WebviewTransport());
  try {
    transport->pump_ = orvex_thread::start(
        "orvex-webview-audio", [shared = transport->shared_, bridge = std::move(bridge), stop = transport->stop_,
                                report = std::move(report)] { pump(shared, bridge, stop, report); });
  } catch (const std::exception& e) {
    ORVEX_LOG_ERROR("orvex_voice_call::audio::webview", "could not start the webview audio pump: {}", e.what());
  }
  return transport;
}

WebviewTransport::~WebviewTransport() {
  stop_->store(true, std::memory_order_release);
  if (pump_.joinable()) pump_.join();
}

}  // namespace orvex_voice_call::audio::webview
