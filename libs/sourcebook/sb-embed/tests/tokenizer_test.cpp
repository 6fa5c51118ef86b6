// The tokenizer against sentencepiece itself: python3-sentencepiece trains a small Unigram model
// with the nmt_nfkc rules on a generated corpus and writes that model's tokenizer.json, and our
// pieces must be the ones sentencepiece's encode gives for each text of a table.
#include "libs/sourcebook/sb-embed/tokenizer.h"

#include <gtest/gtest.h>

#include "libs/testing/files.h"
#include "libs/testing/sentencepiece.h"

namespace sb_embed::tokenizer {
namespace {

namespace fs = std::filesystem;

TEST(Tokenizer, GivesSentencepiecesPiecesForEveryKindOfText) {
  orvex_testing::TempDir dir;
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += (i % 3 == 0 ? "karito " : i % 3 == 1 ? "Straße " : "phique ");
  const std::vector<std::string> texts = {
      "karito musen drapol",
      "Café crème, naïve résumé über Straße",     // accents, composed and not
      "cafe\xCC\x81 re\xCC\x81sume\xCC\x81",       // combining accents, composed by NFKC
      "\xEF\xBC\xA6\xEF\xBD\x95\xEF\xBD\x8C\xEF\xBD\x8C width \xEF\xBC\x91\xEF\xBC\x92",  // full-width letters
      "\xEF\xAC\x81ne \xEF\xAC\x82ow o\xEF\xAC\x80",  // ligatures fi, fl, ff
      "   runs    of     spaces   ",
      "tabs\tand\nline\r\nbreaks\t\t here",
      "outside: \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\xF0\x9F\x98\x80 \xCE\xA9mega \xD7\xA9\xD7\x9C",  // no such pieces
      "",
      " ",
      "x",
      long_text,
  };
  const std::optional<orvex_testing::SentencepieceRun> oracle = orvex_testing::sentencepiece_oracle(dir.path(), texts);
  ASSERT_TRUE(oracle.has_value()) << "python3-sentencepiece did not run";
  ASSERT_EQ(oracle->pieces.size(), texts.size());

  auto tokenizer = Tokenizer::from_file(dir.path() / "tokenizer.json");
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  EXPECT_EQ(tokenizer->pad_id(), 1);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::vector<std::string> ours;
    std::vector<std::int64_t> our_ids;
    for (const Piece& piece : tokenizer->pieces(texts[i])) {
      ours.push_back(piece.text);
      our_ids.push_back(piece.id);
    }
    EXPECT_EQ(ours, oracle->pieces[i]) << "text " << i << ": " << texts[i].substr(0, 80);
    EXPECT_EQ(our_ids, oracle->ids[i]) << "text " << i;
  }

  // Cut to 512 tokens, both specials kept.
  const std::vector<std::int64_t>& whole = oracle->ids.back();
  ASSERT_GT(whole.size(), 600u);
  const std::vector<std::int64_t> cut = tokenizer->encode(long_text);
  ASSERT_EQ(cut.size(), 512u);
  EXPECT_EQ(cut.front(), 0);
  EXPECT_EQ(cut.back(), 2);
  EXPECT_TRUE(std::equal(cut.begin() + 1, cut.end() - 1, whole.begin()));
  EXPECT_EQ(tokenizer->encode(""), (std::vector<std::int64_t>{0, 2}));
}

TEST(Tokenizer, PadsABatchToItsLongestText) {
  const std::string json = R"({"model": {"type": "Unigram", "unk_id": 1, "vocab": [["<s>", 0], ["<unk>", 0],
      ["</s>", 0], ["<pad>", 0], ["▁a", -1], ["▁b", -2], ["b", -3]]},
    "pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "add_prefix_space": true},
    "post_processor": {"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0]}})";
  auto tokenizer = Tokenizer::from_json(json);
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  const std::vector<std::string> texts{"a", "a bb", ""};
  const Batch batch = tokenizer->encode_batch(texts);
  EXPECT_EQ(batch.rows, 3);
  EXPECT_EQ(batch.columns, 5);
  EXPECT_EQ(batch.ids, (std::vector<std::int64_t>{0, 4, 2, 3, 3, 0, 4, 5, 6, 2, 0, 2, 3, 3, 3}));
  EXPECT_EQ(batch.mask, (std::vector<std::int64_t>{1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0}));
  // Unknown characters in a row are one unknown.
  EXPECT_EQ(tokenizer->pieces("a xyz"), (std::vector<Piece>{{4, "▁a"}, {1, "▁xyz"}}));
}

TEST(Tokenizer, RefusesWhatItDoesNotRead) {
  const std::string unigram = R"("model": {"type": "Unigram", "unk_id": 0, "vocab": [["<unk>", 0], ["a", -1]]})";
  struct Case {
    std::string json;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"model": {"type": "BPE", "vocab": {}, "merges": []}})",
       "its tokenizer uses the model \"BPE\", which this build does not read"},
      {"{" + unigram + R"(, "normalizer": {"type": "NFKC"}})",
       "its tokenizer uses the normalizer \"NFKC\", which this build does not read"},
      {"{" + unigram + R"(, "normalizer": {"type": "Sequence", "normalizers": [{"type": "Lowercase"}]}})",
       "its tokenizer uses the normalizer \"Lowercase\", which this build does not read"},
      {"{" + unigram + R"(, "pre_tokenizer": {"type": "ByteLevel"}})",
       "its tokenizer uses the pre-tokenizer \"ByteLevel\", which this build does not read"},
      {"{" + unigram + R"(, "post_processor": {"type": "ByteLevel"}})",
       "its tokenizer uses the post-processor \"ByteLevel\", which this build does not read"},
      {R"({"model": {"type": "Unigram", "unk_id": 0, "vocab": [["<unk>", 0]], "byte_fallback": true}})",
       "its tokenizer uses byte fallback, which this build does not read"},
      {R"({"model": {"type": "Unigram", "unk_id": null, "vocab": [["a", 0]]}})", "its tokenizer has no unknown piece"},
      {"{" + unigram + R"(, "normalizer": {"type": "Precompiled", "precompiled_charsmap": "AQ=="}})",
       "its tokenizer's character map is cut short"},
      {"{" + unigram + R"(, "normalizer": {"type": "Precompiled", "precompiled_charsmap": "/////w=="}})",
       "its tokenizer's character map is damaged"},
      {"[1, 2]", "its tokenizer is not a JSON object"},
  };
  for (const Case& c : cases) {
    auto tokenizer = Tokenizer::from_json(c.json);
    ASSERT_FALSE(tokenizer) << c.json;
    EXPECT_EQ(tokenizer.error(), c.expected);
  }
}

}  // namespace
}  // namespace sb_embed::tokenizer
