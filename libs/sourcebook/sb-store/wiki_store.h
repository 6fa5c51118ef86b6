// A book's wiki: pages and their cited claims, one page per subject, the claims' full-text index
// and vectors, dirty flags for summaries to rewrite, tidy titles with merges, removal of what a
// source contributed, and the map of domains and areas the pages are placed on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/sourcebook/sb-domain/model.h"
#include "libs/sourcebook/sb-store/error.h"
#include "libs/sourcebook/sb-store/vectors.h"

namespace sb_store {

class WikiStore {
 public:
  virtual ~WikiStore() = default;

  // Every page with its claim count and its claims' origins, by kind and then lower-cased title.
  virtual Result<std::vector<sb_domain::model::Page>> pages() = 0;
  virtual Result<std::optional<sb_domain::model::Page>> page(std::string_view id) = 0;
  // How many pages there are of the kinds, told without reading them.
  virtual Result<std::size_t> count_pages(std::span<const std::string> kinds) = 0;
  // The pages of the kinds in the order of `pages`, without their claim counts and origins.
  virtual Result<std::vector<sb_domain::model::Page>> pages_of_kinds(std::span<const std::string> kinds) = 0;
  // The first page of one of the kinds whose title has the same matching key.
  virtual Result<std::optional<sb_domain::model::Page>> find_page(std::string_view title,
                                                                  std::span<const std::string> kinds) = 0;
  // What `find_page` answers for each of the titles, in their order, under one hold of the store.
  virtual Result<std::vector<std::optional<sb_domain::model::Page>>> find_pages(std::span<const std::string> titles,
                                                                                std::span<const std::string> kinds) = 0;
  // The page of that subject, made when there is none ("topic" and "method" share one title space).
  virtual Result<sb_domain::model::Page> ensure_page(std::string_view kind, std::string_view title,
                                                     const std::optional<std::string>& origin) = 0;
  virtual Result<void> set_summary(std::string_view id, std::string_view summary) = 0;
  virtual Result<std::vector<std::string>> dirty_pages(std::span<const std::string> kinds) = 0;
  virtual Result<void> delete_page(std::string_view id) = 0;
  virtual Result<std::optional<sb_domain::model::Page>> page_by_origin(std::string_view origin) = 0;
  // The claims added, in input order; empty texts and texts the page already holds are skipped.
  virtual Result<std::vector<sb_domain::model::Claim>> add_claims(
      const sb_domain::model::Page& page, std::span<const sb_domain::model::NewClaim> claims, std::string_view origin,
      const std::optional<std::vector<vectors::Vector>>& vectors) = 0;
  virtual Result<std::vector<sb_domain::model::Claim>> claims(std::string_view page_id) = 0;
  // The claims of the ids in their order, repeats kept, unknown ids left out.
  virtual Result<std::vector<sb_domain::model::Claim>> claims_by_id(std::span<const std::string> ids) = 0;
  virtual Result<std::vector<sb_domain::model::Claim>> all_claims() = 0;
  // For each page but `except_page` with claims citing one of the chunks, how many of its claims
  // do, in the order of `all_claims` (by page id); read without reading every claim whole.
  virtual Result<std::vector<std::pair<std::string, std::int64_t>>> pages_citing(std::span<const std::string> chunk_ids,
                                                                                 std::string_view except_page) = 0;
  // Takes out the source's claims and pages; the ids of the pages that held its claims.
  virtual Result<std::vector<std::string>> remove_origin(std::string_view origin) = 0;
  // The pages with a claim linking "[[title]]" (ASCII letter case ignored).
  virtual Result<std::vector<std::string>> backlinks(std::string_view title) = 0;
  virtual Result<std::vector<std::string>> claim_fts(std::string_view query, std::uint64_t limit) = 0;
  virtual Result<vectors::SharedVectorSet> claim_vectors() = 0;
  // Cleans model-written titles, merging a page into another of the same subject; how many changed.
  virtual Result<std::size_t> tidy_titles() = 0;
  virtual Result<void> merge(std::string_view from, std::string_view into) = 0;
  // Puts the page under the area a path such as "Biology > Cell biology" names; the area's id.
  virtual Result<std::optional<std::string>> place(std::string_view page_id, std::string_view path) = 0;
  // (area id, "Domain > Area") for every area, by lower-cased domain and area title.
  virtual Result<std::vector<std::pair<std::string, std::string>>> area_paths() = 0;
  virtual Result<std::vector<sb_domain::model::Page>> unplaced() = 0;
  virtual Result<std::vector<sb_domain::model::Page>> children(std::string_view parent_id) = 0;
};

}  // namespace sb_store
