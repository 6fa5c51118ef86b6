// The page view: one wiki page as the interface shows it, assembled from the book's store on
// demand. Claims grouped by the source they came from with their citations resolved, the pages
// it links to and that link to it, its place on the map, and up to eight related pages. Nothing
// is cached or written.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-domain/model.h"
#include "libs/sourcebook/sb-store/store.h"

namespace sb_wiki::view {

inline constexpr std::size_t kRelated = 8;

// The view of the page; none when there is no such page.
sb_store::Result<std::optional<orvex_json::Value>> page_view(sb_store::Store& store, std::string_view id);
// `base` with the members of `extra` set into it; `base` unchanged unless both are objects.
orvex_json::Value merge(orvex_json::Value base, orvex_json::Value extra);
// The targets of the "[[target]]" links in the text, in order, repeats kept.
std::vector<std::string> links_in(std::string_view text);
// Up to eight pages sharing cited chunks with the claims, most shared first.
sb_store::Result<std::vector<sb_domain::model::Page>> related(sb_store::Store& store, std::string_view page_id,
                                                              std::span<const sb_domain::model::Claim> claims);

}  // namespace sb_wiki::view
