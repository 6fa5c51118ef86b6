// One open book: its manifest values, its store, its reader and its wiki, and what can be done
// with it. Every operation is synchronous; reading sources and building their wiki go on in the
// background. Callers run the operations on the blocking pool.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-chat/context.h"
#include "libs/sourcebook/sb-ingest/ingestor.h"
#include "libs/sourcebook/sb-service/error.h"
#include "libs/sourcebook/sb-store/sqlite.h"
#include "libs/sourcebook/sb-wiki/wiki.h"

namespace sb_service::book {

// An upload is accepted up to this size, inclusive, and must begin "%PDF-".
inline constexpr std::size_t kUploadMax = 209'715'200;

struct Upload {
  std::string name;
  std::string bytes;
};

class Book {
 public:
  Book(std::string id, std::string name, std::string created_at, std::filesystem::path dir,
       std::shared_ptr<sb_store::sqlite::SqliteStorage> store, std::shared_ptr<sb_wiki::Wiki> wiki,
       std::shared_ptr<sb_ingest::Ingestor> ingestor)
      : id_(std::move(id)), name_(std::move(name)), created_at_(std::move(created_at)), dir_(std::move(dir)),
        store_(std::move(store)), wiki_(std::move(wiki)), ingestor_(std::move(ingestor)),
        listings_(std::make_shared<sb_chat::listings::Listings>(store_)) {}
  // Ends the book's readings and wiki builds: each task holds its ingestor or builder, and with it
  // the book's database, for as long as it runs. What they leave unfinished resumes at the next
  // opening.
  ~Book();
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;

  const std::string& id() const noexcept { return id_; }
  std::string name() const;
  const std::string& created_at() const noexcept { return created_at_; }
  const std::filesystem::path& dir() const noexcept { return dir_; }
  const std::shared_ptr<sb_store::sqlite::SqliteStorage>& store() const noexcept { return store_; }
  const std::shared_ptr<sb_wiki::Wiki>& wiki() const noexcept { return wiki_; }
  const std::shared_ptr<sb_ingest::Ingestor>& ingestor() const noexcept { return ingestor_; }

  // {"id", "name", "created_at", "sources", "ready"}.
  orvex_json::Value info() const;
  // Whether a reading or a wiki build of the book is running or waiting: a book at work stays open.
  bool busy() const { return ingestor_->busy() || wiki_->builder()->busy(); }
  // The book as the book chat holds it.
  sb_chat::context::Shelf shelf() const { return {id_, name(), store_, wiki_, listings_}; }

  // {"added": [sources], "rejected": [texts that are no link]}.
  Result<orvex_json::Value> add_urls(const std::vector<std::string>& links);
  // {"added": [sources], "rejected": [{"name", "reason"}]}.
  Result<orvex_json::Value> upload(std::vector<Upload> uploads);
  // The source with its passages under "chunk_list".
  Result<orvex_json::Value> source_detail(std::string_view id) const;
  // Reads the source again from the start.
  Result<orvex_json::Value> retry(std::string_view id);
  // Builds the wiki of a ready source again.
  Result<orvex_json::Value> rebuild(std::string_view id);
  // The wiki first, then the store, then the stored file: {"deleted": id}.
  Result<orvex_json::Value> delete_source(std::string_view id);
  // [{"score", "source", "chunk"}] of the passage search.
  orvex_json::Value search(std::string_view query, std::size_t count) const;
  // [{"page", "score", "claims"}] of the page search, with the first three claims of each hit.
  orvex_json::Value wiki_search(std::string_view query, std::size_t count) const;
  // {"pages", "building", "failed"}: every page, and the ready sources still building or failed.
  Result<orvex_json::Value> wiki_index() const;
  // The page view of a page reference.
  Result<orvex_json::Value> wiki_page(std::string_view reference) const;
  // The book's graph.
  Result<orvex_json::Value> dag() const;

 private:
  Result<sb_domain::model::Source> source(std::string_view id) const;

  std::string id_;
  mutable std::mutex name_mu_;
  std::string name_;
  std::string created_at_;
  std::filesystem::path dir_;
  std::shared_ptr<sb_store::sqlite::SqliteStorage> store_;
  std::shared_ptr<sb_wiki::Wiki> wiki_;
  std::shared_ptr<sb_ingest::Ingestor> ingestor_;
  std::shared_ptr<sb_chat::listings::Listings> listings_;  // the book's lists while its file is unchanged
};

}  // namespace sb_service::book
