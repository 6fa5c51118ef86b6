// Readability.js as the reader's differential: over every page of the shared corpora (the
// multilingual evaluation, the article benchmark, the page checks), each text block Readability.js
// keeps and the reader leaves out must have been left out by one of the reader's rules (what shows
// nothing, a landmark of the page, links or controls at the region's edge) or stand outside the
// region the reader chose. A block of the region's text that no rule left out is lost text: a
// failing row. Readability.js runs over jsdom in tools/readability-peer, a few processes each
// reading a batch of pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/lower_case.h"
#include "libs/sourcebook/sb-ingest/article.h"
#include "libs/sourcebook/sb-ingest/http_client.h"
#include "libs/sourcebook/sb-ingest/tests/corpus_pages.h"
#include "libs/sourcebook/sb-ingest/web.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace sb_ingest::web {
namespace {

// The text lower-cased, with the spaces Unicode has beside ASCII's (no-break, thin, ideographic)
// made plain spaces and soft hyphens and zero-width marks left out, as the reader writes them.
std::string plain_spaces(std::string_view text) {
  std::string lowered = orvex_text::lower(text);
  std::string out;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    const auto u = static_cast<unsigned char>(lowered[i]);
    const auto next = [&](std::size_t k) { return i + k < lowered.size() ? static_cast<unsigned char>(lowered[i + k]) : 0; };
    if (u == 0xC2 && next(1) == 0xAD) {
      i += 1;  // a soft hyphen: no text
    } else if (u == 0xC2 && next(1) == 0xA0) {
      out += ' ';
      i += 1;
    } else if (u == 0xE2 && next(1) == 0x80 && next(2) >= 0x8B && next(2) <= 0x8F) {
      i += 2;  // zero-width marks: no text
    } else if (u == 0xE2 && next(1) == 0x80 && (next(2) <= 0x8A || next(2) == 0xAF)) {
      out += ' ';
      i += 2;
    } else if (u == 0xE3 && next(1) == 0x80 && next(2) == 0x80) {
      out += ' ';
      i += 2;
    } else {
      out += lowered[i];
    }
  }
  return out;
}

// A text as compared: lower-cased, without white space and ASCII punctuation (marks of Markdown,
// escapes, the bars of table rows); letters and digits of every script stay.
std::string bare(std::string_view text) {
  std::string out;
  for (const char c : plain_spaces(text)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// The text's words (ASCII letters and digits, and runs of other scripts), lower-cased.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : plain_spaces(text)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word += c;
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// A text's runs of three words, for a comparison that a footnote's mark or a list's number cannot
// upset.
std::unordered_set<std::string> shingles(const std::vector<std::string>& words) {
  std::unordered_set<std::string> out;
  for (std::size_t i = 0; i + 3 <= words.size(); ++i) out.insert(words[i] + ' ' + words[i + 1] + ' ' + words[i + 2]);
  return out;
}

// A text, ready to be asked whether it holds a block.
struct Held {
  explicit Held(std::string_view text) : flat(bare(text)), runs(shingles(words_of(text))) {}
  // The block's text stands in it, or four in five of the block's runs of three words do.
  bool holds(const std::string& block_flat, const std::vector<std::string>& block_words) const {
    if (flat.find(block_flat) != std::string::npos) return true;
    const std::unordered_set<std::string> own = shingles(block_words);
    if (own.empty()) return false;
    std::size_t found = 0;
    for (const std::string& run : own) found += runs.contains(run) ? 1 : 0;
    return found * 5 >= own.size() * 4;
  }
  std::string flat;
  std::unordered_set<std::string> runs;
};

struct Page {
  std::string corpus;
  std::string id;
  std::string url;
  std::string html;  // decoded as the fetcher decodes it
};

// The pages of the three corpora, each decoded as a link's answer is.
std::vector<Page> corpus_pages() {
  std::vector<Page> pages;
  for (const auto& [name, table] : {std::pair<std::string, std::string>{"web-eval", "segments.json"},
                                    {"web-articles", "truth.json"}}) {
    const std::filesystem::path dir = corpus::dir(name);
    const auto entries = orvex_json::read(orvex_testing::read_file(dir / table));
    if (!entries || !entries->is_object()) continue;
    for (const auto& [id, entry] : entries->as_object()) {
      const std::string* address = entry.string_at("url");
      const std::string url = address != nullptr ? *address : std::string("https://example.com/");
      const std::optional<std::string> html = corpus::gunzip(orvex_testing::read_file(dir / "pages" / (id + ".html.gz")));
      if (!html) continue;
      const http_client::Fetched fetched{.url = url, .content_type = "text/html", .body = *html, .status = 200};
      pages.push_back({name, id, url, fetched.text()});
    }
  }
  const std::filesystem::path checks_dir = corpus::dir("page-checks");
  const auto checks = orvex_json::read(orvex_testing::read_file(checks_dir / "checks.json"));
  if (checks && checks->is_object()) {
    for (const auto& [id, check] : checks->as_object()) {
      if (!id.ends_with(".html")) continue;
      const std::string* charset = check.string_at("charset");
      const std::string url = "http://127.0.0.1/" + id;
      const http_client::Fetched fetched{.url = url,
                                         .content_type = charset != nullptr ? "text/html; charset=" + *charset : "text/html",
                                         .body = orvex_testing::read_file(checks_dir / id),
                                         .status = 200};
      pages.push_back({"page-checks", id, url, fetched.text()});
    }
  }
  return pages;
}

// How many node processes share the pages.
constexpr std::size_t kPeers = 4;

// Pages whose rows are still open, printed and not failed on: none now. The list only shrinks.
const std::set<std::string> kOpenPages = {};

TEST(ReadabilityDiff, EveryBlockReadabilityKeepsIsKeptOrLeftOutByARule) {
  const std::filesystem::path peer = std::filesystem::path(ORVEX_READABILITY_PEER) / "blocks.mjs";
  ASSERT_TRUE(std::filesystem::is_directory(std::filesystem::path(ORVEX_READABILITY_PEER) / "node_modules" / "jsdom"))
      << "tools/readability-peer is not installed (scripts/install-deps)";
  const std::vector<Page> pages = corpus_pages();
  ASSERT_GT(pages.size(), 600u);

  const orvex_testing::TempDir temp("readability-diff");
  std::vector<orvex_json::Array> batches(kPeers);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::filesystem::path file = temp.path() / (std::to_string(i) + ".html");
    orvex_testing::write_file(file, pages[i].html);
    batches[i % kPeers].push_back(orvex_json::Value(orvex_json::Object{
        {"id", orvex_json::Value(std::to_string(i))}, {"file", file.string()}, {"url", pages[i].url}}));
  }
  std::string command = "cd " + orvex_testing::shell_quoted(temp.path().string()) + " && (";
  for (std::size_t b = 0; b < kPeers; ++b) {
    const std::string list = (temp.path() / ("batch" + std::to_string(b) + ".json")).string();
    orvex_testing::write_file(list, orvex_json::to_string(orvex_json::Value(batches[b])));
    command += "node " + orvex_testing::shell_quoted(peer.string()) + " " + orvex_testing::shell_quoted(list) + " > out" +
               std::to_string(b) + " & ";
  }
  command += "wait) && cat out*";
  const std::optional<std::string> printed = orvex_testing::run_capture(command);
  ASSERT_TRUE(printed.has_value()) << "the Readability.js peer did not run";
  std::map<std::size_t, std::vector<std::string>> kept_by_peer;
  for (std::size_t at = 0; at < printed->size();) {
    std::size_t end = printed->find('\n', at);
    if (end == std::string::npos) end = printed->size();
    const auto line = orvex_json::read(std::string_view(*printed).substr(at, end - at));
    at = end + 1;
    if (!line || !line->is_object()) continue;
    const std::string* id = line->string_at("id");
    const orvex_json::Value* blocks = line->as_object().find("blocks");
    if (id == nullptr || blocks == nullptr || !blocks->is_array()) continue;
    std::vector<std::string>& into = kept_by_peer[std::stoul(*id)];
    for (const orvex_json::Value& block : blocks->as_array()) {
      if (block.is_string()) into.push_back(block.as_string());
    }
  }
  ASSERT_GT(kept_by_peer.size(), pages.size() / 2) << "the peer read too few pages";

  std::map<std::string, std::size_t> by_rule;
  std::size_t blocks = 0;
  std::size_t missing = 0;
  std::size_t outside = 0;
  std::string failing;
  std::string open;
  std::set<std::string> still_open;  // the listed pages that still lose a block
  std::size_t failing_rows = 0;
  for (const auto& [index, peer_blocks] : kept_by_peer) {
    const Page& page = pages[index];
    Trace trace;
    const Result<Extracted> ours = extract(page.html, page.url, &trace);
    // Ours: the blocks' text in order, and apart from it the headings they stand under, so that a
    // heading between two blocks does not part what the peer reads as one.
    std::string text;
    std::string headings;
    if (ours) {
      std::set<std::string> seen;
      for (const sb_domain::model::Block& block : ours->blocks) {
        text += block.text + "\n";
        if (seen.insert(block.heading).second) headings += block.heading + "\n";
      }
    }
    const Held kept(text);
    const Held kept_headings(headings);
    // Ours without the readings a ruby writes in parentheses after its word, which the peer's
    // blocks leave out.
    std::optional<Held> kept_unread;
    const auto unread = [&]() -> const Held& {
      if (!kept_unread) {
        std::string plain;
        int depth = 0;
        for (const char c : text) {
          depth += c == '(' ? 1 : 0;
          if (depth == 0) plain += c;
          depth -= c == ')' && depth > 0 ? 1 : 0;
        }
        kept_unread.emplace(plain);
      }
      return *kept_unread;
    };
    const Held region(trace.region);
    std::vector<std::optional<Held>> left_out(trace.left_out.size());
    for (const std::string& block : peer_blocks) {
      const std::string flat = bare(block);
      if (flat.size() < 2) continue;
      ++blocks;
      const std::vector<std::string> words = words_of(block);
      if (kept.holds(flat, words) || kept_headings.holds(flat, words) || unread().holds(flat, words)) continue;
      ++missing;
      std::string rule;
      for (std::size_t i = 0; i < trace.left_out.size() && rule.empty(); ++i) {
        if (!left_out[i]) left_out[i].emplace(trace.left_out[i].text);
        if (left_out[i]->holds(flat, words)) rule = trace.left_out[i].rule;
      }
      // A block part of which a rule left out (a caption's hidden label, a note's way back): what
      // stays of it is ours.
      if (rule.empty()) {
        std::string rest = flat;
        for (std::size_t i = 0; i < trace.left_out.size(); ++i) {
          const std::string& part = left_out[i]->flat;
          // A note's number or a letter left out ("1", "a") is no part to take out of a word or
          // a number ("1991").
          const bool short_word = part.size() < 3 && std::ranges::all_of(part, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
          });
          for (std::size_t at = part.empty() || short_word ? std::string::npos : rest.find(part); at != std::string::npos;
               at = rest.find(part)) {
            rest.erase(at, part.size());
          }
        }
        if (rest.size() < flat.size() && (rest.empty() || kept.flat.find(rest) != std::string::npos)) continue;
      }
      if (!rule.empty()) {
        ++by_rule[rule];
        continue;
      }
      if (!trace.linked_data && region.holds(flat, words)) {
        const std::string row = "\n  " + page.corpus + "/" + page.id + ": " + block.substr(0, 160);
        if (kOpenPages.contains(page.corpus + "/" + page.id)) {
          open += row;
          still_open.insert(page.corpus + "/" + page.id);
        } else {
          ++failing_rows;
          failing += row;
        }
        continue;
      }
      ++outside;
    }
  }
  std::printf("Readability.js: %zu pages, %zu blocks, %zu not in ours: %zu outside the region", kept_by_peer.size(),
              blocks, missing, outside);
  for (const auto& [rule, count] : by_rule) std::printf(", %zu %s", count, rule.c_str());
  std::printf(", %zu lost inside the region%s%s\n", failing_rows, open.empty() ? "" : "; still open:", open.c_str());
  EXPECT_EQ(failing_rows, 0u) << "blocks of the region's text left out by no rule:" << failing;
  // The list only shrinks: a page read right now is taken off it, so a later loss on it fails.
  for (const std::string& page : kOpenPages) EXPECT_TRUE(still_open.contains(page)) << page << " loses nothing now: take it off the open list";
}

}  // namespace
}  // namespace sb_ingest::web
