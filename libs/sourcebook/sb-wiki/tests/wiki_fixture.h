// A real book database in a temporary folder with the hash embedder, and the helpers the wiki's
// tests share to fill it through the store.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libs/sourcebook/sb-embed/embedder.h"
#include "libs/sourcebook/sb-store/sqlite.h"
#include "libs/testing/fake_sb_llm.h"
#include "libs/testing/faulty_book_store.h"
#include "libs/testing/files.h"
#include "libs/testing/sqlite_cli.h"

namespace sb_wiki::testing {

namespace model = sb_domain::model;

inline constexpr std::string_view kEmptyExtract = R"({"sections":[],"facts":[],"methods":[],"placements":[]})";

// Standing answers to every call a build makes, for the calls a test does not script.
inline void answer_wiki_calls(orvex_testing::FakeSbLlm& llm, std::string source_summary) {
  llm.standing("wiki.extract", std::string(kEmptyExtract));
  llm.standing("wiki.source_summary", std::move(source_summary));
  llm.standing("wiki.place", R"({"placements":[]})");
  llm.standing("wiki.summaries", R"({"pages":[]})");
}

class WikiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sb_store::sqlite::SqliteStorage::open(db_);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    store_ = *opened;
    faulty_ = std::make_shared<orvex_testing::FaultyBookStore>(store_);
    auto made = sb_embed::make_embedder("hash", dir_.path() / "models");
    ASSERT_TRUE(made.has_value());
    embedder_ = *made;
  }

  std::string shell(std::string_view input) { return orvex_testing::sqlite3_run(db_, input); }

  std::vector<sb_embed::Vector> vectors(const std::vector<std::string>& texts) {
    auto v = embedder_->embed(texts);
    EXPECT_TRUE(v.has_value());
    return v.value_or(std::vector<sb_embed::Vector>{});
  }

  // A source with one chunk per text (each with its vector), reading status "ready".
  model::Source ready_source(std::string title, const std::vector<std::string>& texts, std::string status = "ready") {
    std::vector<std::pair<std::string, std::string>> parts;
    for (const std::string& text : texts) parts.emplace_back("Part", text);
    return web_source(std::move(title), parts, std::move(status));
  }

  // A web source with one chunk per (heading path, text), each with its vector.
  model::Source web_source(std::string title, const std::vector<std::pair<std::string, std::string>>& parts,
                           std::string status = "ready", const orvex_json::Object& meta = {}) {
    auto added = store_->add_source(model::Kind::Web, title, "https://example.org/" + title, meta);
    EXPECT_TRUE(added.has_value());
    const model::Source source = added.value_or(model::Source{});
    std::vector<model::Chunk> chunks;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      model::Chunk c;
      c.id = source.id + ":" + std::to_string(i);
      c.source_id = source.id;
      c.seq = static_cast<std::int64_t>(i);
      c.text = parts[i].second;
      c.heading = parts[i].first;
      c.locator.push_back("section", orvex_json::Value(parts[i].first));
      chunks.push_back(std::move(c));
      texts.push_back(parts[i].second);
    }
    EXPECT_TRUE(store_->replace_chunks(source.id, chunks, vectors(texts)).has_value());
    sb_store::SourceUpdate update;
    update.status = std::move(status);
    EXPECT_TRUE(store_->update_source(source.id, update).has_value());
    auto read = store_->source(source.id);
    return read && *read ? **read : source;
  }

  model::Page page(std::string kind, std::string title) {
    auto made = store_->ensure_page(kind, title, std::nullopt);
    EXPECT_TRUE(made.has_value()) << made.error().to_string();
    return made.value_or(model::Page{});
  }

  // Claims with their vectors, drawn from `origin`; each element of `cites` goes with one text.
  std::vector<model::Claim> claims(const model::Page& page, const std::vector<std::string>& texts,
                                   std::string origin, const std::vector<std::vector<std::string>>& cites = {}) {
    std::vector<model::NewClaim> items;
    std::vector<std::string> embedded;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      items.push_back({"fact", texts[i], i < cites.size() ? cites[i] : std::vector<std::string>{}, ""});
      embedded.push_back(page.title + ": " + texts[i]);
    }
    auto added = store_->add_claims(page, items, origin, vectors(embedded));
    EXPECT_TRUE(added.has_value()) << added.error().to_string();
    return added.value_or(std::vector<model::Claim>{});
  }

  orvex_testing::TempDir dir_;
  std::filesystem::path db_ = dir_.path() / "books" / "b1" / "sourcebook.db";
  std::shared_ptr<sb_store::sqlite::SqliteStorage> store_;
  std::shared_ptr<orvex_testing::FaultyBookStore> faulty_;
  std::shared_ptr<sb_embed::Embedder> embedder_;
};

}  // namespace sb_wiki::testing
