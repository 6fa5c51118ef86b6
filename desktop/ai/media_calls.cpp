#include "desktop/ai/media_calls.h"

#include <cmath>
#include <utility>

#include "libs/platform/json/quote.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_ai {

using error::AiError;
using error::AiErrorCode;
using media::MediaRequest;
using orvex_json::Value;
using task::Tier;

namespace {

AiError invalid(std::string message) { return {AiErrorCode::invalid_input, std::move(message), std::nullopt}; }

struct VideoGenerate {
  std::string tier;
  std::string prompt;
  std::optional<double> seconds;
  std::optional<Value> image;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<VideoGenerate>("GenerateRequest", field("tier", &VideoGenerate::tier),
                                             field("prompt", &VideoGenerate::prompt),
                                             field("seconds", &VideoGenerate::seconds),
                                             field("image", &VideoGenerate::image))
        .refuse_unknown();
  }
};

struct VideoEdit {
  std::string tier;
  Value video;
  std::string prompt;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<VideoEdit>("EditRequest", field("tier", &VideoEdit::tier),
                                         field("video", &VideoEdit::video), field("prompt", &VideoEdit::prompt))
        .refuse_unknown();
  }
};

struct MusicGenerate {
  std::string tier;
  std::string prompt;
  std::optional<double> seconds;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<MusicGenerate>("GenerateRequest", field("tier", &MusicGenerate::tier),
                                             field("prompt", &MusicGenerate::prompt),
                                             field("seconds", &MusicGenerate::seconds))
        .refuse_unknown();
  }
};

template <class T>
std::expected<T, AiError> decoded(std::string_view operation, const Value& args) {
  std::expected<T, orvex_json::Error> read = orvex_json::from_value<T>(args);
  if (!read) return std::unexpected(invalid(std::string(operation) + ": " + read.error().to_string()));
  return std::move(*read);
}

std::expected<Tier, AiError> tier_of(std::string_view operation, std::string_view text) {
  const std::optional<Tier> tier = Tier::parse(text);
  if (!tier || *tier == Tier::Default) {
    return std::unexpected(invalid(std::string(operation) + ": tier must be cheap, medium or expensive, not " +
                                   orvex_json::quoted(text)));
  }
  return *tier;
}

// A blob reference: the handle itself, or an object whose "handle" holds it; none when absent.
std::expected<std::optional<std::string>, AiError> handle_of(std::string_view operation, const Value* ref) {
  if (ref == nullptr || ref->is_null()) return std::optional<std::string>();
  if (const std::string* text = ref->if_string()) return std::optional<std::string>(*text);
  if (const orvex_json::Object* object = ref->if_object()) {
    const Value* handle = object->find("handle");
    if (handle != nullptr && handle->is_string()) return std::optional<std::string>(handle->as_string());
  }
  return std::unexpected(invalid(std::string(operation) + ": data did not match any variant of untagged enum BlobRef"));
}

// Whole seconds, halves away from zero, when `seconds` lies in [1, most].
std::expected<std::optional<std::uint32_t>, AiError> seconds_of(std::string_view operation,
                                                                const std::optional<double>& seconds,
                                                                std::uint32_t most) {
  if (!seconds) return std::optional<std::uint32_t>();
  if (!std::isfinite(*seconds) || *seconds < 1 || *seconds > most) {
    return std::unexpected(
        invalid(std::string(operation) + ": seconds must be between 1 and " + std::to_string(most)));
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(std::round(*seconds)));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

namespace video {

std::expected<std::string, AiError> prompt(std::string_view operation, std::string_view text) {
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.empty()) return std::unexpected(invalid(std::string(operation) + ": prompt must not be empty"));
  if (orvex_json::utf8_length(trimmed) > media::kPromptMax) {
    return std::unexpected(invalid(std::string(operation) + ": prompt is over " + std::to_string(media::kPromptMax) +
                                   " characters"));
  }
  return std::string(trimmed);
}

std::expected<MediaRequest, AiError> check_generate(const Value& args) {
  constexpr std::string_view kOp = "video.generate";
  std::expected<VideoGenerate, AiError> request = decoded<VideoGenerate>(kOp, args);
  if (!request) return std::unexpected(std::move(request.error()));
  MediaRequest out;
  std::expected<std::optional<std::uint32_t>, AiError> seconds = seconds_of(kOp, request->seconds, 60);
  if (!seconds) return std::unexpected(std::move(seconds.error()));
  out.seconds = *seconds;
  std::expected<Tier, AiError> tier = tier_of(kOp, request->tier);
  if (!tier) return std::unexpected(std::move(tier.error()));
  out.tier = *tier;
  std::expected<std::string, AiError> text = prompt(kOp, request->prompt);
  if (!text) return std::unexpected(std::move(text.error()));
  out.prompt = std::move(*text);
  std::expected<std::optional<std::string>, AiError> handle =
      handle_of(kOp, request->image ? &*request->image : nullptr);
  if (!handle) return std::unexpected(std::move(handle.error()));
  out.handle = std::move(*handle);
  return out;
}

std::expected<MediaRequest, AiError> check_edit(const Value& args) {
  constexpr std::string_view kOp = "video.edit";
  std::expected<VideoEdit, AiError> request = decoded<VideoEdit>(kOp, args);
  if (!request) return std::unexpected(std::move(request.error()));
  MediaRequest out;
  std::expected<Tier, AiError> tier = tier_of(kOp, request->tier);
  if (!tier) return std::unexpected(std::move(tier.error()));
  out.tier = *tier;
  std::expected<std::string, AiError> text = prompt(kOp, request->prompt);
  if (!text) return std::unexpected(std::move(text.error()));
  out.prompt = std::move(*text);
  std::expected<std::optional<std::string>, AiError> handle = handle_of(kOp, &request->video);
  if (!handle) return std::unexpected(std::move(handle.error()));
  out.handle = std::move(*handle);
  return out;
}

std::string image_model(std::string_view model_id) {
  while (model_id.ends_with('/')) model_id.remove_suffix(1);
  constexpr std::string_view kText = "/text-to-video";
  constexpr std::string_view kImage = "/image-to-video";
  if (model_id.ends_with(kText)) {
    return std::string(model_id.substr(0, model_id.size() - kText.size())) + std::string(kImage);
  }
  if (model_id.ends_with(kImage)) return std::string(model_id);
  return std::string(model_id) + std::string(kImage);
}

FalCall generate_call(std::string_view model_id, const MediaRequest& request,
                      const std::optional<std::string>& image_uri) {
  orvex_json::Object input;
  input.push_back("prompt", Value(request.prompt));
  std::string endpoint(model_id);
  if (image_uri) {
    input.push_back("image_url", Value(*image_uri));
    endpoint = image_model(model_id);
  }
  if (request.seconds) {
    const std::uint32_t s = *request.seconds;
    if (contains(endpoint, "/veo")) {
      // The nearest of 4, 6 and 8 seconds, the shorter on a tie.
      const std::uint32_t nearest = s <= 5 ? 4 : s <= 7 ? 6 : 8;
      input.push_back("duration", Value(std::to_string(nearest) + "s"));
    } else if (contains(endpoint, "/kling-video/")) {
      input.push_back("duration", Value(s < 8 ? "5" : "10"));
    } else {
      input.push_back("duration", Value(s));
    }
  }
  return {std::move(endpoint), Value(std::move(input))};
}

FalCall edit_call(std::string_view model_id, const MediaRequest& request, std::string video_uri) {
  orvex_json::Object input;
  input.push_back("prompt", Value(request.prompt));
  input.push_back("video_url", Value(std::move(video_uri)));
  return {std::string(model_id), Value(std::move(input))};
}

}  // namespace video

namespace music {

std::expected<MediaRequest, AiError> check_generate(const Value& args) {
  constexpr std::string_view kOp = "music.generate";
  std::expected<MusicGenerate, AiError> request = decoded<MusicGenerate>(kOp, args);
  if (!request) return std::unexpected(std::move(request.error()));
  MediaRequest out;
  std::expected<Tier, AiError> tier = tier_of(kOp, request->tier);
  if (!tier) return std::unexpected(std::move(tier.error()));
  out.tier = *tier;
  const std::string_view trimmed = orvex_text::trim(request->prompt);
  if (trimmed.empty() || orvex_json::utf8_length(trimmed) > media::kPromptMax) {
    return std::unexpected(
        invalid(std::string(kOp) + ": prompt must be 1 to " + std::to_string(media::kPromptMax) + " characters"));
  }
  out.prompt = std::string(trimmed);
  std::expected<std::optional<std::uint32_t>, AiError> seconds = seconds_of(kOp, request->seconds, 600);
  if (!seconds) return std::unexpected(std::move(seconds.error()));
  out.seconds = *seconds;
  return out;
}

FalCall generate_call(std::string_view model_id, const MediaRequest& request) {
  orvex_json::Object input;
  input.push_back("prompt", Value(request.prompt));
  if (request.seconds) {
    const std::uint32_t s = *request.seconds;
    if (contains(model_id, "stable-audio")) {
      input.push_back("seconds_total", Value(s));
    } else if (contains(model_id, "elevenlabs/music")) {
      const std::uint64_t ms = std::uint64_t{s} * 1000;
      input.push_back("music_length_ms", Value(std::clamp<std::uint64_t>(ms, 3000, 600000)));
    } else if (!contains(model_id, "lyria")) {
      input.push_back("duration", Value(s));
    }
  }
  return {std::string(model_id), Value(std::move(input))};
}

}  // namespace music

}  // namespace orvex_ai
