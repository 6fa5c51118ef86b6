// The checks of video and music requests and the fal calls they become: each refusal's text and
// the order the checks run in, rounding of seconds, the length key each model family takes, and
// the image-to-video endpoint of a video model.
#include "desktop/ai/media_calls.h"

#include <gtest/gtest.h>

#include "libs/platform/json/json.h"

namespace orvex_ai {
namespace {

using error::AiError;
using orvex_json::Value;

Value json(std::string_view text) { return orvex_json::read(text).value(); }

std::string refusal(const std::expected<media::MediaRequest, AiError>& checked) {
  if (checked) return "(accepted)";
  EXPECT_EQ(checked.error().code, error::AiErrorCode::invalid_input);
  EXPECT_EQ(checked.error().retry_after, std::nullopt);
  return checked.error().message;
}

TEST(MediaChecksTest, RefusalsComeInTheirOrderWithTheirTexts) {
  const std::string long_prompt(5001, 'p');
  struct Case {
    std::string_view kind;  // "gen", "edit", "music"
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"gen", R"({"tier":"cheap","prompt":"p","seconds":0.4})", "video.generate: seconds must be between 1 and 60"},
      {"gen", R"({"tier":"cheap","prompt":"p","seconds":61})", "video.generate: seconds must be between 1 and 60"},
      // Seconds are checked before the tier for video...
      {"gen", R"({"tier":"default","prompt":"p","seconds":61})", "video.generate: seconds must be between 1 and 60"},
      {"gen", R"({"tier":"default","prompt":"p"})",
       R"(video.generate: tier must be cheap, medium or expensive, not "default")"},
      {"gen", R"({"tier":"Cheap","prompt":"p"})", R"(video.generate: tier must be cheap, medium or expensive, not "Cheap")"},
      {"gen", R"({"tier":"cheap","prompt":"  "})", "video.generate: prompt must not be empty"},
      {"gen", R"({"tier":"cheap","prompt":")" + long_prompt + R"("})", "video.generate: prompt is over 5000 characters"},
      {"gen", R"({"tier":"cheap","prompt":"p","image":7})",
       "video.generate: data did not match any variant of untagged enum BlobRef"},
      {"edit", R"({"tier":"default","prompt":"p","video":"blob_1"})",
       R"(video.edit: tier must be cheap, medium or expensive, not "default")"},
      {"edit", R"({"tier":"cheap","prompt":"","video":"blob_1"})", "video.edit: prompt must not be empty"},
      // ...and after it for music.
      {"music", R"({"tier":"default","prompt":"p","seconds":601})",
       R"(music.generate: tier must be cheap, medium or expensive, not "default")"},
      {"music", R"({"tier":"cheap","prompt":"p","seconds":601})", "music.generate: seconds must be between 1 and 600"},
      {"music", R"({"tier":"cheap","prompt":"p","seconds":0.5})", "music.generate: seconds must be between 1 and 600"},
      {"music", R"({"tier":"cheap","prompt":")" + long_prompt + R"("})",
       "music.generate: prompt must be 1 to 5000 characters"},
      {"music", R"({"tier":"cheap","prompt":" "})", "music.generate: prompt must be 1 to 5000 characters"},
  };
  for (const Case& c : cases) {
    const Value args = json(c.args);
    const auto checked = c.kind == "gen"    ? video::check_generate(args)
                         : c.kind == "edit" ? video::check_edit(args)
                                            : music::check_generate(args);
    EXPECT_EQ(refusal(checked), c.message) << c.args;
  }
  // Keys a request does not declare, and missing required ones, fail in the decoder's words.
  EXPECT_TRUE(refusal(video::check_generate(json(R"({"tier":"cheap","prompt":"p","fps":3})"))).starts_with("video.generate: "));
  EXPECT_TRUE(refusal(video::check_edit(json(R"({"tier":"cheap","prompt":"p"})"))).starts_with("video.edit: "));
  EXPECT_TRUE(refusal(music::check_generate(json(R"({"tier":"cheap"})"))).starts_with("music.generate: "));
}

TEST(MediaChecksTest, AcceptedRequestsCarryTrimmedPromptWholeSecondsAndHandle) {
  const auto video = video::check_generate(json(R"({"tier":"medium","prompt":" a fox ","seconds":1.5,"image":{"handle":"blob_9","note":1}})"));
  ASSERT_TRUE(video.has_value()) << video.error().message;
  EXPECT_EQ(*video, (media::MediaRequest{"a fox", "blob_9", 2, task::Tier::Medium}));
  EXPECT_EQ(video::check_generate(json(R"({"tier":"cheap","prompt":"p","seconds":60,"image":null})")).value(),
            (media::MediaRequest{"p", std::nullopt, 60, task::Tier::Cheap}));
  EXPECT_EQ(video::check_edit(json(R"({"tier":"expensive","prompt":"p","video":"blob_2"})")).value(),
            (media::MediaRequest{"p", "blob_2", std::nullopt, task::Tier::Expensive}));
  EXPECT_EQ(music::check_generate(json(R"({"tier":"cheap","prompt":"p","seconds":2.5})")).value().seconds, 3u);
  EXPECT_TRUE(video::check_generate(json(R"({"tier":"cheap","prompt":")" + std::string(5000, 'p') + R"("})")).has_value());
}

TEST(MediaCallsTest, VideoDurationsFollowTheModelFamily) {
  struct Case {
    std::string_view model;
    std::uint32_t seconds;
    std::string duration;  // JSON
  };
  const Case cases[] = {
      {"fal-ai/veo3.1/fast", 1, R"("4s")"},
      {"fal-ai/veo3.1/fast", 5, R"("4s")"},
      {"fal-ai/veo3.1/fast", 7, R"("6s")"},
      {"fal-ai/veo3.1/fast", 8, R"("8s")"},
      {"fal-ai/veo3.1/fast", 60, R"("8s")"},
      {"fal-ai/kling-video/v2.5-turbo/pro/text-to-video", 7, R"("5")"},
      {"fal-ai/kling-video/v2.5-turbo/pro/text-to-video", 8, R"("10")"},
      {"fal-ai/other-video", 7, "7"},
  };
  for (const Case& c : cases) {
    const media::FalCall call = video::generate_call(c.model, {"p", std::nullopt, c.seconds, task::Tier::Cheap}, std::nullopt);
    EXPECT_EQ(call.endpoint, c.model);
    EXPECT_EQ(orvex_json::to_string(call.input), R"({"prompt":"p","duration":)" + c.duration + "}") << c.model << " " << c.seconds;
  }
  EXPECT_EQ(orvex_json::to_string(video::generate_call("fal-ai/veo3.1/fast", {"p", std::nullopt, std::nullopt, task::Tier::Cheap}, std::nullopt).input),
            R"({"prompt":"p"})");
}

TEST(MediaCallsTest, AnImageSendsTheImageToVideoSibling) {
  const std::pair<std::string_view, std::string_view> rewrites[] = {
      {"fal-ai/kling-video/v2.5-turbo/pro/text-to-video", "fal-ai/kling-video/v2.5-turbo/pro/image-to-video"},
      {"fal-ai/kling-video/v2.5-turbo/pro/text-to-video/", "fal-ai/kling-video/v2.5-turbo/pro/image-to-video"},
      {"fal-ai/veo3.1/fast", "fal-ai/veo3.1/fast/image-to-video"},
      {"fal-ai/veo3.1/fast//", "fal-ai/veo3.1/fast/image-to-video"},
      {"fal-ai/x/image-to-video", "fal-ai/x/image-to-video"},
  };
  for (const auto& [model, endpoint] : rewrites) EXPECT_EQ(video::image_model(model), endpoint) << model;
  const media::FalCall call =
      video::generate_call("fal-ai/veo3.1/fast", {"p", "blob_1", 8, task::Tier::Cheap}, std::string("data:image/png;base64,AA=="));
  EXPECT_EQ(call.endpoint, "fal-ai/veo3.1/fast/image-to-video");
  EXPECT_EQ(orvex_json::to_string(call.input), R"({"prompt":"p","image_url":"data:image/png;base64,AA==","duration":"8s"})");
  const media::FalCall edit = video::edit_call("fal-ai/edit-model", {"p", "blob_1", 9, task::Tier::Cheap}, "data:video/mp4;base64,AA==");
  EXPECT_EQ(edit.endpoint, "fal-ai/edit-model");
  EXPECT_EQ(orvex_json::to_string(edit.input), R"({"prompt":"p","video_url":"data:video/mp4;base64,AA=="})");
}

TEST(MediaCallsTest, MusicLengthKeyFollowsTheModel) {
  struct Case {
    std::string_view model;
    std::uint32_t seconds;
    std::string input;
  };
  const Case cases[] = {
      {"fal-ai/elevenlabs/music", 2, R"({"prompt":"p","music_length_ms":3000})"},
      {"fal-ai/elevenlabs/music", 600, R"({"prompt":"p","music_length_ms":600000})"},
      {"fal-ai/elevenlabs/music", 30, R"({"prompt":"p","music_length_ms":30000})"},
      {"fal-ai/lyria3", 30, R"({"prompt":"p"})"},
      {"fal-ai/stable-audio-25/text-to-audio", 30, R"({"prompt":"p","seconds_total":30})"},
      {"fal-ai/other-music", 30, R"({"prompt":"p","duration":30})"},
  };
  for (const Case& c : cases) {
    const media::FalCall call = music::generate_call(c.model, {"p", std::nullopt, c.seconds, task::Tier::Cheap});
    EXPECT_EQ(call.endpoint, c.model);
    EXPECT_EQ(orvex_json::to_string(call.input), c.input) << c.model << " " << c.seconds;
  }
}

}  // namespace
}  // namespace orvex_ai
