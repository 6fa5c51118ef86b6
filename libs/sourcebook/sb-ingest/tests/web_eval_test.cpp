// The reader over the pages of a multilingual extraction evaluation (news, blogs, government and
// company pages, forums, recipes, in German, English, French, Polish, Chinese, Arabic and others),
// each with the segments a correct reading keeps and the boilerplate it leaves out, scored by the
// evaluation's own script. The pages are read from the shared test vectors at run time.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-ingest/tests/corpus_pages.h"
#include "libs/testing/files.h"

namespace sb_ingest::web {
namespace {

// A line of Markdown as plain text: without the marks of headings, quotes, list items, emphasis,
// code and table rows (a row's cells joined by spaces, its rule line left out).
std::string plain_line(std::string_view line) {
  line = orvex_text::trim(line);
  while (line.starts_with('>')) line = orvex_text::trim(line.substr(1));
  if (line.starts_with("```")) return {};
  if (line.starts_with('|') && line.find_first_not_of("|- ") == std::string_view::npos) return {};
  if (line.starts_with("- ") || line.starts_with(": ")) line.remove_prefix(2);
  if (const std::size_t dot = line.find(". "); dot != std::string_view::npos && dot > 0 && dot < 6 &&
                                               line.substr(0, dot).find_first_of(" *|") == std::string_view::npos) {
    line.remove_prefix(dot + 2);
  }
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '*' || c == '`') continue;
    if (c == '|' && (i == 0 || line[i - 1] != '\\')) {
      out += ' ';
      continue;
    }
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '|') continue;
    out += c;
  }
  return std::string(orvex_text::trim(out));
}

// The headings of a section's path, outermost first.
std::vector<std::string> headings_of(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    const std::size_t cut = path.find(" > ");
    out.emplace_back(path.substr(0, cut));
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 3);
  }
  return out;
}

// The blocks of a reading as plain text, each section's heading before its first block: every
// heading the path opens, a heading right over another one too.
std::string plain_text(const Extracted& extracted) {
  std::string text;
  std::vector<std::string> section;
  for (const sb_domain::model::Block& block : extracted.blocks) {
    const orvex_json::Value* at = block.locator.find("section");
    const std::vector<std::string> path = headings_of(at != nullptr && at->is_string() ? at->as_string() : std::string());
    std::size_t same = 0;
    while (same < path.size() && same < section.size() && path[same] == section[same]) ++same;
    for (std::size_t i = same; i < path.size(); ++i) text += path[i] + "\n";
    section = path;
    std::string_view rest = block.text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      text += plain_line(rest.substr(0, end)) + "\n";
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    text += "\n";
  }
  return text;
}

// Every page read, and the segments found and left out at least as well as the reader reached.
TEST(WebEval, RealPagesKeepTheirSegmentsAndLeaveOutTheirFurniture) {
  const std::filesystem::path dir = corpus::dir("web-eval");
  ASSERT_TRUE(std::filesystem::is_regular_file(dir / "segments.json")) << dir;
  const auto segments = orvex_json::read(orvex_testing::read_file(dir / "segments.json"));
  ASSERT_TRUE(segments.has_value() && segments->is_object());
  orvex_json::Object predictions;
  std::string unread;
  for (const auto& [id, entry] : segments->as_object()) {
    const std::string* address = entry.string_at("url");
    const std::string url = address != nullptr ? *address : std::string("https://example.com/");
    const std::optional<Result<Extracted>> read = corpus::read_page(dir, id, url);
    ASSERT_TRUE(read.has_value()) << id;
    if (*read) {
      predictions.push_back(id, orvex_json::Value(plain_text(**read)));
    } else {
      unread += "\n  " + id + " " + url + ": " + read->error().to_string();
      predictions.push_back(id, orvex_json::Value(""));
    }
  }
  const std::optional<std::string> scored = corpus::score(dir, "segments.json", predictions, 15);
  ASSERT_TRUE(scored.has_value()) << "score.py did not run";
  // "pages 503: F1 0.890, precision 0.882, recall 0.898; pages with nothing read: 1"
  double f1 = 0;
  double precision = 0;
  double recall = 0;
  int empty = -1;
  ASSERT_EQ(std::sscanf(scored->c_str(), "pages %*d: F1 %lf, precision %lf, recall %lf; pages with nothing read: %d", &f1,
                        &precision, &recall, &empty),
            4)
      << *scored;
  std::printf("%s", scored->c_str());
  // The floors, recall first: a reader keeps a block rather than drop it. The F1 floor is what the
  // reader reaches keeping every block of the article's run.
  EXPECT_GE(recall, 0.95) << *scored;
  EXPECT_GE(f1, 0.90) << *scored;
  EXPECT_EQ(empty, 0) << unread;
}

}  // namespace
}  // namespace sb_ingest::web
