// What differs between the kinds of media job: the check of a package's request (giving a
// `MediaRequest`) and the fal endpoint and input a checked request becomes on the routed model.
// Video generation and editing are `orvex_ai::video`, music generation `orvex_ai::music`; the
// jobs themselves are media.h's.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/ai/error.h"
#include "desktop/ai/task.h"
#include "libs/platform/json/value.h"

namespace orvex_ai::media {

// A checked request: the trimmed prompt, the handle of the blob a video generation animates or a
// video edit edits, the whole seconds asked for, and the tier (never default).
struct MediaRequest {
  std::string prompt;
  std::optional<std::string> handle;
  std::optional<std::uint32_t> seconds;
  task::Tier tier;
  friend bool operator==(const MediaRequest&, const MediaRequest&) = default;
};

// The fal model path and the JSON input submitted to it.
struct FalCall {
  std::string endpoint;
  orvex_json::Value input;
  friend bool operator==(const FalCall&, const FalCall&) = default;
};

inline constexpr std::size_t kPromptMax = 5000;

}  // namespace orvex_ai::media

namespace orvex_ai::video {

using media::FalCall;
using media::MediaRequest;

std::expected<MediaRequest, error::AiError> check_generate(const orvex_json::Value& args);
std::expected<MediaRequest, error::AiError> check_edit(const orvex_json::Value& args);
// The prompt trimmed; refused empty or over 5000 characters, the message led by `operation`.
std::expected<std::string, error::AiError> prompt(std::string_view operation, std::string_view text);
// The image-to-video endpoint of a video model.
std::string image_model(std::string_view model_id);
FalCall generate_call(std::string_view model_id, const MediaRequest& request,
                      const std::optional<std::string>& image_uri);
FalCall edit_call(std::string_view model_id, const MediaRequest& request, std::string video_uri);

}  // namespace orvex_ai::video

namespace orvex_ai::music {

using media::FalCall;
using media::MediaRequest;

std::expected<MediaRequest, error::AiError> check_generate(const orvex_json::Value& args);
FalCall generate_call(std::string_view model_id, const MediaRequest& request);

}  // namespace orvex_ai::music
