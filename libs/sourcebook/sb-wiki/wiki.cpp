#include "libs/sourcebook/sb-wiki/wiki.h"

#include "libs/sourcebook/sb-domain/text.h"

namespace sb_wiki {

namespace {

const std::vector<std::string>& linkable_kinds() {
  static const std::vector<std::string> kinds = {"topic", "method", "source", "answer"};
  return kinds;
}

// The pieces of a path split at '>', '/' and '›', cleaned, empty ones dropped.
std::vector<std::string> path_pieces(std::string_view path) {
  std::vector<std::string> pieces;
  std::string piece;
  auto flush = [&] {
    std::string cleaned = sb_domain::text::clean_title(piece);
    if (!cleaned.empty()) pieces.push_back(std::move(cleaned));
    piece.clear();
  };
  constexpr std::string_view kAngle = "\u203a";
  for (std::size_t at = 0; at < path.size();) {
    if (path[at] == '>' || path[at] == '/') {
      flush();
      ++at;
    } else if (path.substr(at, kAngle.size()) == kAngle) {
      flush();
      at += kAngle.size();
    } else {
      piece += path[at++];
    }
  }
  flush();
  return pieces;
}

}  // namespace

std::shared_ptr<Wiki> Wiki::create(std::shared_ptr<sb_store::Store> store,
                                   std::shared_ptr<const sb_embed::Embedder> embedder,
                                   std::shared_ptr<sb_llm::LlmProvider> llm, std::size_t jobs,
                                   std::shared_ptr<const orvex_clock::Clock> clock) {
  auto builder = build::Builder::create(store, embedder, llm, jobs, std::move(clock));
  return std::shared_ptr<Wiki>(new Wiki(std::move(store), std::move(embedder), std::move(llm), std::move(builder)));
}

void Wiki::build(std::string source_id) { builder_->schedule(std::move(source_id)); }

sb_store::Result<void> Wiki::remove_source(std::string_view source_id) {
  builder_->cancel(source_id);
  {
    // Under the lock the extraction's windows write under: a window of another source that
    // re-read a shared page before the removal deletes it would otherwise add claims to a page
    // that no longer exists.
    auto held = builder_->write_lock().lock_blocking();
    if (auto removed = store_->remove_origin(source_id); !removed) return std::unexpected(std::move(removed.error()));
  }
  builder_->refresh_later();
  return {};
}

sb_store::Result<std::vector<sb_domain::model::Page>> Wiki::index() const { return store_->pages(); }

std::vector<search::PageHit> Wiki::search(std::string_view query, std::size_t limit,
                                          const std::optional<std::vector<std::string>>& kinds) const {
  return searcher_.pages(query, limit, kinds);
}

std::optional<sb_domain::model::Page> Wiki::resolve(std::string_view name) const {
  const std::string cleaned = sb_domain::text::clean_title(name);
  if (auto page = store_->page(cleaned); page && *page) return std::move(**page);
  auto found = store_->find_page(cleaned, linkable_kinds());
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::optional<sb_domain::model::Page> Wiki::find_area(std::string_view path) const {
  const auto pieces = path_pieces(path);
  if (pieces.empty()) return std::nullopt;
  const std::string target = sb_domain::text::norm(pieces.back());
  auto pages = store_->pages();
  if (!pages) return std::nullopt;
  const std::string first = sb_domain::text::norm(pieces.front());
  for (const auto& page : *pages) {
    if (page.kind != "area" || sb_domain::text::norm(page.title) != target) continue;
    if (pieces.size() == 1) return page;
    if (!page.parent) continue;
    for (const auto& parent : *pages) {
      if (parent.id == *page.parent) {
        if (sb_domain::text::norm(parent.title) == first) return page;
        break;
      }
    }
  }
  for (const auto& page : *pages) {
    if (page.kind == "domain" && sb_domain::text::norm(page.title) == target) return page;
  }
  return std::nullopt;
}

}  // namespace sb_wiki
