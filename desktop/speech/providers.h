// The speech providers: speech to text (`Stt`) and text to speech (`Tts`), each with its cloud
// form (`OpenAiStt`, `OpenAiTts`) and its on-device form (`LocalStt`, `LocalTts`, which speak to
// the speech program through the sidecar client). Callers hold them through the interfaces and never know
// which kind they speak to. Providers are shared between tasks and safe to use from several
// threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/settings/voice.h"
#include "desktop/speech/cloud.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/http/client.h"

namespace orvex_speech::providers {

using cloud::ApiError;
using cloud::Result;

class Stt {
 public:
  virtual ~Stt() = default;
  virtual orvex_engine::Task<Result<std::string>> transcribe(orvex_host::host::Host& host,
                                                             orvex_wm_types::args::voice::Audio audio) = 0;
  // Names the provider in logs and call facts.
  virtual std::string_view label() const { return "hosted"; }
};

// PCM chunks as they arrive (a chunk may end inside a 16-bit sample, which the next completes),
// then the end, or one error after which the stream has ended.
class PcmStream {
 public:
  using Channel = orvex_engine::Channel<Result<std::string>>;
  // The chunks of a cloud speech response as they arrive.
  explicit PcmStream(orvex_http::Response response) : response_(std::move(response)) {}
  // The items of `channel` in order, to its close. Dropping the stream closes the channel, so
  // whoever fills it can tell nobody listens any more.
  explicit PcmStream(std::shared_ptr<Channel> channel) : channel_(std::make_shared<Receiver>(std::move(channel))) {}
  // The next chunk; none at the end; after an error, none.
  orvex_engine::Task<std::optional<Result<std::string>>> next();

 private:
  struct Receiver {
    explicit Receiver(std::shared_ptr<Channel> c) : channel(std::move(c)) {}
    ~Receiver() { channel->close(); }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    std::shared_ptr<Channel> channel;
  };
  std::optional<orvex_http::Response> response_;
  std::shared_ptr<Receiver> channel_;
  bool ended_ = false;
};

class Tts {
 public:
  virtual ~Tts() = default;
  virtual std::uint32_t sample_rate() const = 0;
  // Whether a synthesis may start only after the previous one has finished.
  virtual bool one_at_a_time() const { return false; }
  // The text is already shaped for speaking; providers only trim it.
  virtual orvex_engine::Task<Result<PcmStream>> synth_stream(std::string text) = 0;
  virtual orvex_engine::Task<Result<std::string>> synth(std::string text) = 0;
};

// Transcription through the cloud speech service.
class OpenAiStt final : public Stt {
 public:
  explicit OpenAiStt(cloud::SpeechClient& speech = cloud::speech_client()) : speech_(speech) {}
  orvex_engine::Task<Result<std::string>> transcribe(orvex_host::host::Host& host,
                                                     orvex_wm_types::args::voice::Audio audio) override;

 private:
  cloud::SpeechClient& speech_;
};

// Speech through the cloud speech service with the voice and delivery of the settings it was made
// with (normally with the persona applied): 24 kHz PCM as the service sends it.
class OpenAiTts final : public Tts {
 public:
  explicit OpenAiTts(orvex_settings::voice::VoiceSettings settings, cloud::SpeechClient& speech = cloud::speech_client())
      : settings_(std::move(settings)), speech_(speech) {}
  std::uint32_t sample_rate() const override { return cloud::kSpeechRate; }
  orvex_engine::Task<Result<PcmStream>> synth_stream(std::string text) override;
  orvex_engine::Task<Result<std::string>> synth(std::string text) override;

 private:
  const orvex_settings::voice::VoiceSettings settings_;
  cloud::SpeechClient& speech_;
};

// Transcription on the device through the listening process; when that fails, the turn is
// transcribed by the cloud (with a warning).
class LocalStt final : public Stt {
 public:
  explicit LocalStt(cloud::SpeechClient& speech = cloud::speech_client()) : speech_(speech) {}
  orvex_engine::Task<Result<std::string>> transcribe(orvex_host::host::Host& host,
                                                     orvex_wm_types::args::voice::Audio audio) override;
  std::string_view label() const override { return "local"; }

 private:
  cloud::SpeechClient& speech_;
};

// Speech on the device through the speaking process, in the voice last given to
// `local_stt::set_local_voice`: 24 kHz 16-bit PCM, one synthesis at a time.
class LocalTts final : public Tts {
 public:
  std::uint32_t sample_rate() const override { return cloud::kSpeechRate; }
  bool one_at_a_time() const override { return true; }
  orvex_engine::Task<Result<PcmStream>> synth_stream(std::string text) override;
  orvex_engine::Task<Result<std::string>> synth(std::string text) override;
};

}  // namespace orvex_speech::providers
