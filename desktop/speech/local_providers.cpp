// The on-device providers: transcription and speech through the sidecar client, each exchange on
// the blocking pool. A failed transcription goes to the cloud for that turn; a speaking process
// that does not stream speech makes the on-device voice fail, on which callers speak with the cloud.
#include <limits>
#include <utility>
#include <vector>

#include "desktop/speech/local_stt.h"
#include "desktop/speech/providers.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/white_space.h"

namespace orvex_speech::providers {
namespace {

namespace code = orvex_wm_types::error::code;

constexpr std::string_view kTarget = "orvex_speech::local_stt";

ApiError internal(std::string text) { return ApiError(code::internal, std::move(text)); }

// Whether the speaking process streams speech, asked on a blocking worker.
orvex_engine::Task<Result<void>> ready_to_speak(std::string_view out_of_date) {
  bool ready = false;
  try {
    ready = co_await orvex_engine::blocking([] { return local_stt::tts_streaming_ready(); });
  } catch (const std::exception& e) {
    co_return std::unexpected(internal(e.what()));
  }
  if (!ready) co_return std::unexpected(internal(std::string(out_of_date)));
  co_return Result<void>();
}

// Reads one synthesis to its end frame, whether or not the stream is still listened to (the
// process must be left between requests), sending every narrowed chunk and at most one failure.
orvex_engine::Task<void> speak_into(std::string text, std::shared_ptr<PcmStream::Channel> channel) {
  try {
    auto done = co_await orvex_engine::blocking([&text, &channel] {
      return local_stt::speak_via_sidecar(text, [&channel](std::string_view frame) {
        std::string pcm = local_stt::narrow_to_pcm16(frame);
        if (!pcm.empty()) channel->try_send(std::move(pcm));
      });
    });
    if (!done) channel->try_send(std::unexpected(internal(std::move(done.error()))));
  } catch (const std::exception& e) {
    channel->try_send(std::unexpected(internal(e.what())));
  }
  channel->close();
}

}  // namespace

orvex_engine::Task<Result<std::string>> LocalStt::transcribe(orvex_host::host::Host& host,
                                                             orvex_wm_types::args::voice::Audio audio) {
  auto bytes = orvex_text::base64_decode(audio.base64);
  if (!bytes) co_return std::unexpected(ApiError(code::invalid_args, bytes.error().to_string()));
  std::vector<float> samples(bytes->size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto lo = static_cast<unsigned char>((*bytes)[2 * i]);
    const auto hi = static_cast<unsigned char>((*bytes)[2 * i + 1]);
    samples[i] = static_cast<float>(static_cast<std::int16_t>(lo | (hi << 8))) / 32767.0f;
  }
  std::expected<std::string, std::string> heard;
  try {
    heard = co_await orvex_engine::blocking([&samples] { return local_stt::transcribe_via_sidecar(samples); });
  } catch (const std::exception& e) {
    co_return std::unexpected(internal(e.what()));
  }
  if (heard) co_return std::move(*heard);
  ORVEX_LOG_WARN(kTarget, "voice: local STT failed ({}); using OpenAI for this turn", heard.error());
  OpenAiStt cloud(speech_);
  co_return co_await cloud.transcribe(host, std::move(audio));
}

orvex_engine::Task<Result<PcmStream>> LocalTts::synth_stream(std::string text) {
  auto ready = co_await ready_to_speak(
      "the on-device speech engine is older than this app, so the cloud voice is speaking for now. Reinstall Orvex, or "
      "run make in a source checkout.");
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  auto channel = std::make_shared<PcmStream::Channel>(std::numeric_limits<std::size_t>::max());
  orvex_engine::spawn(*orvex_engine::Engine::current(),
                      speak_into(std::string(orvex_text::trim(text)), channel));
  co_return PcmStream(std::move(channel));
}

orvex_engine::Task<Result<std::string>> LocalTts::synth(std::string text) {
  auto ready = co_await ready_to_speak(
      "the on-device speech engine is older than this app; reinstall Orvex, or run make in a source checkout");
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  std::expected<std::string, std::string> spoke;
  try {
    spoke = co_await orvex_engine::blocking([text = std::string(orvex_text::trim(text))]() -> std::expected<std::string, std::string> {
      std::string pcm;
      auto done = local_stt::speak_via_sidecar(text, [&pcm](std::string_view frame) { pcm += local_stt::narrow_to_pcm16(frame); });
      if (!done) return std::unexpected(std::move(done.error()));
      return pcm;
    });
  } catch (const std::exception& e) {
    co_return std::unexpected(internal(e.what()));
  }
  if (!spoke) co_return std::unexpected(internal(std::move(spoke.error())));
  co_return std::move(*spoke);
}

}  // namespace orvex_speech::providers
