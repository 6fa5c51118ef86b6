// What the SourceBooks benchmarks share: a temporary book folder, a bare connection to a book's
// file set up as the store sets up its own, and the p99 ratio of two timed arms.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/percentile.h"
#include "libs/platform/sqlite/sqlite.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/text/lower_case.h"
#include "libs/sourcebook/sb-embed/embedder.h"
#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-store/sqlite.h"

namespace orvex_bench::sourcebook {

struct Folder {
  std::filesystem::path path;
  // A new folder in `base`: the temporary folder unless told (TMPDIR).
  explicit Folder(const std::filesystem::path& base = std::filesystem::temp_directory_path())
      : path(base / ("sourcebook-bench-" + sb_domain::random_hex(12))) {
    std::filesystem::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
};

inline orvex_sqlite::Connection bare_connection(const std::filesystem::path& db) {
  auto conn = orvex_sqlite::Connection::open(db.string());
  (void)conn->execute_batch("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;");
  (void)orvex_sqlite::define_text_function(*conn, sb_store::sqlite::kLowerFunction,
                                           [](std::string_view t) { return orvex_text::lower(t); });
  return std::move(*conn);
}

// The ids of the first column of every row of a full-text query, as a bare caller reads them.
inline std::vector<std::string> bare_ids(orvex_sqlite::Connection& conn, std::string_view sql, const std::string& query,
                                         std::int64_t limit) {
  std::vector<std::string> ids;
  auto stmt = conn.prepare_cached(sql);
  (void)(*stmt)->for_each(
      [&](const orvex_sqlite::Statement& row) -> orvex_sqlite::Result<void> {
        ids.push_back(*row.get<std::string>(0));
        return {};
      },
      query, limit);
  return ids;
}

// `report_pair_ms` and "ratio_p99", ours over the bare arm's.
inline void report_pair_p99(benchmark::State& state, std::vector<double>& ours, std::vector<double>& bare) {
  report_pair_ms(state, ours, "bare_", bare);
  const double bare_p99 = percentile(bare, 99);
  state.counters["ratio_p99"] = bare_p99 > 0 ? percentile(ours, 99) / bare_p99 : 0;
}

// A random vector of `dim` numbers of length 1, as embeddings are.
inline std::vector<float> unit_vector(std::mt19937& rng, std::size_t dim = 384) {
  std::normal_distribution<float> normal;
  std::vector<float> v(dim);
  float squares = 0;
  for (float& f : v) {
    f = normal(rng);
    squares += f * f;
  }
  for (float& f : v) f /= std::sqrt(squares);
  return v;
}

// `n` words drawn from a fixed pool of 3,000 made-up words.
inline std::string words(std::mt19937& rng, int n) {
  static const std::vector<std::string> pool = [] {
    std::vector<std::string> w;
    std::mt19937 r(7);
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      for (int j = 0, len = 3 + static_cast<int>(r() % 7); j < len; ++j) word += static_cast<char>('a' + r() % 26);
      w.push_back(word);
    }
    return w;
  }();
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + pool[rng() % pool.size()];
  return out;
}

// `sources` ready sources of `per` passages of 60 made-up words each, with their vectors, stored
// straight into the book; the first passage id of each source.
inline std::vector<std::string> add_ready_passages(sb_store::sqlite::SqliteStorage& store,
                                                   const sb_embed::Embedder& embedder, int sources, int per,
                                                   std::mt19937& rng) {
  std::vector<std::string> first;
  for (int s = 0; s < sources; ++s) {
    auto source = *store.add_source(sb_domain::model::Kind::Web, "Source " + std::to_string(s),
                                    "https://example.org/" + std::to_string(s), {});
    std::vector<sb_domain::model::Chunk> chunks;
    std::vector<std::string> texts;
    for (int i = 0; i < per; ++i) {
      sb_domain::model::Chunk c;
      c.id = source.id + ":" + std::to_string(i);
      c.source_id = source.id;
      c.seq = i;
      c.text = words(rng, 60);
      c.heading = "Part";
      texts.push_back(c.text);
      chunks.push_back(std::move(c));
    }
    first.push_back(chunks.front().id);
    (void)store.replace_chunks(source.id, chunks, *embedder.embed(texts));
    sb_store::SourceUpdate ready;
    ready.status = "ready";
    (void)store.update_source(source.id, ready);
  }
  return first;
}

// `pages` topic pages holding `claims` claims between them, each citing one of `cited`.
inline std::vector<sb_domain::model::Page> add_wiki_pages(sb_store::sqlite::SqliteStorage& store,
                                                          const sb_embed::Embedder& embedder, int pages, int claims,
                                                          const std::vector<std::string>& cited, std::mt19937& rng) {
  std::vector<sb_domain::model::Page> made;
  const int per = claims / pages;
  for (int p = 0; p < pages; ++p) {
    auto page = *store.ensure_page("topic", "Subject " + std::to_string(p) + " " + words(rng, 2), std::nullopt);
    std::vector<sb_domain::model::NewClaim> items;
    std::vector<std::string> texts;
    for (int i = 0; i < per; ++i) {
      const std::string cite = cited.empty() ? std::string() : cited[rng() % cited.size()];
      items.push_back({"fact", words(rng, 14), cite.empty() ? std::vector<std::string>{} : std::vector{cite}, ""});
      texts.push_back(page.title + ": " + items.back().text);
    }
    (void)store.add_claims(page, items, "src_" + std::to_string(p % 40), *embedder.embed(texts));
    made.push_back(std::move(page));
  }
  return made;
}

}  // namespace orvex_bench::sourcebook
