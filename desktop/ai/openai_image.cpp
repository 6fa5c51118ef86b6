#include "desktop/ai/openai_image.h"

#include <array>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "libs/platform/hash/random.h"
#include "libs/platform/http/body.h"
#include "libs/platform/http/media_type.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/white_space.h"

namespace orvex_ai::providers::openai_image {

using orvex_json::Value;

namespace {

using Images = std::expected<std::vector<File>, Failure>;

std::string random_boundary() {
  std::array<std::byte, 16> bytes{};
  orvex_hash::random_bytes(bytes);
  std::string out = "orvex-";
  constexpr std::string_view kHex = "0123456789abcdef";
  for (const std::byte b : bytes) {
    out.push_back(kHex[std::to_integer<unsigned>(b) >> 4]);
    out.push_back(kHex[std::to_integer<unsigned>(b) & 15]);
  }
  return out;
}

class FormWriter {
 public:
  explicit FormWriter(std::string boundary) : boundary_(std::move(boundary)) {}
  void field(std::string_view name, std::string_view value) {
    open();
    body_ += fmt::format("Content-Disposition: form-data; name=\"{}\"\r\n\r\n", name);
    body_ += value;
    body_ += "\r\n";
  }
  void file(std::string_view name, std::string_view file_name, std::string_view type, std::string_view bytes) {
    open();
    body_ += fmt::format("Content-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n\r\n",
                         name, file_name, type);
    body_ += bytes;
    body_ += "\r\n";
  }
  Form finish() && {
    body_ += "--" + boundary_ + "--\r\n";
    return {"multipart/form-data; boundary=" + boundary_, std::move(body_)};
  }

 private:
  void open() { body_ += "--" + boundary_ + "\r\n"; }
  std::string boundary_;
  std::string body_;
};

// The type as a part's Content-Type: a media type of visible ASCII, else the refusal.
std::expected<std::string, Failure> part_type(std::string_view mime) {
  if (orvex_http::visible_header_value(mime) != mime || mime.find('\t') != std::string_view::npos) {
    return std::unexpected(Failure::rejected("not a media type: it holds a byte a header cannot"));
  }
  std::expected<orvex_http::MediaType, std::string> parsed = orvex_http::parse_media_type(mime);
  if (!parsed) return std::unexpected(Failure::rejected("not a media type: " + parsed.error()));
  return std::string(mime);
}

orvex_engine::Task<Images> exchange(std::shared_ptr<const orvex_http::Client> http, orvex_http::Request request,
                                    std::string label, std::uint32_t count) {
  orvex_http::Response response = media_generation::download_client::send(*http, std::move(request));
  std::expected<orvex_http::Head, orvex_http::Error> head = co_await response.head();
  if (!head) co_return std::unexpected(Failure::transport(label, head.error()));
  co_return co_await images(response, *head, count);
}

}  // namespace

bool gpt_image(std::string_view model) {
  model = orvex_text::trim(model);
  return model.size() > 8 && model.starts_with("gpt-image");
}

bool dall_e(std::string_view model) {
  model = orvex_text::trim(model);
  return model.size() >= 7 && model.starts_with("dall-e-");
}

std::string_view extension(std::string_view mime) {
  if (mime == "image/webp") return "webp";
  if (mime == "image/jpeg") return "jpg";
  return "png";
}

std::string_view mime_for_format(std::string_view format) {
  if (format == "jpg" || format == "jpeg") return "image/jpeg";
  if (format == "webp") return "image/webp";
  return "image/png";
}

Value generation_body(const Generate& request) {
  orvex_json::Object body;
  body.push_back("model", Value(request.model));
  body.push_back("prompt", Value(request.prompt));
  body.push_back("n", Value(request.n));
  if (request.size) body.push_back("size", Value(*request.size));
  if (dall_e(request.model)) {
    body.push_back("response_format", Value("b64_json"));
  } else {
    body.push_back("output_format", Value("png"));
  }
  if (gpt_image(request.model)) {
    if (request.quality) body.push_back("quality", Value(*request.quality));
    if (request.background) body.push_back("background", Value(*request.background));
  }
  return Value(std::move(body));
}

std::expected<Form, Failure> edit_form(const Generate& request, const File& image, const std::optional<File>& mask) {
  std::expected<std::string, Failure> image_type = part_type(image.mime);
  if (!image_type) return std::unexpected(std::move(image_type.error()));
  FormWriter form(random_boundary());
  form.field("model", request.model);
  form.field("prompt", request.prompt);
  form.field("n", std::to_string(request.n));
  const std::string_view image_field = orvex_text::trim(request.model) == "dall-e-2" ? "image" : "image[]";
  form.file(image_field, "image." + std::string(extension(image.mime)), *image_type, image.bytes);
  if (mask) {
    std::expected<std::string, Failure> mask_type = part_type(mask->mime);
    if (!mask_type) return std::unexpected(std::move(mask_type.error()));
    form.file("mask", "mask." + std::string(extension(mask->mime)), *mask_type, mask->bytes);
  }
  if (request.size) form.field("size", *request.size);
  if (dall_e(request.model)) form.field("response_format", "b64_json");
  if (gpt_image(request.model)) {
    if (request.quality) form.field("quality", *request.quality);
    if (request.background) form.field("background", *request.background);
  }
  return std::move(form).finish();
}

orvex_engine::Task<Images> images(orvex_http::Response& response, const orvex_http::Head& head, std::uint32_t count) {
  const std::optional<std::uint64_t> wait = media_generation::provider::retry_after(head);
  const std::size_t limit = std::size_t{std::max<std::uint32_t>(count, 1)} * kAnswerBytesPerImage + kAnswerBytesBeside;
  std::expected<orvex_http::BoundedBody, orvex_http::Error> body = co_await orvex_http::read_bounded(response, limit);
  if (!body) co_return std::unexpected(Failure::transport("reading OpenAI's answer", body.error()));
  if (body->cut) co_return std::unexpected(Failure::other("OpenAI's image answer was over the limit"));
  const std::string text = orvex_http::body_text(body->bytes, std::nullopt);
  if (head.status < 200 || head.status > 299) {
    co_return std::unexpected(Failure::from_status(static_cast<std::uint16_t>(head.status), wait, text));
  }
  std::expected<Value, orvex_json::Error> parsed = orvex_json::read(text);
  if (parsed && !parsed->is_object()) {
    co_return std::unexpected(Failure::other("OpenAI's image answer was not JSON: expected an object"));
  }
  if (!parsed) co_return std::unexpected(Failure::other("OpenAI's image answer was not JSON: " + parsed.error().to_string()));
  const orvex_json::Object& answer = parsed->as_object();
  std::optional<std::string_view> fallback;
  if (const Value* format = answer.find("output_format"); format != nullptr && !format->is_null()) {
    if (!format->is_string()) co_return std::unexpected(Failure::other("OpenAI's image answer was not JSON: output_format is not a string"));
    fallback = mime_for_format(format->as_string());
  }
  const Value* data = answer.find("data");
  if (data != nullptr && !data->is_null() && !data->is_array()) {
    co_return std::unexpected(Failure::other("OpenAI's image answer was not JSON: data is not an array"));
  }
  std::vector<File> files;
  if (data != nullptr && data->is_array()) {
    for (const Value& entry : data->as_array()) {
      const Value* b64 = entry.is_object() ? entry.as_object().find("b64_json") : nullptr;
      if (b64 == nullptr || !b64->is_string()) {
        co_return std::unexpected(Failure::other("OpenAI's image answer had no base64 data"));
      }
      std::expected<std::string, orvex_text::Base64Error> bytes = orvex_text::base64_decode(orvex_text::trim(b64->as_string()));
      if (!bytes) co_return std::unexpected(Failure::other("OpenAI's image base64 was invalid: " + bytes.error().to_string()));
      const std::optional<std::string_view> sniffed = media_generation::provider::sniff_mime(*bytes);
      files.push_back({std::string(sniffed.value_or(fallback.value_or("image/png"))), std::move(*bytes)});
    }
  }
  if (files.empty()) co_return std::unexpected(Failure::other("OpenAI's image answer had no images"));
  co_return files;
}

OpenAiImages::OpenAiImages(std::string key, std::string base, std::shared_ptr<const orvex_http::Client> http)
    : key_(std::move(key)), base_(std::move(base)), http_(std::move(http)) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

std::string OpenAiImages::url(std::string_view path) const { return base_ + "/" + std::string(path); }

orvex_engine::Task<Images> OpenAiImages::generate(Generate request) const {
  orvex_http::Request http{.method = "POST",
                           .url = url("images/generations"),
                           .headers = {{"Authorization", "Bearer " + key_}, {"Content-Type", "application/json"}},
                           .body = orvex_json::to_string(generation_body(request)),
                           .transfer_timeout = kRequestTimeout};
  return exchange(http_, std::move(http), "OpenAI image generation", request.n);
}

orvex_engine::Task<Images> OpenAiImages::edit(Generate request, File image, std::optional<File> mask) const {
  std::expected<Form, Failure> form = edit_form(request, image, mask);
  if (!form) {
    return [](Failure failure) -> orvex_engine::Task<Images> { co_return std::unexpected(std::move(failure)); }(
        std::move(form.error()));
  }
  orvex_http::Request http{.method = "POST",
                           .url = url("images/edits"),
                           .headers = {{"Authorization", "Bearer " + key_}, {"Content-Type", form->content_type}},
                           .body = std::move(form->body),
                           .transfer_timeout = kRequestTimeout};
  return exchange(http_, std::move(http), "OpenAI image edit", request.n);
}

}  // namespace orvex_ai::providers::openai_image
