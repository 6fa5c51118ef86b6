// Image generation and editing: the request checks in their order with their texts, sizes, fal's
// model table and inputs, with a real blob store.
#include "desktop/ai/image.h"

#include <gtest/gtest.h>

#include "desktop/host/blobs.h"
#include "libs/platform/json/json.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_ai::image {
namespace {

using orvex_json::Value;

Value json(std::string_view text) { return orvex_json::read(text).value(); }

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

class ImageCheckTest : public ::testing::Test {
 protected:
  ImageCheckTest() { host_->set_blobs(&blobs_); }
  std::string put(std::string_view type, std::string bytes, std::string_view owner = "app:pkg") {
    return blobs_.put(owner, type, orvex_host::blobs::Bytes(bytes.begin(), bytes.end())).value();
  }
  std::string refused(bool edit, const Value& args) {
    const std::expected<Checked, AiError> checked = check(*host_, "pkg", edit, args);
    if (checked) return "(passed)";
    EXPECT_EQ(checked.error().code, error::AiErrorCode::invalid_input);
    return checked.error().message;
  }

  orvex_host::blobs::BlobStore blobs_;
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
};

TEST_F(ImageCheckTest, GenerationRequests) {
  const std::string at_limit(kPromptMax, 'a');
  const std::string size_message = "image: size must be square, landscape, portrait, auto or WIDTHxHEIGHT (64 to 4096), not ";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"tier":"cheap","prompt":"p","count":0})", "image.generate: count must be 1 to 4"},
      {R"({"tier":"cheap","prompt":"p","count":5})", "image.generate: count must be 1 to 4"},
      {R"({"tier":"cheap","prompt":"p","count":null})", "(passed)"},
      {R"({"tier":"default","prompt":"p"})", R"(image.generate: tier must be cheap, medium or expensive, not "default")"},
      {R"({"tier":"a\"b","prompt":"p"})", R"(image.generate: tier must be cheap, medium or expensive, not "a\"b")"},
      {R"({"tier":"cheap","prompt":"   "})", "image.generate: prompt must not be empty"},
      {R"({"tier":"cheap","prompt":")" + at_limit + R"("})", "(passed)"},
      {R"({"tier":"cheap","prompt":")" + at_limit + R"(b"})", "image.generate: prompt is over 32000 characters"},
      {R"({"tier":"cheap","prompt":"p","size":" 1024 X 768 "})", "(passed)"},
      {R"({"tier":"cheap","prompt":"p","size":"63x100"})", size_message + R"("63x100")"},
      {R"({"tier":"cheap","prompt":"p","size":"4097x100"})", size_message + R"("4097x100")"},
      {R"({"tier":"cheap","prompt":"p","size":"-100x100"})", size_message + R"("-100x100")"},
      {R"({"tier":"cheap","prompt":"p","size":"big"})", size_message + R"("big")"},
      {R"({"tier":"cheap","prompt":"p","size":"Square"})", size_message + R"("Square")"},
      {R"({"tier":"cheap","prompt":"p","background":"clear"})",
       R"(image.generate: background must be transparent, opaque or auto, not "clear")"},
      {R"({"tier":"medium","prompt":"p","background":" transparent "})", "(passed)"},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(refused(false, json(args)), message) << args.substr(0, 80);
  EXPECT_TRUE(refused(false, json(R"({"tier":"cheap","prompt":"p","extra":1})")).starts_with("image.generate: "));
  EXPECT_TRUE(refused(false, json(R"({"prompt":"p"})")).starts_with("image.generate: "));
  const Checked checked = check(*host_, "pkg", false, json(R"({"tier":"cheap","prompt":" p ","size":" 1024 X 768 "})")).value();
  EXPECT_EQ(checked.size, (Size{Size::Exact{1024, 768}}));
  EXPECT_EQ(checked.prompt, "p");
  EXPECT_EQ(checked.count, 1u);
}

TEST_F(ImageCheckTest, EditRequests) {
  const std::string png = put("image/png", kPng);
  const std::string octet = put("application/octet-stream", kPng);
  const std::string gif = put("image/gif", "GIF89a....");
  const std::string theirs = put("image/png", kPng, "app:other");
  std::string fifteen = "[";
  for (int i = 0; i < 15; ++i) fifteen += (i ? ",\"" : "\"") + png + "\"";
  fifteen += "]";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"tier":"cheap","prompt":"p","image":")" + png + R"(","images":null})",
       "image.edit: provide exactly one of image or images."},
      {R"({"tier":"cheap","prompt":"p","image":null,"images":null})", "image.edit: provide exactly one of image or images."},
      {R"({"tier":"cheap","prompt":"p"})", "image.edit: provide exactly one of image or images."},
      {R"({"tier":"cheap","prompt":"p","image":null})", "image.edit: image must be an owned blob handle, not null."},
      {R"({"tier":"cheap","prompt":"p","images":null})", "image.edit: images must be an array, not null."},
      {R"({"tier":"cheap","prompt":"p","images":[]})", "image.edit: images must contain 1 to 14 owned references."},
      {R"({"tier":"cheap","prompt":"p","images":)" + fifteen + "}", "image.edit: images must contain 1 to 14 owned references."},
      {R"({"tier":"cheap","prompt":"p","image":")" + theirs + R"("})",
       "image.edit: image is not a blob this package holds (make one with app.blobs.put)"},
      {R"({"tier":"cheap","prompt":"p","image":")" + png + R"(","mask":")" + gif + R"("})",
       "image.edit: mask must be a PNG, JPEG or WebP image"},
      {R"({"tier":"cheap","prompt":"p","image":")" + octet + R"("})", "(passed)"},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(refused(true, json(args)), message) << args.substr(0, 80);
  const Checked checked = check(*host_, "pkg", true, json(R"({"tier":"cheap","prompt":"p","image":")" + octet + R"("})")).value();
  EXPECT_EQ(checked.images.at(0).mime, "image/png");
  EXPECT_EQ(checked.count, 1u);
}

TEST_F(ImageCheckTest, InputsTotalAtMost64MiB) {
  const std::string half = kPng + std::string((32u << 20) - kPng.size(), '\0');
  const std::string a = put("image/png", half), b = put("image/png", half), mask = put("image/png", kPng.substr(0, 8) + "");
  EXPECT_EQ(refused(true, json(R"({"tier":"cheap","prompt":"p","images":[")" + a + R"(",")" + b + R"("]})")), "(passed)");
  const std::string one_byte = put("image/jpeg", "\xff");
  (void)mask;
  EXPECT_EQ(refused(true, json(R"({"tier":"cheap","prompt":"p","images":[")" + a + R"(",")" + b + R"("],"mask":")" +
                               one_byte + R"("})")),
            "image.edit: images and mask must total at most 64 MiB.");
}

TEST(ImageSizeTest, OpenAiSizes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"square", "1024x1024"}, {"landscape", "1536x1024"}, {"portrait", "1024x1536"}, {"auto", "auto"},
      {"+64x4096", "64x4096"}};
  for (const auto& [given, sent] : cases) EXPECT_EQ(openai_size(parse_size(given).value()), sent) << given;
}

TEST(FalModelTest, KnownModelsAndTheEditRule) {
  EXPECT_EQ(fal_model(" /fal-ai/nano-banana-pro/edit/ "),
            (FalModel{"fal-ai/nano-banana-pro", "fal-ai/nano-banana-pro/edit", false, true, true}));
  EXPECT_EQ(fal_model("fal-ai/qwen-image-edit"), (FalModel{"fal-ai/qwen-image", "fal-ai/qwen-image-edit", true, false, true}));
  EXPECT_EQ(fal_model("fal-ai/flux-2-pro"), (FalModel{"fal-ai/flux-2-pro", "fal-ai/flux-2-pro/edit", false, false, false}));
  EXPECT_EQ(fal_model("someone/model/edit"), (FalModel{"someone/model", "someone/model/edit", false, false, true}));
}

TEST(FalInputTest, KeysBySizeAndModel) {
  const FalModel banana = fal_model("fal-ai/nano-banana-pro"), flux = fal_model("fal-ai/flux-2-pro"),
                 qwen = fal_model("fal-ai/qwen-image");
  auto with_size = [](std::optional<Size> size) {
    Checked checked{.prompt = "p", .images = {}, .mask = {}, .background = {}, .size = size, .count = 1, .tier = task::Tier::Cheap};
    return checked;
  };
  const std::tuple<FalModel, std::optional<Size>, std::string> cases[] = {
      {banana, Size{Size::Exact{1000, 1000}}, R"(,"num_images":2,"aspect_ratio":"1:1"})"},
      {banana, Size{Size::Exact{1920, 1080}}, R"(,"num_images":2,"aspect_ratio":"16:9"})"},
      {banana, Size{Size::Exact{1152, 1024}}, R"(,"num_images":2,"aspect_ratio":"5:4"})"},  // a tie: the earlier
      {banana, Size{Size::Named::landscape}, R"(,"num_images":2,"aspect_ratio":"4:3"})"},
      {banana, Size{Size::Named::automatic}, R"(,"num_images":2,"aspect_ratio":"auto"})"},
      {flux, Size{Size::Exact{1920, 1080}}, R"(,"image_size":{"width":1920,"height":1080}})"},
      {flux, Size{Size::Named::square}, R"(,"image_size":"square_hd"})"},
      {flux, Size{Size::Named::automatic}, "}"},
      {flux, std::nullopt, "}"},
  };
  for (const auto& [model, size, tail] : cases) {
    EXPECT_EQ(orvex_json::to_string(fal_input(model, with_size(size), 2)),
              R"({"prompt":"p","sync_mode":true,"output_format":"png")" + tail);
  }
  Checked two = with_size(std::nullopt);
  two.images = {{"image/png", "ab"}, {"image/jpeg", "cd"}};
  EXPECT_EQ(orvex_json::to_string(fal_input(banana, two, 1)),
            R"({"prompt":"p","sync_mode":true,"output_format":"png","num_images":1,"image_urls":["data:image/png;base64,YWI=","data:image/jpeg;base64,Y2Q="]})");
  EXPECT_EQ(orvex_json::to_string(fal_input(qwen, two, 1)),
            R"({"prompt":"p","sync_mode":true,"output_format":"png","num_images":1,"image_url":"data:image/png;base64,YWI="})");
}

}  // namespace
}  // namespace orvex_ai::image
