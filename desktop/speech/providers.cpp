#include "desktop/speech/providers.h"

#include <utility>

#include "desktop/speech/keys.h"
#include "desktop/speech/requests.h"
#include "libs/platform/http/body.h"

namespace orvex_speech::providers {
namespace {

namespace code = orvex_wm_types::error::code;

// Speech bodies are short clips; a body past this is not what was asked for.
constexpr std::size_t kSpeechLimit = std::size_t{256} << 20;

}  // namespace

orvex_engine::Task<std::optional<Result<std::string>>> PcmStream::next() {
  if (ended_) co_return std::nullopt;
  if (channel_) {
    std::optional<Result<std::string>> item = co_await channel_->channel->recv();
    if (!item || !*item) ended_ = true;
    co_return item;
  }
  orvex_http::Chunk chunk = co_await response_->next_chunk();
  if (chunk.is_bytes()) co_return Result<std::string>(std::string(chunk.bytes()));
  ended_ = true;
  if (chunk.is_end()) co_return std::nullopt;
  co_return Result<std::string>(std::unexpected(ApiError(code::internal, keys::redact(chunk.error().text))));
}

orvex_engine::Task<Result<std::string>> OpenAiStt::transcribe(orvex_host::host::Host& host,
                                                              orvex_wm_types::args::voice::Audio audio) {
  co_return co_await requests::transcribe(host, std::move(audio), speech_);
}

orvex_engine::Task<Result<PcmStream>> OpenAiTts::synth_stream(std::string text) {
  auto response = co_await cloud::speech_response(speech_, settings_, std::move(text));
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return PcmStream(std::move(*response));
}

orvex_engine::Task<Result<std::string>> OpenAiTts::synth(std::string text) {
  auto response = co_await cloud::speech_response(speech_, settings_, std::move(text));
  if (!response) co_return std::unexpected(std::move(response.error()));
  auto body = co_await orvex_http::read_bounded(*response, kSpeechLimit);
  if (!body) co_return std::unexpected(ApiError(code::internal, keys::redact(body.error().text)));
  co_return std::move(body->bytes);
}

}  // namespace orvex_speech::providers
