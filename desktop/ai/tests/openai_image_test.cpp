// The OpenAI Images client against a scripted OpenAI on 127.0.0.1: the generation body by model
// family, the edit form (read back by python3's email parser), and the answers it turns into
// images or failures.
#include "desktop/ai/openai_image.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/programs.h"
#include "libs/testing/scripted_server.h"

namespace orvex_ai::providers::openai_image {
namespace {

using orvex_engine::block_on;
using orvex_json::Value;
using orvex_testing::json_reply;
using Kind = Failure::Kind;

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string kJpeg("\xff\xd8\xff\xe0\0\x10JFIF", 10);

std::string answer_with(std::initializer_list<std::string_view> images, std::string_view format = "png") {
  std::string out = R"({"created":1,"data":[)";
  bool first = true;
  for (const std::string_view bytes : images) {
    if (!first) out += ",";
    first = false;
    out += R"({"b64_json":")" + orvex_text::base64_encode(bytes) + R"("})";
  }
  return out + R"(],"output_format":")" + std::string(format) + R"("})";
}

class OpenAiImageTest : public ::testing::Test {
 protected:
  OpenAiImages client(std::string suffix = "/v1") const { return OpenAiImages("sk-test-key", server_.url(suffix)); }

  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
};

TEST_F(OpenAiImageTest, GenerationBodiesFollowTheModelFamily) {
  const Generate dalle{.model = "dall-e-3", .prompt = "a fox", .size = "1024x1024", .quality = "high",
                       .background = "transparent", .n = 1};
  EXPECT_EQ(orvex_json::to_string(generation_body(dalle)),
            R"({"model":"dall-e-3","prompt":"a fox","n":1,"size":"1024x1024","response_format":"b64_json"})");
  Generate gpt = dalle;
  gpt.model = "gpt-image-1";
  gpt.n = 2;
  EXPECT_EQ(orvex_json::to_string(generation_body(gpt)),
            R"({"model":"gpt-image-1","prompt":"a fox","n":2,"size":"1024x1024","output_format":"png","quality":"high","background":"transparent"})");
  const Generate bare{.model = "gpt-image", .prompt = "p"};
  EXPECT_EQ(orvex_json::to_string(generation_body(bare)), R"({"model":"gpt-image","prompt":"p","n":1,"output_format":"png"})");
  EXPECT_TRUE(gpt_image("gpt-image"));
  EXPECT_FALSE(gpt_image("gpt-4o"));
  EXPECT_TRUE(gpt_image(" gpt-image-1 "));
  EXPECT_TRUE(dall_e("dall-e-"));
  EXPECT_FALSE(dall_e("dall-e"));
}

TEST_F(OpenAiImageTest, GenerateSendsOneRequestAndTypesImagesByTheirBytes) {
  server_.reply("POST", "/v1/images/generations", json_reply(200, answer_with({kPng, kJpeg}, "png")));
  const auto files = block_on(engine_, client("/v1//").generate({.model = "gpt-image-1", .prompt = "a fox", .n = 2}));
  ASSERT_TRUE(files.has_value()) << files.error().message;
  EXPECT_EQ(*files, (std::vector<File>{{"image/png", kPng}, {"image/jpeg", kJpeg}}));
  const auto request = server_.wait_for_request(0).value();
  EXPECT_EQ(request.target, "/v1/images/generations");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test-key");
  EXPECT_EQ(request.body, R"({"model":"gpt-image-1","prompt":"a fox","n":2,"output_format":"png"})");
}

TEST_F(OpenAiImageTest, UnsniffedBytesTakeTheDeclaredFormat) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"}, {"webp", "image/webp"}, {"png", "image/png"}, {"tiff", "image/png"}};
  for (const auto& [format, mime] : cases) {
    server_.reply("POST", "/v1/images/generations", json_reply(200, answer_with({"raw"}, format)));
    const auto files = block_on(engine_, client().generate({.model = "dall-e-3", .prompt = "p"}));
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(files->at(0).mime, mime) << format;
  }
}

TEST_F(OpenAiImageTest, AnswersWithoutUsableImagesFail) {
  const std::pair<std::string, std::string_view> cases[] = {
      {R"({"data":[]})", "OpenAI's image answer had no images"},
      {R"({})", "OpenAI's image answer had no images"},
      {R"({"data":[{"url":"https://x/y.png"}]})", "OpenAI's image answer had no base64 data"},
      {R"({"data":[{"b64_json":"a"}]})", "OpenAI's image base64 was invalid: invalid length 1"},
  };
  for (const auto& [body, message] : cases) {
    server_.reply("POST", "/v1/images/generations", json_reply(200, body));
    const auto files = block_on(engine_, client().generate({.model = "dall-e-3", .prompt = "p"}));
    EXPECT_EQ(files.error(), Failure::other(std::string(message))) << body;
  }
  server_.reply("POST", "/v1/images/generations", json_reply(200, "not json"));
  const auto garbled = block_on(engine_, client().generate({.model = "dall-e-3", .prompt = "p"}));
  EXPECT_TRUE(garbled.error().message.starts_with("OpenAI's image answer was not JSON: ")) << garbled.error().message;
}

TEST_F(OpenAiImageTest, StatusesBecomeFailuresWithTheirWait) {
  orvex_testing::Reply limited = json_reply(429, R"({"error":{"message":"slow down"}})");
  limited.headers.push_back({"Retry-After", "7"});
  server_.reply("POST", "/v1/images/generations", limited);
  const auto failed = block_on(engine_, client().generate({.model = "gpt-image-1", .prompt = "p"}));
  EXPECT_EQ(failed.error(), Failure::rate_limited(7, R"(HTTP 429: {"error":{"message":"slow down"}})"));
  server_.reply("POST", "/v1/images/generations", json_reply(400, "{}"));
  EXPECT_EQ(block_on(engine_, client().generate({.model = "gpt-image-1", .prompt = "p"})).error().kind, Kind::rejected);
}

TEST_F(OpenAiImageTest, AnAnswerLongerThanTheImagesAskedForNeedIsRefused) {
  server_.reply("POST", "/v1/images/generations",
                {.status = 200, .steps = {orvex_testing::Step::repeat(std::string(1 << 16, ' '))},
                 .framing = orvex_testing::Reply::Framing::chunked});
  const auto files = block_on(engine_, client().generate({.model = "gpt-image-1", .prompt = "p", .n = 1}));
  EXPECT_EQ(files.error(), Failure::other("OpenAI's image answer was over the limit"));
}

// Reads a multipart body with python3's email parser: one line per part, "name|filename|type|"
// and the part's bytes as hexadecimal.
std::vector<std::string> parsed_parts(const orvex_testing::RecordedRequest& request) {
  const std::string script = R"(
import sys, email, email.policy
data = open(sys.argv[1], 'rb').read()
head, body = data.split(b'\n', 1)
message = email.message_from_bytes(b'Content-Type: ' + head + b'\r\n\r\n' + body, policy=email.policy.HTTP)
for part in message.iter_parts():
    print('%s|%s|%s|%s' % (part.get_param('name', header='content-disposition'), part.get_filename(),
                           part.get_content_type() if part.get_filename() else '', part.get_payload(decode=True).hex()))
)";
  const std::string input = std::string(request.header("Content-Type").value()) + "\n" + request.body;
  return orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", script, input).value();
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

TEST_F(OpenAiImageTest, EditFormsNameTheirPartsByModel) {
  const File webp{"image/webp", std::string("RIFF\0\0\0\0WEBPVP8 ", 16)};
  const File mask{"image/png", kPng};
  server_.always("POST", "/v1/images/edits", json_reply(200, answer_with({kPng})));
  const auto dalle = block_on(engine_, client().edit({.model = "dall-e-2", .prompt = "add a hat", .size = "512x512", .n = 2},
                                                     webp, mask));
  ASSERT_TRUE(dalle.has_value()) << dalle.error().message;
  EXPECT_EQ(parsed_parts(server_.wait_for_request(0).value()),
            (std::vector<std::string>{"model|None||" + hex("dall-e-2"), "prompt|None||" + hex("add a hat"),
                                      "n|None||" + hex("2"), "image|image.webp|image/webp|" + hex(webp.bytes),
                                      "mask|mask.png|image/png|" + hex(kPng), "size|None||" + hex("512x512"),
                                      "response_format|None||" + hex("b64_json")}));
  const auto gpt = block_on(engine_, client().edit({.model = "gpt-image-1.5", .prompt = "p", .quality = "low",
                                                    .background = "opaque"},
                                                   {"image/jpeg", kJpeg}, std::nullopt));
  ASSERT_TRUE(gpt.has_value());
  const auto request = server_.wait_for_request(1).value();
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test-key");
  EXPECT_EQ(parsed_parts(request),
            (std::vector<std::string>{"model|None||" + hex("gpt-image-1.5"), "prompt|None||" + hex("p"), "n|None||" + hex("1"),
                                      "image[]|image.jpg|image/jpeg|" + hex(kJpeg), "quality|None||" + hex("low"),
                                      "background|None||" + hex("opaque")}));
}

TEST_F(OpenAiImageTest, AnUnusableTypeFailsBeforeSending) {
  const auto failed = block_on(engine_, client().edit({.model = "gpt-image-1", .prompt = "p"}, {"png", kPng}, std::nullopt));
  EXPECT_EQ(failed.error().kind, Kind::rejected);
  EXPECT_TRUE(failed.error().message.starts_with("not a media type: ")) << failed.error().message;
  const auto broken = block_on(engine_, client().edit({.model = "gpt-image-1", .prompt = "p"}, {"image/png", kPng},
                                                      File{"image/png\r\nX: y", kPng}));
  EXPECT_EQ(broken.error().kind, Kind::rejected);
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace orvex_ai::providers::openai_image
