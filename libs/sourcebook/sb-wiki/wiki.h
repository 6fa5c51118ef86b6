// A book's wiki: its builder, its searcher, and the lookups the book operations and the chat use.
// Every operation is synchronous and may be called from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/sourcebook/sb-wiki/build.h"
#include "libs/sourcebook/sb-wiki/search.h"

namespace sb_wiki {

class Wiki {
 public:
  static std::shared_ptr<Wiki> create(std::shared_ptr<sb_store::Store> store,
                                      std::shared_ptr<const sb_embed::Embedder> embedder,
                                      std::shared_ptr<sb_llm::LlmProvider> llm, std::size_t jobs,
                                      std::shared_ptr<const orvex_clock::Clock> clock = nullptr);

  // Queues a build of the source (the builder's `schedule`).
  void build(std::string source_id);
  // Takes out everything the source contributed to the wiki, after aborting its build, then asks
  // for a refresh. For plain threads (the blocking pool): it waits for the wiki's write lock.
  sb_store::Result<void> remove_source(std::string_view source_id);

  // Every page of the book.
  sb_store::Result<std::vector<sb_domain::model::Page>> index() const;
  std::vector<search::PageHit> search(std::string_view query, std::size_t limit,
                                      const std::optional<std::vector<std::string>>& kinds) const;
  // The page a name gives: as a page id first, else by title among linkable pages.
  std::optional<sb_domain::model::Page> resolve(std::string_view name) const;
  // The area (or else the domain) a "Domain > Area" path names; '/' and '›' split as '>' does.
  std::optional<sb_domain::model::Page> find_area(std::string_view path) const;

  const std::shared_ptr<build::Builder>& builder() const noexcept { return builder_; }
  const search::Searcher& searcher() const noexcept { return searcher_; }
  const std::shared_ptr<sb_store::Store>& store() const noexcept { return store_; }

 private:
  Wiki(std::shared_ptr<sb_store::Store> store, std::shared_ptr<const sb_embed::Embedder> embedder,
       std::shared_ptr<sb_llm::LlmProvider> llm, std::shared_ptr<build::Builder> builder)
      : store_(store), embedder_(embedder), llm_(std::move(llm)), searcher_(store, embedder),
        builder_(std::move(builder)) {}

  std::shared_ptr<sb_store::Store> store_;
  std::shared_ptr<const sb_embed::Embedder> embedder_;
  std::shared_ptr<sb_llm::LlmProvider> llm_;
  search::Searcher searcher_;
  std::shared_ptr<build::Builder> builder_;
};

}  // namespace sb_wiki
