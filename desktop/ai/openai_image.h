// The client of OpenAI's Images API for image generation and editing: one validated request
// becomes one HTTP request (a JSON body for a generation, a multipart form for an edit), and the
// answer's base64 images become `File` records. It knows nothing of packages, blobs, routes or
// tiers; failures are the provider layer's `Failure`, which the caller turns into `AiError`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/media-generation/provider.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/value.h"

namespace orvex_ai::providers::openai_image {

using media_generation::provider::Failure;

// The limit of one request, under the 300 s limit of the image call.
inline constexpr std::chrono::seconds kRequestTimeout{290};
// The most answer bytes read per image asked for (a base64 image the blob store could keep), and
// once beside them.
inline constexpr std::size_t kAnswerBytesPerImage = std::size_t{48} << 20;
inline constexpr std::size_t kAnswerBytesBeside = std::size_t{1} << 20;

// One image in memory.
struct File {
  std::string mime;
  std::string bytes;
  friend bool operator==(const File&, const File&) = default;
};

struct Generate {
  std::string model;
  std::string prompt;
  std::optional<std::string> size{};      // OpenAI's form: "1024x1024", "auto"
  std::optional<std::string> quality{};   // "low", "medium", "high"
  std::optional<std::string> background{};  // "transparent", "opaque", "auto"
  std::uint32_t n = 1;
};

// The model families, on the trimmed id: "gpt-image…" (longer than 8 characters) and "dall-e-…".
bool gpt_image(std::string_view model);
bool dall_e(std::string_view model);

// "png" for any type but "image/webp" ("webp") and "image/jpeg" ("jpg").
std::string_view extension(std::string_view mime);
// "image/jpeg" for "jpg" and "jpeg", "image/webp" for "webp", else "image/png".
std::string_view mime_for_format(std::string_view format);

// The generation body: "model", "prompt", "n", "size"?, then "response_format": "b64_json" for a
// DALL-E model or "output_format": "png" otherwise, then for a GPT image model "quality"? and
// "background"?.
orvex_json::Value generation_body(const Generate& request);

// A multipart form: its Content-Type and body.
struct Form {
  std::string content_type;
  std::string body;
};
// The edit form, its parts in order: model, prompt, n, the image ("image" for dall-e-2, else
// "image[]"), the mask?, size?, response_format (DALL-E), quality? and background? (GPT image).
// A type that is no media type is refused: "not a media type: <reason>".
std::expected<Form, Failure> edit_form(const Generate& request, const File& image, const std::optional<File>& mask);

// The answer's images (sniffed types before the declared format), or its failure. `count` bounds
// how much of the body is read.
orvex_engine::Task<std::expected<std::vector<File>, Failure>> images(orvex_http::Response& response,
                                                                    const orvex_http::Head& head, std::uint32_t count);

class OpenAiImages {
 public:
  OpenAiImages(std::string key, std::string base,
               std::shared_ptr<const orvex_http::Client> http = media_generation::download_client::client());

  // The base without its trailing "/" characters, "/", then `path`.
  std::string url(std::string_view path) const;

  orvex_engine::Task<std::expected<std::vector<File>, Failure>> generate(Generate request) const;
  orvex_engine::Task<std::expected<std::vector<File>, Failure>> edit(Generate request, File image,
                                                                    std::optional<File> mask) const;

 private:
  std::string key_;
  std::string base_;
  std::shared_ptr<const orvex_http::Client> http_;
};

}  // namespace orvex_ai::providers::openai_image
