// The reader over real pages: news and blog articles saved as their sites served them, each with
// the text a person marked as the article, scored by the benchmark's own script (4-word shingles,
// each page weighing the same). The pages are read from the shared test vectors at run time.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/sourcebook/sb-domain/chunking.h"
#include "libs/sourcebook/sb-ingest/http_client.h"
#include "libs/sourcebook/sb-ingest/web.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace sb_ingest::web {
namespace {

std::filesystem::path benchmark_dir() { return std::filesystem::path(ORVEX_TESTDATA_DIR) / "web-articles"; }

std::optional<std::string> gunzip(std::string_view packed) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buffer[1 << 16];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

// Each page read as a link is read: its bytes decoded as the fetcher decodes a text/html answer,
// the article extracted and cut into the passages a book stores, their texts joined.
TEST(WebArticles, RealPagesKeepTheTextAPersonMarked) {
  const std::filesystem::path dir = benchmark_dir();
  ASSERT_TRUE(std::filesystem::is_regular_file(dir / "truth.json")) << dir;
  const auto truth = orvex_json::read(orvex_testing::read_file(dir / "truth.json"));
  ASSERT_TRUE(truth.has_value() && truth->is_object());
  orvex_json::Object predictions;
  std::string unread;
  for (const auto& [id, entry] : truth->as_object()) {
    const std::optional<std::string> html = gunzip(orvex_testing::read_file(dir / "pages" / (id + ".html.gz")));
    ASSERT_TRUE(html.has_value()) << id;
    const std::string* address = entry.string_at("url");
    const std::string url = address != nullptr ? *address : std::string("https://example.com/");
    const http_client::Fetched fetched{.url = url, .content_type = "text/html", .body = *html, .status = 200};
    const Result<Extracted> extracted = extract(fetched.text(), url);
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
  const orvex_testing::TempDir temp("web-articles");
  orvex_testing::write_file(temp.path() / "predictions.json", orvex_json::to_string(orvex_json::Value(predictions)));
  const std::optional<std::string> scored = orvex_testing::run_capture(
      std::string(orvex_testing::kSystemPython) + " " + orvex_testing::shell_quoted((dir / "score.py").string()) + " " +
      orvex_testing::shell_quoted((dir / "truth.json").string()) + " " +
      orvex_testing::shell_quoted((temp.path() / "predictions.json").string()) + " --worst 12");
  ASSERT_TRUE(scored.has_value()) << "score.py did not run";
  // "pages 88: F1 0.874, precision 0.889, recall 0.859; recall under 0.5 on 10"
  double f1 = 0;
  int low = -1;
  ASSERT_EQ(std::sscanf(scored->c_str(), "pages %*d: F1 %lf, precision %*f, recall %*f; recall under 0.5 on %d", &f1,
                        &low),
            2)
      << *scored;
  std::printf("%s", scored->c_str());
  EXPECT_GE(f1, 0.96) << *scored;
  EXPECT_EQ(low, 0) << *scored;
}

}  // namespace
}  // namespace sb_ingest::web
