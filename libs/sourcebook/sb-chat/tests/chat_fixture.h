// Books in temporary folders for the chat's tests: real stores, each with its wiki over the hash
// embedder, and helpers to fill them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libs/sourcebook/sb-chat/context.h"
#include "libs/sourcebook/sb-embed/embedder.h"
#include "libs/sourcebook/sb-store/sqlite.h"
#include "libs/testing/fake_sb_llm.h"
#include "libs/testing/files.h"

namespace sb_chat::testing {

namespace model = sb_domain::model;
using context::Shelf;

// Books in temporary folders, each a real store with its wiki over the hash embedder and, as a
// library's book has, its kept lists.
class ContextTest : public ::testing::Test {
 protected:
  Shelf book(const std::string& id, const std::string& name) {
    auto store = *sb_store::sqlite::SqliteStorage::open(dir_.path() / id / "sourcebook.db");
    auto wiki = sb_wiki::Wiki::create(store, embedder_, std::make_shared<orvex_testing::FakeSbLlm>(), 1);
    return Shelf{id, name, store, wiki, std::make_shared<listings::Listings>(store)};
  }
  // A ready web source with one chunk per text; with `vectors`, each chunk has its vector.
  model::Source source(const Shelf& shelf, const std::string& title, const std::vector<std::string>& texts,
                       bool vectors = true) {
    auto added = *shelf.store->add_source(model::Kind::Web, title, "https://example.org/" + title, {});
    std::vector<model::Chunk> chunks;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      model::Chunk c;
      c.id = added.id + ":" + std::to_string(i);
      c.source_id = added.id;
      c.seq = static_cast<std::int64_t>(i);
      c.text = texts[i];
      c.locator.push_back("section", orvex_json::Value("Part"));
      chunks.push_back(std::move(c));
    }
    std::vector<sb_embed::Vector> made;
    if (vectors) made = *embedder_->embed(texts);
    EXPECT_TRUE(shelf.store->replace_chunks(added.id, chunks, made).has_value());
    sb_store::SourceUpdate ready;
    ready.status = "ready";
    ready.wiki_status = "ready";
    EXPECT_TRUE(shelf.store->update_source(added.id, ready).has_value());
    return **shelf.store->source(added.id);
  }
  model::Page page(const Shelf& shelf, const std::string& kind, const std::string& title) {
    return *shelf.store->ensure_page(kind, title, std::nullopt);
  }
  void claim(const Shelf& shelf, const model::Page& p, const std::string& kind, const std::string& text,
             std::vector<std::string> cites, const std::string& origin, const std::string& section = "") {
    const std::vector<model::NewClaim> items = {{kind, text, std::move(cites), section}};
    const std::vector<std::string> embedded = {p.title + ": " + text};
    ASSERT_TRUE(shelf.store->add_claims(p, items, origin, *embedder_->embed(embedded)).has_value());
  }

  orvex_testing::TempDir dir_;
  std::shared_ptr<sb_embed::Embedder> embedder_ = *sb_embed::make_embedder("hash", dir_.path() / "models");
};

}  // namespace sb_chat::testing
