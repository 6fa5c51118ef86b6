#include "libs/sourcebook/sb-domain/model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sb_domain::model {
namespace {

using ::testing::HasSubstr;

TEST(KindTest, ParseIsExact) {
  struct Case {
    const char* text;
    std::optional<Kind> kind;
  } cases[] = {
      {"web", Kind::Web}, {"youtube", Kind::Youtube}, {"pdf", Kind::Pdf},
      {"YouTube", std::nullopt}, {" web", std::nullopt}, {"web ", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kind::parse(c.text), c.kind) << c.text;
    if (c.kind) EXPECT_EQ(c.kind->text(), c.text);
  }
}

Source sample_source() {
  Source s;
  s.id = "src_0123456789";
  s.kind = Kind::Youtube;
  s.title = "A talk";
  s.origin = "https://youtu.be/abc";
  s.status = "ready";
  s.created_at = "2025-03-04T05:06:07+00:00";
  s.meta.push_back("video_id", orvex_json::Value("abc"));
  s.chunks = 3;
  s.wiki_status = "pending";
  return s;
}

constexpr const char* kSampleText =
    R"({"id":"src_0123456789","kind":"youtube","title":"A talk","origin":"https://youtu.be/abc",)"
    R"("status":"ready","error":null,"created_at":"2025-03-04T05:06:07+00:00","meta":{"video_id":"abc"},)"
    R"("chunks":3,"wiki_status":"pending","wiki_error":null,"wiki_progress":""})";

TEST(SourceJsonTest, WritesEveryKeyInOrderAndReadsBackEqual) {
  const Source s = sample_source();
  EXPECT_EQ(orvex_json::to_json(s), kSampleText);
  auto back = orvex_json::from_text<Source>(kSampleText);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(orvex_json::to_json(*back), kSampleText);

  Source failed = s;
  failed.error = "timed out";
  failed.wiki_error = "no model";
  const std::string text = orvex_json::to_json(failed);
  EXPECT_THAT(text, HasSubstr(R"("error":"timed out")"));
  EXPECT_THAT(text, HasSubstr(R"("wiki_error":"no model","wiki_progress":"")"));
  EXPECT_EQ(orvex_json::from_text<Source>(text).value(), failed);
}

TEST(SourceJsonTest, ReadingRules) {
  const std::string base = kSampleText;
  auto without = [&](std::string_view member) {
    std::string text = base;
    text.erase(text.find(member), member.size());
    return text;
  };
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads
  } cases[] = {
      // The two error keys may be missing; every other key is required.
      {without(R"("wiki_error":null,)"), nullptr},
      {without(R"("error":null,)"), nullptr},
      {without(R"(,"wiki_progress":"")"), "missing field `wiki_progress`"},
      {without(R"("chunks":3,)"), "missing field `chunks`"},
      // Unknown keys are skipped.
      {R"({"extra":[1,2],)" + base.substr(1), nullptr},
      {R"({"id":"x",)" + base.substr(1), "duplicate field `id`"},
      {std::string(base).replace(base.find(R"("youtube")"), 9, R"("YouTube")"),
       "unknown variant `YouTube`, expected one of `web`, `youtube`, `pdf`"},
      {std::string(base).replace(base.find(R"("youtube")"), 9, "5"),
       "invalid type: integer `5`, expected variant identifier"},
      {R"("src")", "invalid type: string \"src\", expected struct Source"},
      {std::string(base).replace(base.find(R"({"video_id":"abc"})"), 18, "[]"),
       "invalid type: sequence, expected"},
  };
  for (const Case& c : cases) {
    auto read = orvex_json::from_text<Source>(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error().to_string();
      if (read) {
        EXPECT_FALSE(read->wiki_error.has_value());
        EXPECT_FALSE(read->error.has_value());
      }
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_THAT(read.error().to_string(), HasSubstr(c.error)) << c.text;
    }
  }
}

TEST(SourceTest, MetaStrGivesOnlyStrings) {
  Source s;
  s.meta = orvex_json::from_text<orvex_json::Object>(R"({"n":42,"e":"","t":"x","z":null,"o":{"a":"b"}})").value();
  struct Case {
    const char* key;
    std::optional<std::string> text;
  } cases[] = {
      {"n", std::nullopt}, {"e", ""}, {"t", "x"}, {"z", std::nullopt}, {"o", std::nullopt}, {"missing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(s.meta_str(c.key), c.text) << c.key;
}

TEST(CitationJsonTest, BookKeysOnlyWhenGiven) {
  Citation c;
  c.n = 2;
  c.chunk_id = "src_a:4";
  c.source_id = "src_a";
  c.source_title = "Paper";
  c.kind = Kind::Pdf;
  c.locator.push_back("page", orvex_json::Value(3));
  c.label = "p. 3";
  c.excerpt = "text";
  c.url = "/api/sources/src_a/file#page=3";
  c.origin = "paper.pdf";
  c.seq = 4;
  const std::string bare =
      R"({"n":2,"chunk_id":"src_a:4","source_id":"src_a","source_title":"Paper","kind":"pdf","locator":{"page":3},)"
      R"("label":"p. 3","excerpt":"text","url":"/api/sources/src_a/file#page=3","origin":"paper.pdf","seq":4})";
  EXPECT_EQ(orvex_json::to_json(c), bare);
  EXPECT_EQ(orvex_json::from_text<Citation>(bare).value(), c);

  Citation booked = c;
  booked.book_id = "b1";
  booked.book_name = "Physics";
  const std::string text = orvex_json::to_json(booked);
  EXPECT_EQ(text, bare.substr(0, bare.size() - 1) + R"(,"book_id":"b1","book_name":"Physics"})");
  EXPECT_EQ(orvex_json::from_text<Citation>(text).value(), booked);

  struct Bad {
    std::string text;
    const char* error;
  } bad[] = {
      {std::string(bare).replace(bare.find(R"("url")"), 38, R"("x":1)"), "missing field `url`"},
      {R"({"n":1,)" + bare.substr(1), "duplicate field `n`"},
      {"7", "invalid type: integer `7`, expected struct Citation"},
  };
  for (const Bad& b : bad) {
    auto read = orvex_json::from_text<Citation>(b.text);
    ASSERT_FALSE(read.has_value()) << b.text;
    EXPECT_THAT(read.error().to_string(), HasSubstr(b.error)) << b.text;
  }
}

TEST(PageAndClaimJsonTest, WrittenInOrder) {
  Page p;
  p.id = "photosynthesis";
  p.kind = "topic";
  p.title = "Photosynthesis";
  p.created_at = "t0";
  p.updated_at = "t1";
  p.claims = 2;
  EXPECT_EQ(orvex_json::to_json(p),
            R"({"id":"photosynthesis","kind":"topic","title":"Photosynthesis","summary":"","origin":null,)"
            R"("created_at":"t0","updated_at":"t1","claims":2,"sources":[],"parent":null})");
  p.origin = "src_a";
  p.parent = "biology";
  p.sources = {"src_a", "src_b"};
  EXPECT_THAT(orvex_json::to_json(p), HasSubstr(R"("origin":"src_a")"));
  EXPECT_THAT(orvex_json::to_json(p), HasSubstr(R"("sources":["src_a","src_b"],"parent":"biology"})"));

  Claim c;
  c.id = "cl_0123456789ab";
  c.page_id = "photosynthesis";
  c.ord = 0;
  c.kind = "fact";
  c.text = "Plants make sugar.";
  c.cites = {"src_a:0"};
  c.origin = "src_a";
  c.created_at = "t0";
  EXPECT_EQ(orvex_json::to_json(c),
            R"({"id":"cl_0123456789ab","page_id":"photosynthesis","ord":0,"kind":"fact","text":"Plants make sugar.",)"
            R"("cites":["src_a:0"],"origin":"src_a","section":"","created_at":"t0"})");
}

}  // namespace
}  // namespace sb_domain::model
