#include "libs/sourcebook/sb-embed/embedder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "libs/platform/json/json.h"
#include "libs/platform/json/utf8.h"
#include "libs/sourcebook/sb-embed/fast.h"
#include "libs/sourcebook/sb-embed/hash.h"
#include "libs/testing/programs.h"

namespace sb_embed {
namespace {

std::vector<std::size_t> nonzero(const Vector& v) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != 0) out.push_back(i);
  }
  return out;
}

TEST(HashEmbedderTest, WordsAndBuckets) {
  const hash::HashEmbedder embedder;
  EXPECT_EQ(embedder.name(), "hash");
  const auto empty = embedder.embed_one("");
  EXPECT_EQ(empty.size(), 256u);
  EXPECT_TRUE(nonzero(empty).empty());
  EXPECT_TRUE(nonzero(embedder.embed_one(" ,.;!? ")).empty());

  const auto hello = embedder.embed_one("Hello hello");
  ASSERT_EQ(nonzero(hello).size(), 1u);
  EXPECT_FLOAT_EQ(hello[nonzero(hello)[0]], 1.0f);

  const auto two = embedder.embed_one("Hello, world");
  if (nonzero(two).size() == 2) {
    for (std::size_t i : nonzero(two)) EXPECT_FLOAT_EQ(two[i], 1.0f / std::sqrt(2.0f));
  } else {
    EXPECT_FLOAT_EQ(two[nonzero(two)[0]], 1.0f);
  }
  // ß is not folded to ss; "naïve" is one word and "e-mail" two.
  EXPECT_NE(embedder.embed_one("Straße"), embedder.embed_one("STRASSE"));
  EXPECT_EQ(embedder.embed_one("naïve"), embedder.embed_one("NAÏVE"));
  EXPECT_EQ(nonzero(embedder.embed_one("naïve")).size(), 1u);
  EXPECT_EQ(embedder.embed_one("e-mail"), embedder.embed_one("mail e"));

  const std::vector<std::string> texts{"one", "", "two words"};
  auto vectors = embedder.embed(texts);
  ASSERT_TRUE(vectors.has_value());
  ASSERT_EQ(vectors->size(), 3u);
  EXPECT_EQ((*vectors)[0], embedder.embed_one("one"));
  EXPECT_EQ((*vectors)[2], embedder.embed_one("two words"));
}

// Python's own lower-casing, character categories and SHA-256 put each word in its bucket.
constexpr std::string_view kPythonScript = R"py(
import hashlib, json, sys, unicodedata
def word_char(c):
    return c.isalpha() or unicodedata.category(c) in ('Nd', 'Nl', 'No') or c == '_'
for text in json.load(open(sys.argv[1], encoding='utf-8')):
    buckets, word = [], ''
    for c in text.lower() + ' ':
        if word_char(c):
            word += c
        elif word:
            buckets.append(int.from_bytes(hashlib.sha256(word.encode()).digest()[:8], 'big') % 256)
            word = ''
    print(json.dumps(buckets))
)py";

std::vector<char32_t> alphabet() {
  std::vector<char32_t> out;
  auto range = [&](char32_t from, char32_t to) {
    for (char32_t c = from; c <= to; ++c) out.push_back(c);
  };
  range(U'a', U'z');
  range(U'A', U'Z');
  range(0xE0, 0xF6);
  range(0xF8, 0xFF);
  range(0x3B1, 0x3C9);
  range(0x391, 0x3A1);  // Greek capitals before sigma, whose lower case depends on its place
  range(0x430, 0x44F);
  range(0x410, 0x42F);
  range(0x4E00, 0x4E40);
  range(0x3041, 0x3096);
  range(0x627, 0x63A);
  range(0x641, 0x64A);
  range(U'0', U'9');
  range(0x660, 0x669);
  range(0x2160, 0x216B);  // Roman numerals
  out.push_back(0xB2);     // superscript two
  out.push_back(U'_');
  for (char32_t c : std::u32string(U" ,.!?-;:()\"'\u2014\u00AB\u00BB    ")) out.push_back(c);
  return out;
}

TEST(HashEmbedderTest, BucketsAgreeWithPython) {
  const auto chars = alphabet();
  std::mt19937 rng(11);
  std::vector<std::string> texts;
  for (int t = 0; t < 300; ++t) {
    std::string text;
    const int length = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < length; ++i) orvex_json::append_utf8(text, chars[rng() % chars.size()]);
    texts.push_back(text);
  }
  orvex_json::Array list;
  for (const auto& t : texts) list.emplace_back(t);
  const auto lines =
      orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", kPythonScript,
                                  orvex_json::to_string(orvex_json::Value(list)));
  ASSERT_TRUE(lines.has_value()) << "python3 did not run";
  ASSERT_EQ(lines->size(), texts.size());
  const hash::HashEmbedder embedder;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto buckets = orvex_json::from_text<std::vector<std::size_t>>((*lines)[i]).value();
    Vector expected(256, 0.0f);
    for (std::size_t b : buckets) expected[b] += 1.0f;
    double squares = 0;
    for (float f : expected) squares += static_cast<double>(f) * f;
    const Vector ours = embedder.embed_one(texts[i]);
    for (std::size_t j = 0; j < 256; ++j) {
      const float want = squares > 0 ? static_cast<float>(expected[j] / std::sqrt(squares)) : 0.0f;
      ASSERT_NEAR(ours[j], want, 1e-6) << texts[i] << " component " << j;
    }
  }
}

TEST(MakeEmbedderTest, ChoosesByTheWholeId) {
  const auto folder = std::filesystem::path("/nonexistent/models");
  auto hashed = make_embedder("hash", folder);
  ASSERT_TRUE(hashed.has_value());
  EXPECT_EQ((*hashed)->name(), "hash");
  EXPECT_EQ((*hashed)->embed(std::vector<std::string>{"x"})->front().size(), 256u);

  for (const char* id : {"HASH", "hash ", "", "fastembed", "fastembed:", "other:intfloat/multilingual-e5-small",
                         "fastembed:Intfloat/multilingual-e5-small", "fastembed:paraphrase-multilingual-minilm-l12-v2"}) {
    auto refused = make_embedder(id, folder);
    ASSERT_FALSE(refused.has_value()) << id;
    EXPECT_EQ(refused.error().to_string(), "unknown embedder '" + std::string(id) + "' (use fastembed:<model> or hash)");
  }

  for (const auto& choice : fast::model_choices()) {
    const std::string id = "fastembed:" + std::string(choice.name);
    auto model = make_embedder(id, folder);
    ASSERT_TRUE(model.has_value()) << id;
    EXPECT_EQ((*model)->name(), choice.name);
    // Nothing to embed answers at once, without the model.
    auto none = (*model)->embed({});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    // A models folder that cannot be made fails the load, and nothing is fetched.
    auto some = (*model)->embed(std::vector<std::string>{"text"});
    ASSERT_FALSE(some.has_value());
    EXPECT_TRUE(some.error().to_string().starts_with("the embedding model failed: ")) << some.error().to_string();
  }
  // The default id of the SourceBooks settings.
  EXPECT_EQ(std::string("fastembed:sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2").size(), 69u);
  EXPECT_TRUE(make_embedder("fastembed:sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2", folder).has_value());
}

}  // namespace
}  // namespace sb_embed
