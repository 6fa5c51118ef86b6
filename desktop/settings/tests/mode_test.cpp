// The response mode: the command words it accepts and the two words it is stored as.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/settings/mode.h"

namespace orvex_settings::mode {
namespace {

TEST(ResponseModeParse, CommandWords) {
  struct Case {
    std::string text;
    std::optional<ResponseMode::Value> expected;
  } cases[] = {
      {"casual", ResponseMode::Casual},  {" Normal ", ResponseMode::Casual}, {"CONCISE", ResponseMode::Casual},
      {"debug", ResponseMode::Debug},    {"VERBOSE", ResponseMode::Debug},   {"\tverbose\n", ResponseMode::Debug},
      {"", std::nullopt},                {"   ", std::nullopt},               {"chatty", std::nullopt},
      {"casual mode", std::nullopt},     {"d\xe9" "bug", std::nullopt},       {"\xc2\xa0" "debug", ResponseMode::Debug},
  };
  for (const Case& c : cases) {
    const auto got = ResponseMode::parse(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << '"' << c.text << '"';
    if (got) {
      EXPECT_EQ(got->value, *c.expected) << c.text;
    }
  }
}

TEST(ResponseModeJson, OnlyTheTwoStoredWordsAreRead) {
  EXPECT_EQ(ResponseMode().value, ResponseMode::Casual);
  EXPECT_EQ(orvex_json::to_json(ResponseMode()), R"("casual")");
  EXPECT_EQ(orvex_json::to_json(ResponseMode(ResponseMode::Debug)), R"("debug")");
  EXPECT_EQ(ResponseMode(ResponseMode::Debug).word(), "debug");

  struct Case {
    const char* text;
    std::optional<ResponseMode::Value> expected;
    const char* message = "";
  } cases[] = {
      {R"("casual")", ResponseMode::Casual},
      {R"("debug")", ResponseMode::Debug},
      // The looser words belong to the commands' parser, not to stored documents.
      {R"("normal")", std::nullopt, "unknown variant `normal`, expected `casual` or `debug`"},
      {R"("verbose")", std::nullopt, "unknown variant `verbose`"},
      {R"("Casual")", std::nullopt, "unknown variant `Casual`"},
      {R"({"casual":null})", std::nullopt, "invalid type: map, expected a string"},
      {"null", std::nullopt, "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    auto r = orvex_json::from_text<ResponseMode>(c.text);
    if (c.expected) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
      EXPECT_EQ(r->value, *c.expected);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.text << ": " << r.error().message;
    }
  }
}

}  // namespace
}  // namespace orvex_settings::mode
