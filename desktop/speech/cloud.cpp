#include "desktop/speech/cloud.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

#include "desktop/speech/keys.h"
#include "libs/platform/hash/hex.h"
#include "libs/platform/hash/random.h"
#include "libs/platform/http/body.h"
#include "libs/platform/http/media_type.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_speech::cloud {
namespace {

constexpr std::string_view kTarget = "orvex_speech";
namespace code = orvex_wm_types::error::code;

// The reply of a transcription is short text; a service answering more is not what we asked.
constexpr std::size_t kReplyLimit = std::size_t{16} << 20;

std::string trim_slash(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

std::vector<orvex_http::Header> auth_headers(std::string_view key, std::string_view content_type) {
  return {{"Authorization", "Bearer " + std::string(key)}, {"Content-Type", std::string(content_type)}};
}

void add_part(std::string& body, std::string_view boundary, std::string_view name, std::string_view value) {
  body += "--";
  body += boundary;
  body += "\r\nContent-Disposition: form-data; name=\"";
  body += name;
  body += "\"\r\n\r\n";
  body += value;
  body += "\r\n";
}

std::string random_boundary() {
  std::array<std::uint8_t, 16> bytes{};
  orvex_hash::random_bytes(std::as_writable_bytes(std::span(bytes)));
  return "orvex-" + orvex_hash::to_hex(bytes);
}

// A file name or media type inside a quoted header value: no quotation mark, backslash or line
// break can reach the wire.
std::string quoted_safe(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '\r' || c == '\n') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool carries_secrets_safely(std::string_view url) {
  auto parsed = orvex_url::parse(url);
  if (!parsed) return false;
  if (parsed->scheme() == "https") return true;
  return parsed->scheme() == "http" && parsed->host() && orvex_url::is_loopback_host(*parsed->host());
}

std::string base_url() {
  const char* set = std::getenv("ORVEX_SPEECH_BASE_URL");
  if (set == nullptr || orvex_text::trim(set).empty()) return std::string(kDefaultBaseUrl);
  const std::string_view value = orvex_text::trim(set);
  if (carries_secrets_safely(value)) return trim_slash(value);
  static std::once_flag warned;
  std::call_once(warned, [] {
    ORVEX_LOG_WARN(kTarget,
                   "voice: ORVEX_SPEECH_BASE_URL is ignored: it must be https, or http to this machine, so that "
                   "the voice key is never sent in clear");
  });
  return std::string(kDefaultBaseUrl);
}

Result<orvex_http::Client> SpeechClient::get() {
  std::call_once(once_, [this] {
    const orvex_http::ClientOptions options{.idle_keep = options_.idle_keep};
    auto built = options_.build ? options_.build(options) : orvex_http::Client::create(options);
    if (built) {
      client_.emplace(std::move(*built));
      return;
    }
    ORVEX_LOG_ERROR(kTarget, "voice: could not build the speech client: {}", keys::redact(built.error()));
  });
  if (!client_) return std::unexpected(ApiError(code::internal, "the speech client could not be built"));
  return *client_;
}

SpeechClient& speech_client() {
  static SpeechClient shared;
  return shared;
}

std::string speech_body(std::string_view voice, std::string_view delivery, std::string_view input) {
  orvex_json::Object body{{"model", kSpeechModel}, {"voice", voice}, {"input", input}, {"response_format", "pcm"}};
  const std::string_view instructions = orvex_text::trim(delivery);
  if (!instructions.empty()) body.push_back("instructions", instructions);
  return orvex_json::to_string(orvex_json::Value(std::move(body)));
}

std::optional<std::string> api_error(std::string_view body) {
  auto read = orvex_json::read(body);
  if (!read) return std::nullopt;
  const orvex_json::Value* error = read->find("error");
  const orvex_json::Value* message = error != nullptr ? error->find("message") : nullptr;
  if (message == nullptr || !message->is_string()) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(message->as_string());
  if (trimmed.empty()) return std::nullopt;
  return keys::redact(trimmed);
}

Result<Multipart> transcription_body(const Upload& upload, const Hints* hints, std::string boundary) {
  if (auto read = orvex_http::parse_media_type(upload.media_type); !read) {
    return std::unexpected(ApiError(code::invalid_args, upload.media_type + " is not a media type: " + read.error()));
  }
  if (boundary.empty()) boundary = random_boundary();
  Multipart out{.content_type = "multipart/form-data; boundary=" + boundary, .body = {}};
  std::string& body = out.body;
  body.reserve(upload.bytes.size() + 512);
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
          quoted_safe(upload.file_name) + "\"\r\nContent-Type: " + quoted_safe(upload.media_type) + "\r\n\r\n";
  body += upload.bytes;
  body += "\r\n";
  add_part(body, boundary, "model", kTranscriptionModel);
  if (hints != nullptr) {
    if (!hints->language.empty()) add_part(body, boundary, "languages[]", hints->language);
    for (const std::string& word : hints->words) add_part(body, boundary, "keywords[]", word);
    if (!hints->words.empty()) add_part(body, boundary, "prompt", hints->prompt);
  }
  body += "--" + boundary + "--\r\n";
  return out;
}

orvex_engine::Task<Result<Reply>> post_transcription(SpeechClient& speech, std::string key, Upload upload,
                                                    std::optional<Hints> hints) {
  auto client = speech.get();
  if (!client) co_return std::unexpected(client.error());
  auto multipart = transcription_body(upload, hints ? &*hints : nullptr);
  if (!multipart) co_return std::unexpected(multipart.error());
  orvex_http::Response response = client->send({.method = "POST",
                                                 .url = base_url() + "/audio/transcriptions",
                                                 .headers = auth_headers(key, multipart->content_type),
                                                 .body = std::move(multipart->body),
                                                 .transfer_timeout = speech.total()});
  auto head = co_await response.head();
  if (!head) co_return std::unexpected(ApiError(code::internal, keys::redact(head.error().text)));
  auto body = co_await orvex_http::read_bounded(response, kReplyLimit);
  if (!body) co_return std::unexpected(ApiError(code::internal, keys::redact(body.error().text)));
  co_return Reply{head->status, head->reason, std::move(body->bytes)};
}

orvex_engine::Task<Result<orvex_http::Response>> speech_response(SpeechClient& speech,
                                                                orvex_settings::voice::VoiceSettings settings,
                                                                std::string text) {
  const std::string_view input = orvex_text::trim(text);
  if (input.empty()) co_return std::unexpected(ApiError(code::invalid_args, "there is nothing to say"));
  const std::optional<keys::VoiceKey> key = keys::resolve_key();
  if (!key) {
    co_return std::unexpected(
        ApiError(code::invalid_args, "voice needs its own OpenAI API key; add one in Settings under Voice"));
  }
  auto client = speech.get();
  if (!client) co_return std::unexpected(client.error());
  orvex_http::Response response =
      client->send({.method = "POST",
                    .url = base_url() + "/audio/speech",
                    .headers = auth_headers(key->key, "application/json"),
                    .body = speech_body(settings.voice, settings.delivery, input),
                    .transfer_timeout = speech.total()});
  auto head = co_await response.head();
  if (!head) co_return std::unexpected(ApiError(code::internal, keys::redact(head.error().text)));
  if (head->status < 200 || head->status > 299) {
    auto body = co_await orvex_http::read_bounded(response, kReplyLimit);
    std::optional<std::string> message = body ? api_error(body->bytes) : std::nullopt;
    co_return std::unexpected(ApiError(
        code::internal, message ? std::move(*message) : "speech failed (" + status_text(head->status, head->reason) + ")"));
  }
  co_return std::move(response);
}

std::string status_text(int status, std::string_view reason) {
  std::string_view phrase = orvex_http::standard_reason(status);
  if (phrase.empty()) phrase = reason;
  std::string out = std::to_string(status);
  if (!phrase.empty()) {
    out += ' ';
    out += phrase;
  }
  return out;
}

}  // namespace orvex_speech::cloud
