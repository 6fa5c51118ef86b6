#include "libs/sourcebook/sb-chat/context.h"

#include <algorithm>
#include <unordered_map>

#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/cite.h"
#include "libs/sourcebook/sb-domain/text.h"

namespace sb_chat::context {

namespace model = sb_domain::model;

namespace {

constexpr std::size_t kPassagesAlone = 6;   // per passage book when no book has a wiki
constexpr std::size_t kPassagesLeast = 2;   // per passage book beside wiki books
constexpr std::size_t kOpeningHits = 12;
constexpr double kSecondPage = 0.4;         // of the best hit's score, to show the second page too
constexpr std::size_t kPageClaims = 24;
constexpr std::size_t kGroupPages = 5;
constexpr std::size_t kMapPagesAbove = 11;  // no further group once more pages are listed
constexpr std::size_t kMapSentence = 140;

std::string names_of(const std::vector<Shelf>& shelf) {
  std::string out;
  for (std::size_t i = 0; i < shelf.size(); ++i) {
    if (i > 0) out += ", ";
    out += curly(shelf[i].name);
  }
  return out;
}

using PageList = std::shared_ptr<const std::vector<model::Page>>;
using SourceList = std::shared_ptr<const std::vector<model::Source>>;

PageList pages_of(const Shelf& book) {
  if (book.listings) return book.listings->pages();
  auto pages = book.store->pages();
  return std::make_shared<const std::vector<model::Page>>(pages ? std::move(*pages) : std::vector<model::Page>{});
}

SourceList sources_of(const Shelf& book) {
  if (book.listings) return book.listings->sources();
  auto sources = book.store->sources();
  return std::make_shared<const std::vector<model::Source>>(sources ? std::move(*sources) : std::vector<model::Source>{});
}

const model::Page* page_with_id(const std::vector<model::Page>& pages, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  auto found = std::find_if(pages.begin(), pages.end(), [&](const model::Page& p) { return p.id == *id; });
  return found != pages.end() ? &*found : nullptr;
}

}  // namespace

std::string curly(std::string_view text) { return "\u201c" + std::string(text) + "\u201d"; }

std::string kind_name(std::string_view kind) {
  if (kind == "area") return "Area";
  if (kind == "topic") return "Topic";
  if (kind == "source") return "Source";
  if (kind == "method") return "Method";
  if (kind == "answer") return "Saved answer";
  if (kind == "domain") return "Domain";
  return std::string(kind);
}

std::size_t Passages::add(const model::Chunk& chunk, const model::Source& source, std::size_t book) {
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (list_[i].chunk.id == chunk.id) return i + 1;
  }
  list_.push_back({chunk, source, book});
  return list_.size();
}

std::optional<model::Source> Passages::source_of(std::size_t book, const std::string& id) {
  if (auto cached = sources_.find(id); cached != sources_.end()) return cached->second;
  std::optional<model::Source> found;
  if (auto read = shelf_[book].store->source(id); read && *read) found = std::move(**read);
  sources_.emplace(id, found);
  return found;
}

std::optional<std::size_t> Passages::number(std::string_view chunk_id) {
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (list_[i].chunk.id == chunk_id) return i + 1;
  }
  for (std::size_t book = 0; book < shelf_.size(); ++book) {
    auto chunk = shelf_[book].store->chunk(chunk_id);
    if (!chunk || !*chunk) continue;
    auto source = source_of(book, (**chunk).source_id);
    if (!source) return std::nullopt;
    list_.push_back({std::move(**chunk), std::move(*source), book});
    return list_.size();
  }
  return std::nullopt;
}

std::string Passages::markers(std::span<const std::string> cites) {
  std::string out;
  for (const std::string& cite : cites) {
    if (auto n = number(cite)) out += "[" + std::to_string(*n) + "]";
  }
  return out;
}

std::string Passages::render(std::span<const std::size_t> numbers) const {
  std::string out;
  for (const std::size_t n : numbers) {
    if (n == 0 || n > list_.size()) continue;
    const Entry& entry = list_[n - 1];
    if (!out.empty()) out += "\n\n";
    out += "[" + std::to_string(n) + "] " + entry.source.title + " (" + std::string(entry.source.kind.text()) + ", " +
           sb_domain::cite::locator_label(entry.source, entry.chunk);
    if (shelf_.size() >= 2 && entry.book < shelf_.size()) out += ", in " + curly(shelf_[entry.book].name);
    out += ")\n" + entry.chunk.text;
  }
  return out;
}

std::optional<model::Citation> Passages::citation(std::size_t n) const {
  if (n == 0 || n > list_.size()) return std::nullopt;
  const Entry& entry = list_[n - 1];
  if (entry.book >= shelf_.size()) return std::nullopt;
  model::Citation citation = sb_domain::cite::citation(static_cast<std::int64_t>(n), entry.chunk, entry.source);
  citation.book_id = shelf_[entry.book].id;
  citation.book_name = shelf_[entry.book].name;
  return citation;
}

std::string index_line(const model::Page& page, bool first_sentence, std::size_t max) {
  std::string line = "- " + page.title;
  if (page.kind != "topic") line += " (" + orvex_text::lower(kind_name(page.kind)) + ")";
  const std::string summary = first_sentence ? sb_domain::text::first_sentence(page.summary, max) : page.summary;
  if (!summary.empty()) line += " \u2014 " + summary;
  return line;
}

std::string render_page(const Shelf& book, const model::Page& page, Passages& passages, std::size_t max_claims,
                        std::span<const std::string> preferred) {
  auto read = book.store->claims(page.id);
  std::vector<model::Claim> claims = read ? std::move(*read) : std::vector<model::Claim>{};
  std::size_t omitted = 0;
  if (claims.size() > max_claims) {
    std::vector<std::string> keep;
    for (const std::string& id : preferred) {
      if (keep.size() == max_claims) break;
      if (std::find(keep.begin(), keep.end(), id) == keep.end()) keep.push_back(id);
    }
    for (const model::Claim& claim : claims) {
      if (keep.size() >= max_claims) break;
      if (std::find(keep.begin(), keep.end(), claim.id) == keep.end()) keep.push_back(claim.id);
    }
    omitted = claims.size() - keep.size();
    std::erase_if(claims, [&](const model::Claim& c) { return std::find(keep.begin(), keep.end(), c.id) == keep.end(); });
  }
  std::unordered_map<std::string, model::Source> sources;
  for (const auto& source : *sources_of(book)) sources.emplace(source.id, source);

  std::vector<std::string> lines;
  std::string header = "### " + page.title + " (" + orvex_text::lower(kind_name(page.kind)) + " page";
  if (passages.shelf().size() >= 2) header += ", in " + curly(book.name);
  lines.push_back(header + ")");
  if (!page.summary.empty()) lines.push_back(page.summary);
  std::optional<std::string> origin;
  int step = 0;
  for (const model::Claim& claim : claims) {
    if (page.kind != "source" && (!origin || *origin != claim.origin)) {
      origin = claim.origin;
      step = 0;
      auto source = sources.find(claim.origin);
      lines.push_back(source != sources.end()
                          ? "From " + curly(source->second.title) + " (" + std::string(source->second.kind.text()) + "):"
                          : std::string("From a saved answer:"));
    }
    const std::string markers = passages.markers(claim.cites);
    if (claim.kind == "section") {
      lines.push_back("- " + claim.section + ": " + claim.text + " " + markers);
    } else if (claim.kind == "step") {
      lines.push_back(std::to_string(++step) + ". " + claim.text + " " + markers);
    } else if (claim.kind == "note") {
      lines.push_back("- Note: " + claim.text + " " + markers);
    } else {
      lines.push_back("- " + claim.text + " " + markers);
    }
  }
  if (omitted > 0) {
    lines.push_back("(" + std::to_string(omitted) + " more claims on this page: open_page to see them all.)");
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out;
}

void Context::opened(const Shelf& book, const model::Page& page) {
  const bool known = std::any_of(pages_.begin(), pages_.end(), [&](const auto& entry) {
    return entry.first.id == book.id && entry.second.id == page.id;
  });
  if (!known) pages_.emplace_back(book, page);
}

std::optional<std::size_t> Context::shelf_named(std::string_view text) const {
  const std::string wanted = orvex_text::lower(orvex_text::trim(text));
  if (wanted.empty()) return std::nullopt;
  for (std::size_t i = 0; i < shelf_.size(); ++i) {
    if (orvex_text::lower(shelf_[i].name) == wanted || orvex_text::lower(shelf_[i].id) == wanted) return i;
  }
  return std::nullopt;
}

std::vector<BookHit> Context::search_wiki(std::string_view query, std::size_t limit,
                                          const std::optional<std::vector<std::size_t>>& books) const {
  std::vector<BookHit> hits;
  for (std::size_t i = 0; i < shelf_.size(); ++i) {
    if (books && std::find(books->begin(), books->end(), i) == books->end()) continue;
    for (auto& hit : shelf_[i].wiki->search(query, limit, std::nullopt)) hits.emplace_back(i, std::move(hit));
  }
  std::stable_sort(hits.begin(), hits.end(), [](const BookHit& a, const BookHit& b) { return a.second.score > b.second.score; });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

std::string Context::wiki_map(const std::vector<BookHit>& hits, const std::vector<std::pair<std::size_t, std::string>>& shown,
                              const std::vector<std::size_t>& wiki_books) const {
  std::map<std::size_t, PageList> pages;
  for (const std::size_t book : wiki_books) pages[book] = pages_of(shelf_[book]);
  return wiki_map(hits, shown, wiki_books, std::move(pages));
}

std::string Context::wiki_map(const std::vector<BookHit>& hits, const std::vector<std::pair<std::size_t, std::string>>& shown,
                              const std::vector<std::size_t>& wiki_books,
                              std::map<std::size_t, PageList> page_lists) const {
  static const std::vector<model::Page> kNone;
  const auto pages = [&](std::size_t book) -> const std::vector<model::Page>& {
    auto found = page_lists.find(book);
    return found != page_lists.end() && found->second ? *found->second : kNone;
  };
  std::vector<std::string> lines = {"WIKI MAP"};
  const bool several = shelf_.size() >= 2;

  bool domains = false;
  for (const std::size_t book : wiki_books) {
    std::string items;
    const auto& book_pages = pages(book);
    for (const model::Page& domain : book_pages) {
      if (domain.kind != "domain") continue;
      const auto areas = std::count_if(book_pages.begin(), book_pages.end(), [&](const model::Page& p) {
        return p.kind == "area" && p.parent == domain.id;
      });
      if (!items.empty()) items += "; ";
      items += domain.title + " (" + std::to_string(areas) + (areas == 1 ? " area)" : " areas)");
    }
    if (items.empty()) continue;
    domains = true;
    lines.push_back((several ? "Domains in " + curly(shelf_[book].name) + ": " : std::string("Domains: ")) + items + ".");
  }
  if (domains) lines.push_back("open_area lists what an area or domain holds.");

  struct Group {
    std::size_t book;
    std::optional<std::string> parent;
    std::vector<const model::Page*> members;
  };
  std::vector<Group> groups;
  for (const auto& [book, hit] : hits) {
    const bool full = std::any_of(shown.begin(), shown.end(),
                                  [&](const auto& s) { return s.first == book && s.second == hit.page.id; });
    if (full) continue;
    std::optional<std::string> parent;
    if (page_with_id(pages(book), hit.page.parent) != nullptr) parent = hit.page.parent;
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& g) { return g.book == book && g.parent == parent; });
    if (group == groups.end()) {
      groups.push_back({book, parent, {}});
      group = groups.end() - 1;
    }
    group->members.push_back(&hit.page);
  }
  std::stable_partition(groups.begin(), groups.end(), [](const Group& g) { return g.parent.has_value(); });

  std::size_t listed = 0;
  for (const Group& group : groups) {
    if (listed > kMapPagesAbove) break;
    const std::string label = several ? " (in " + curly(shelf_[group.book].name) + ")" : std::string();
    const auto& book_pages = pages(group.book);
    if (const model::Page* parent = group.parent ? page_with_id(book_pages, group.parent) : nullptr) {
      std::string line = "\n";
      if (const model::Page* grand = page_with_id(book_pages, parent->parent)) line += grand->title + " > ";
      line += parent->title + label;
      if (!parent->summary.empty()) line += " \u2014 " + sb_domain::text::first_sentence(parent->summary, kMapSentence);
      const auto children = static_cast<std::size_t>(std::count_if(
          book_pages.begin(), book_pages.end(), [&](const model::Page& p) { return p.parent == parent->id; }));
      if (group.members.size() < children) line += " (" + std::to_string(children) + " pages)";
      lines.push_back(std::move(line));
    } else {
      lines.push_back("\nOther related pages" + label);
    }
    for (std::size_t i = 0; i < group.members.size() && i < kGroupPages; ++i) {
      lines.push_back(index_line(*group.members[i], true, kMapSentence));
      ++listed;
    }
  }
  if (lines.size() == 1) lines.push_back("(no other related pages)");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out;
}

std::string Context::opening(std::string_view question) {
  std::vector<SourceList> sources(shelf_.size());  // read once, for the test and the notice
  std::vector<bool> has_sources(shelf_.size());
  for (std::size_t i = 0; i < shelf_.size(); ++i) {
    sources[i] = sources_of(shelf_[i]);
    has_sources[i] = !sources[i]->empty();
  }
  if (std::none_of(has_sources.begin(), has_sources.end(), [](bool b) { return b; })) {
    return "\n\nThe sourcebooks switched on (" + names_of(shelf_) +
           ") have no sources yet. Say so, and that sources are added on the Sources page.";
  }
  std::vector<std::string> parts;
  if (shelf_.size() >= 2) {
    parts.push_back("\n\nSOURCEBOOKS IN THIS CONVERSATION: " + names_of(shelf_) +
                    ". Pages and passages say which one they are in.");
  }
  std::vector<std::size_t> wiki_books;
  std::vector<std::size_t> passage_books;
  std::map<std::size_t, PageList> wiki_pages;  // read once, for the test and the map
  for (std::size_t i = 0; i < shelf_.size(); ++i) {
    PageList pages = pages_of(shelf_[i]);
    const bool wiki = std::any_of(pages->begin(), pages->end(), [](const model::Page& p) { return p.claims >= 1; });
    if (wiki) {
      wiki_books.push_back(i);
      wiki_pages.emplace(i, std::move(pages));
    } else if (has_sources[i]) {
      passage_books.push_back(i);
    }
  }
  if (!passage_books.empty()) {
    const std::size_t limit =
        wiki_books.empty() ? kPassagesAlone : std::max(kPassagesLeast, kPassagesAlone / passage_books.size());
    bool building = false;
    std::vector<std::size_t> numbers;
    for (const std::size_t book : passage_books) {
      for (const auto& source : *sources[book]) {
        building |= source.wiki_status == model::kWikiBuilding || source.wiki_status == model::kQueued;
      }
      for (const auto& hit : shelf_[book].wiki->searcher().passages(question, limit, {})) {
        numbers.push_back(passages_.add(hit.chunk, hit.source, book));
      }
    }
    if (building) parts.push_back("\n\n(Part of the wiki is still being built; use these passages for it.)");
    if (!numbers.empty()) {
      parts.push_back("\n\nPASSAGES\n\n" + passages_.render(numbers));
    } else if (wiki_books.empty()) {
      parts.push_back("\n\nNo passages matched the question directly; search_sources before answering.");
    }
  }
  if (!wiki_books.empty()) {
    const auto hits = search_wiki(question, kOpeningHits, wiki_books);
    std::vector<std::pair<std::size_t, std::string>> shown;
    std::vector<const BookHit*> full;
    if (!hits.empty()) full.push_back(&hits[0]);
    if (hits.size() >= 2 && hits[1].second.score >= kSecondPage * hits[0].second.score) full.push_back(&hits[1]);
    for (const BookHit* hit : full) shown.emplace_back(hit->first, hit->second.page.id);
    parts.push_back("\n\n" + wiki_map(hits, shown, wiki_books, std::move(wiki_pages)));
    if (!full.empty()) {
      parts.push_back("\nPAGES MOST RELATED TO THE QUESTION");
      for (const BookHit* hit : full) {
        const Shelf& book = shelf_[hit->first];
        opened(book, hit->second.page);
        parts.push_back(render_page(book, hit->second.page, passages_, kPageClaims, hit->second.claims));
      }
    }
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "\n";
    out += parts[i];
  }
  return out;
}

}  // namespace sb_chat::context
