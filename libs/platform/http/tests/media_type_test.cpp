// Reading media types: what browsers' recorders and servers send, and the texts that are not media
// types with the sentence that says why.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/http/media_type.h"

namespace orvex_http {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

TEST(MediaType, Reads) {
  struct Case {
    const char* text;
    const char* type;
    const char* subtype;
    Params parameters;
  };
  const Case cases[] = {
      {"audio/wav", "audio", "wav", {}},
      {"AUDIO/WAV", "audio", "wav", {}},
      {"audio/webm;codecs=opus", "audio", "webm", {{"codecs", "opus"}}},
      {"text/plain ; Charset=\"utf-8\" ;", "text", "plain", {{"charset", "utf-8"}}},
      {"a/b;;x=\"q\\\"t\"", "a", "b", {{"x", "q\"t"}}},
      {"application/vnd.api+json; v=1\t;w=2", "application", "vnd.api+json", {{"v", "1"}, {"w", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = parse_media_type(c.text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->type, c.type);
    EXPECT_EQ(read->subtype, c.subtype);
    EXPECT_EQ(read->parameters, c.parameters);
  }
}

TEST(MediaType, RefusesWithAReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "it is empty"},
      {"/wav", "the type is missing"},
      {"audio", "the \"/\" and the subtype are missing"},
      {"audio/", "the subtype is missing"},
      {"audio wav", "unexpected character at position 6"},
      {"audio/wav x", "unexpected character at position 11"},
      {"audio/wav; codecs", "the parameter codecs has no value"},
      {"audio/wav; codecs=", "the parameter codecs has no value"},
      {"audio/wav; c=\"open", "a quoted value is not closed"},
      {"audio/wav; =1", "unexpected character at position 12"},
  };
  for (const auto& [text, reason] : cases) {
    const auto read = parse_media_type(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), reason) << text;
  }
}

}  // namespace
}  // namespace orvex_http
