#include "desktop/wm-types/tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/quote.h"

namespace orvex_wm_types::manifest {
namespace {

using tools::VersionRange;

constexpr std::uint64_t kMax = UINT64_MAX;

TEST(Semver, Reads) {
  struct Case {
    const char* text;
    std::optional<Version> version;
  } cases[] = {
      {"1.2.3", Version{1, 2, 3}},
      {"01.002.0", Version{1, 2, 0}},
      {" 1.2.3\t", Version{1, 2, 3}},
      {"1.2.3-beta.1", Version{1, 2, 3}},
      {"1.2.3+build.5", Version{1, 2, 3}},
      {"1.2.3 -rc", Version{1, 2, 3}},  // trimmed after the cut
      {"18446744073709551615.0.0", Version{kMax, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},
      {"-1.2.3", std::nullopt},  // the cut leaves nothing
      {"+1.2.3", std::nullopt},
      {"", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.", std::nullopt},
      {"1..3", std::nullopt},
      {"1. 2.3", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_semver(c.text), c.version) << c.text;
}

VersionRange range(std::string_view text) {
  auto r = VersionRange::parse(text);
  EXPECT_TRUE(r) << text << ": " << r.error();
  return r ? *r : VersionRange{};
}

TEST(VersionRange, AdmitsAndRefuses) {
  struct Case {
    const char* range;
    std::vector<Version> in;
    std::vector<Version> out;
  } cases[] = {
      {"*", {{0, 0, 0}, {kMax, kMax, kMax}}, {}},
      {"* *", {{0, 0, 0}, {7, 1, 2}}, {}},
      {">=1.7 <2", {{1, 7, 0}, {1, 99, 3}}, {{2, 0, 0}, {1, 6, 9}}},
      {"1.7.1", {{1, 7, 1}}, {{1, 7, 0}, {1, 7, 2}}},
      {"=1.7", {{1, 7, 0}, {1, 7, 99}}, {{1, 6, 9}, {1, 8, 0}}},
      {"1", {{1, 0, 0}, {1, 99, 99}}, {{0, 9, 9}, {2, 0, 0}}},
      {"1.x", {{1, 0, 0}, {1, 99, 99}}, {{0, 9, 9}, {2, 0, 0}}},
      {">1", {{2, 0, 0}}, {{1, 9, 9}}},
      {">1.2", {{1, 3, 0}}, {{1, 2, 99}}},
      {">1.2.3", {{1, 2, 4}}, {{1, 2, 3}}},
      {"<1", {{0, 99, 99}}, {{1, 0, 0}}},
      {"<1.2.3", {{1, 2, 2}}, {{1, 2, 3}}},
      {"<=1.7", {{1, 7, 99}}, {{1, 8, 0}}},
      {"<=1", {{1, 99, 0}}, {{2, 0, 0}}},
      {"<=1.7.1", {{1, 7, 1}}, {{1, 7, 2}}},
      {"~1.2.3", {{1, 2, 3}, {1, 2, 9}}, {{1, 2, 2}, {1, 3, 0}}},
      {"~1.2", {{1, 2, 0}, {1, 2, 9}}, {{1, 3, 0}}},
      {"~1", {{1, 0, 0}, {1, 9, 0}}, {{2, 0, 0}}},
      {"^1.2.3", {{1, 2, 3}, {1, 9, 0}}, {{1, 2, 2}, {2, 0, 0}}},
      {"^1.2", {{1, 2, 0}, {1, 9, 0}}, {{1, 1, 9}, {2, 0, 0}}},
      {"^0.2.3", {{0, 2, 3}, {0, 2, 9}}, {{0, 2, 2}, {0, 3, 0}}},
      {"^0.2", {{0, 2, 0}, {0, 2, 9}}, {{0, 3, 0}}},
      {"^0.0.3", {{0, 0, 3}}, {{0, 0, 2}, {0, 0, 4}, {0, 1, 0}}},
      {"^0.0", {{0, 0, 0}, {0, 0, 9}}, {{0, 1, 0}}},
      {"^0", {{0, 0, 0}, {0, 9, 9}}, {{1, 0, 0}}},
      {"  >=1.2\u00A0<1.4\n", {{1, 3, 5}}, {{1, 1, 0}, {1, 4, 0}}},  // any Unicode white space separates
      // A part at its largest value: the next version up carries into the part before it, and
      // past the largest version there is nothing.
      {"18446744073709551615", {{kMax, 0, 0}, {kMax, kMax, kMax}}, {{kMax - 1, kMax, kMax}}},
      {"1.18446744073709551615", {{1, kMax, 0}, {1, kMax, kMax}}, {{2, 0, 0}}},
      {"~1.18446744073709551615.3", {{1, kMax, 3}}, {{2, 0, 0}}},
      {">18446744073709551615.18446744073709551615", {}, {{kMax, kMax, kMax}}},
  };
  for (const Case& c : cases) {
    const VersionRange r = range(c.range);
    for (const Version& v : c.in) EXPECT_TRUE(r.matches(v)) << c.range << " should admit " << testing::PrintToString(v);
    for (const Version& v : c.out) EXPECT_FALSE(r.matches(v)) << c.range << " should refuse " << testing::PrintToString(v);
  }
}

// A wildcard part ends the version and nothing after it is read, however many parts follow; a
// package manifest declaring such a range passes validation.
TEST(VersionRange, WildcardEndsTheVersion) {
  struct Case {
    const char* word;
    const char* same_as;
  } cases[] = {
      {"1.2.x", "1.2"},       {"1.X", "1"},           {"1.*", "1"},
      {">=1.x.7", ">=1"},     {"1.2.3.x", "1.2.3"},   {"1.2.3.*", "1.2.3"},
      {"1.x.5.6", "1"},       {"^1.2.X.9.9", "^1.2"}, {"~1.2.3.x", "~1.2.3"},
      {"<=1.x.y.z", "<=1"},   {">1.2.3.X <2", ">1.2.3 <2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(range(c.word), range(c.same_as)) << c.word;
    const std::string manifest = R"({"id":"x","icon":"i.svg","description":"d","version":"1.0.0","tools":{"jq":)" +
                                 orvex_json::quoted(c.word) + "}}";
    auto m = AppManifest::parse(manifest);
    EXPECT_TRUE(m) << manifest << ": " << m.error();
  }
  EXPECT_TRUE(range("* *").bounds.empty());
}

TEST(VersionRange, Refusals) {
  const std::string empty = " is empty; use \"*\" for any version";
  const std::string not_list = " is not a list of comparators such as \">=1.7 <2\", \"^1.7\" or \"1.7.1\"";
  struct Case {
    const char* text;
    std::string message;
  } cases[] = {
      {"", "tool version range \"\"" + empty},
      {"   ", "tool version range \"   \"" + empty},
      {"x", "tool version range \"x\"" + not_list},
      {"*.1", "tool version range \"*.1\"" + not_list},
      {"1.2.3.4", "tool version range \"1.2.3.4\"" + not_list},
      {"1.2.3.4.x", "tool version range \"1.2.3.4.x\"" + not_list},  // a fourth number, even before a wildcard
      {"1.2.3.", "tool version range \"1.2.3.\"" + not_list},
      {"1..2", "tool version range \"1..2\"" + not_list},
      {"1.", "tool version range \"1.\"" + not_list},
      {"v1.2", "tool version range \"v1.2\"" + not_list},
      {"1.2.3-beta", "tool version range \"1.2.3-beta\"" + not_list},
      {"1.2.3+1", "tool version range \"1.2.3+1\"" + not_list},
      {"> 1", "tool version range \"> 1\"" + not_list},
      {"=>1", "tool version range \"=>1\"" + not_list},
      {">=", "tool version range \">=\"" + not_list},
      {"-1", "tool version range \"-1\"" + not_list},
      {"latest", "tool version range \"latest\"" + not_list},
      {">=1 <2 ^x", "tool version range \">=1 <2 ^x\"" + not_list},  // one bad word refuses all
      {"18446744073709551616", "tool version range \"18446744073709551616\"" + not_list},
      {"1.\"2", "tool version range \"1.\\\"2\"" + not_list},
  };
  for (const Case& c : cases) {
    auto r = VersionRange::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), error::ApiError("invalid_args", c.message));
  }
}

TEST(VersionRange, MatchesText) {
  const VersionRange r = range(">=1.0");
  struct Case {
    const char* version;
    bool in;
  } cases[] = {
      {"1.5.0", true},      {" 1.5.0 ", true}, {"1.5.0-rc.1", false}, {"1.5.0+build", false},
      {"0.9.0", false},     {"1.5", false},    {"", false},           {"one", false},
  };
  for (const Case& c : cases) EXPECT_EQ(r.matches_str(c.version), c.in) << c.version;
  // Tagged versions stay out even of a range that admits everything.
  EXPECT_FALSE(range("*").matches_str("1.0.0-0"));
}

TEST(ToolsBuiltin, LookupByExactId) {
  for (const char* id : {"ffmpeg", "ffprobe", "sox", "soxi", "convert", "soffice", "pdftoppm", "tesseract"}) {
    auto t = tools::builtin(id);
    ASSERT_TRUE(t) << id;
    EXPECT_EQ(t->id, id);
    EXPECT_EQ(t->program, "/usr/bin/" + std::string(id));
    EXPECT_FALSE(t->description.empty()) << id;
  }
  for (const char* id : {"FFMPEG", " sox", "jq", "", "/usr/bin/sox", "soxi2"}) EXPECT_FALSE(tools::builtin(id)) << id;
}

TEST(ToolsValidate, ValidId) {
  const std::string longest(64, 'a');
  for (const std::string& id : {std::string("jq"), std::string("a"), std::string("whisper-cpp"), std::string("7z"),
                                std::string("a-"), std::string("a--b"), longest})
    EXPECT_TRUE(tools::valid_id(id)) << id;
  for (const std::string& id : {std::string(""), longest + "a", std::string("-jq"), std::string("Jq"),
                                std::string("j_q"), std::string("j.q"), std::string("j q"), std::string("jé")})
    EXPECT_FALSE(tools::valid_id(id)) << id;
}

TEST(ToolsValidate, FirstFailureInIdOrder) {
  struct Case {
    std::map<std::string, std::string> tools;
    std::optional<std::string> message;
  } cases[] = {
      {{}, std::nullopt},
      {{{"jq", ">=1.7 <2"}, {"ffmpeg", "*"}}, std::nullopt},
      {{{"Jq", ">=1"}}, "tools names \"Jq\", which is not a tool id (lowercase letters, digits and -)"},
      {{{"jq", ">=1"}, {"say", "*"}}, "tools names \"say\"; Orvex does this itself: use wm.voice.speak (Orvex's own voice)"},
      {{{"whisper", "*"}},
       "tools names \"whisper\"; Orvex does this itself: use wm.voice.transcribe (Orvex's on-device speech recognition)"},
      {{{"whisper-cpp", "*"}},
       "tools names \"whisper-cpp\"; Orvex does this itself: use wm.voice.transcribe (Orvex's on-device speech "
       "recognition)"},
      {{{"llm", "*"}}, "tools names \"llm\"; Orvex does this itself: use app.ai (chat, image, video, music and embeddings)"},
      {{{"ollama", "bad"}},  // the id is judged before the range
       "tools names \"ollama\"; Orvex does this itself: use app.ai (chat, image, video, music and embeddings)"},
      {{{"jq", "latest"}},
       "tool version range \"latest\" is not a list of comparators such as \">=1.7 <2\", \"^1.7\" or \"1.7.1\""},
      // "bad" comes before "jq" in byte order, "Z" before both.
      {{{"jq", "nope"}, {"bad", ""}}, "tool version range \"\" is empty; use \"*\" for any version"},
      {{{"jq", "nope"}, {"Z", "*"}}, "tools names \"Z\", which is not a tool id (lowercase letters, digits and -)"},
  };
  for (const Case& c : cases) {
    auto r = tools::validate(c.tools);
    if (!c.message) {
      EXPECT_TRUE(r) << r.error();
      continue;
    }
    ASSERT_FALSE(r) << *c.message;
    EXPECT_EQ(r.error(), error::ApiError("invalid_args", *c.message));
  }
}

}  // namespace
}  // namespace orvex_wm_types::manifest
