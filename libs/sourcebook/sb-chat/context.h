// What one book-chat question works with: the books switched on for it (the shelf), the passages
// numbered for it (numbers never change once given), the pages opened so far, and the texts the
// model reads: passage blocks, pages, index lines, the wiki map and the opening block. Every
// store failure counts as an empty answer; nothing here returns an error. A `Context` is used by
// one thread at a time; its holder locks it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/sourcebook/sb-chat/listings.h"
#include "libs/sourcebook/sb-domain/model.h"
#include "libs/sourcebook/sb-store/store.h"
#include "libs/sourcebook/sb-wiki/wiki.h"

namespace sb_chat::context {

// One book of the chat.
struct Shelf {
  std::string id;
  std::string name;
  std::shared_ptr<sb_store::Store> store;
  std::shared_ptr<sb_wiki::Wiki> wiki;
  // The book's lists kept while its database is unchanged; without them each read asks the store.
  std::shared_ptr<listings::Listings> listings = nullptr;
};

// The text in curly quotation marks, as the chat's texts quote titles, names and queries.
std::string curly(std::string_view text);

// "Area", "Topic", "Source", "Method", "Saved answer", "Domain"; any other kind as it is.
std::string kind_name(std::string_view kind);

class Passages {
 public:
  struct Entry {
    sb_domain::model::Chunk chunk;
    sb_domain::model::Source source;
    std::size_t book = 0;
  };

  explicit Passages(std::vector<Shelf> shelf) : shelf_(std::move(shelf)) {}

  // The number of the chunk: the one it has, or the next one.
  std::size_t add(const sb_domain::model::Chunk& chunk, const sb_domain::model::Source& source, std::size_t book);
  // The number of a chunk id, numbering it when new; none when no book has the chunk or its source.
  std::optional<std::size_t> number(std::string_view chunk_id);
  // "[n]" for each cited chunk that can be numbered, numbering it when new, with nothing between.
  std::string markers(std::span<const std::string> cites);
  // "[n] title (kind, place[, in “book”])\ntext" of each valid number, joined by a blank line.
  std::string render(std::span<const std::size_t> numbers) const;
  // The citation of passage n, naming its book; none for 0 or above the count.
  std::optional<sb_domain::model::Citation> citation(std::size_t n) const;

  std::size_t size() const noexcept { return list_.size(); }
  const std::vector<Entry>& list() const noexcept { return list_; }
  const std::vector<Shelf>& shelf() const noexcept { return shelf_; }

 private:
  std::optional<sb_domain::model::Source> source_of(std::size_t book, const std::string& id);

  std::vector<Shelf> shelf_;
  std::vector<Entry> list_;
  std::map<std::string, std::optional<sb_domain::model::Source>, std::less<>> sources_;
};

// "- title (kind) — summary", the summary cut to its first sentence of `max` characters when asked.
std::string index_line(const sb_domain::model::Page& page, bool first_sentence, std::size_t max);
// The page for the model: its header, summary and claims (at most `max_claims`, the preferred
// ones kept first), each with the numbers of the passages it cites.
std::string render_page(const Shelf& book, const sb_domain::model::Page& page, Passages& passages,
                        std::size_t max_claims, std::span<const std::string> preferred);

// A page hit of one book of the shelf.
using BookHit = std::pair<std::size_t, sb_wiki::search::PageHit>;

class Context {
 public:
  explicit Context(std::vector<Shelf> shelf) : shelf_(shelf), passages_(std::move(shelf)) {}

  // Notes a page as opened, once per book and page.
  void opened(const Shelf& book, const sb_domain::model::Page& page);
  // The book whose name, else id, is the text (letter case and surrounding blanks aside).
  std::optional<std::size_t> shelf_named(std::string_view text) const;
  // The best page hits of the books (all, or those listed), best first, at most `limit`.
  std::vector<BookHit> search_wiki(std::string_view query, std::size_t limit,
                                   const std::optional<std::vector<std::size_t>>& books) const;
  // The opening block of a question: the books, numbered passages, the wiki map and the most
  // related pages in full.
  std::string opening(std::string_view question);
  // "WIKI MAP": the domains of the wiki books and the hits grouped under their areas.
  std::string wiki_map(const std::vector<BookHit>& hits, const std::vector<std::pair<std::size_t, std::string>>& shown,
                       const std::vector<std::size_t>& wiki_books) const;

  const std::vector<Shelf>& shelf() const noexcept { return shelf_; }
  Passages& passages() noexcept { return passages_; }
  const Passages& passages() const noexcept { return passages_; }
  const std::vector<std::pair<Shelf, sb_domain::model::Page>>& pages() const noexcept { return pages_; }

 private:
  // The map over page lists already read, one per wiki book.
  std::string wiki_map(const std::vector<BookHit>& hits, const std::vector<std::pair<std::size_t, std::string>>& shown,
                       const std::vector<std::size_t>& wiki_books,
                       std::map<std::size_t, std::shared_ptr<const std::vector<sb_domain::model::Page>>> pages) const;

  std::vector<Shelf> shelf_;
  Passages passages_;
  std::vector<std::pair<Shelf, sb_domain::model::Page>> pages_;
};

}  // namespace sb_chat::context
