// The reader over real pages: news and blog articles saved as their sites served them, each with
// the text a person marked as the article, scored by the benchmark's own script (4-word shingles,
// each page weighing the same). The pages are read from the shared test vectors at run time.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/sourcebook/sb-domain/chunking.h"
#include "libs/sourcebook/sb-ingest/tests/corpus_pages.h"
#include "libs/testing/files.h"

namespace sb_ingest::web {
namespace {

// Each page read as a link is read: its bytes decoded as the fetcher decodes a text/html answer,
// the article extracted and cut into the passages a book stores, their texts joined.
TEST(WebArticles, RealPagesKeepTheTextAPersonMarked) {
  const std::filesystem::path dir = corpus::dir("web-articles");
  ASSERT_TRUE(std::filesystem::is_regular_file(dir / "truth.json")) << dir;
  const auto truth = orvex_json::read(orvex_testing::read_file(dir / "truth.json"));
  ASSERT_TRUE(truth.has_value() && truth->is_object());
  orvex_json::Object predictions;
  std::string unread;
  for (const auto& [id, entry] : truth->as_object()) {
    const std::string* address = entry.string_at("url");
    const std::string url = address != nullptr ? *address : std::string("https://example.com/");
    const std::optional<Result<Extracted>> read = corpus::read_page(dir, id, url);
    ASSERT_TRUE(read.has_value()) << id;
    const Result<Extracted>& extracted = *read;
    std::string text;
    if (extracted) {
      for (const sb_domain::model::Chunk& chunk :
           sb_domain::chunking::chunk_blocks(id, sb_domain::model::Kind::Web, extracted->blocks)) {
        text += chunk.text + "\n\n";
      }
    } else {
      unread += "\n  " + id + " " + url + ": " + extracted.error().to_string();
    }
    predictions.push_back(id, orvex_json::Value(text));
  }
  EXPECT_EQ(unread, "") << "pages not read";
  const std::optional<std::string> scored = corpus::score(dir, "truth.json", predictions, 12);
  ASSERT_TRUE(scored.has_value()) << "score.py did not run";
  // "pages 88: F1 0.874, precision 0.889, recall 0.859; recall under 0.5 on 10"
  double f1 = 0;
  double recall = 0;
  int low = -1;
  ASSERT_EQ(std::sscanf(scored->c_str(), "pages %*d: F1 %lf, precision %*f, recall %lf; recall under 0.5 on %d", &f1,
                        &recall, &low),
            3)
      << *scored;
  std::printf("%s", scored->c_str());
  // The floors, recall first.
  EXPECT_GE(recall, 0.97) << *scored;
  EXPECT_GE(f1, 0.95) << *scored;
  EXPECT_EQ(low, 0) << *scored;
}

}  // namespace
}  // namespace sb_ingest::web
