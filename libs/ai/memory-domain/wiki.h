// The entity wiki of one memory: its pages by slug, the folders' summaries, the records of merged
// pages and deferred mentions, the pairs already judged not to be duplicates, and the sizes at
// which pages were last split. Every map keeps insertion order; equality ignores map order and
// keeps list order.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/ai/memory-domain/models.h"
#include "libs/ai/memory-domain/ordered_map.h"
#include "libs/ai/memory-domain/wiki_entity.h"
#include "libs/ai/memory-domain/wiki_entity_ops.h"
#include "libs/ai/memory-domain/wiki_folders.h"
#include "libs/ai/memory-domain/wiki_split.h"

namespace memory_domain::wiki {

using models::EntityKind;
using models::WikiPage;

// A name's list of pages in the alias table: the slug, and whether the page is listed only because
// the name is its person's first name.
struct AliasEntry {
  std::string slug;
  bool by_first_name = false;
  friend bool operator==(const AliasEntry&, const AliasEntry&) = default;
};

// One page in an index.
struct IndexEntry {
  std::string slug;
  std::string title;
  std::string summary;
  std::uint64_t claims = 0;  // active claims
  std::optional<std::string> kind;
  std::vector<std::string> aliases;
  std::optional<std::string> disambiguation;
  bool sensitive = false;
  std::optional<std::string> part_of;
  std::uint64_t parts = 0;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using E = IndexEntry;
    return orvex_json::record<E>("IndexEntry", field("slug", &E::slug), field("title", &E::title),
                                 field("summary", &E::summary), field("claims", &E::claims), field("kind", &E::kind),
                                 field("aliases", &E::aliases, defaulted).skip_if(orvex_json::if_empty),
                                 field("disambiguation", &E::disambiguation),
                                 field("sensitive", &E::sensitive, false).skip_if(orvex_json::if_false),
                                 field("part_of", &E::part_of),
                                 field("parts", &E::parts, defaulted).skip_if([](std::uint64_t n) { return n == 0; }));
  }
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

// One subfolder in a folder's index.
struct FolderEntry {
  std::string path;
  std::string summary;
  std::uint64_t pages = 0;  // pages below it

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<FolderEntry>("FolderEntry", field("path", &FolderEntry::path),
                                           field("summary", &FolderEntry::summary),
                                           field("pages", &FolderEntry::pages));
  }
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

struct FolderIndex {
  std::string path;
  std::string summary;
  std::vector<FolderEntry> folders;
  std::vector<IndexEntry> pages;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<FolderIndex>(
        "FolderIndex", field("path", &FolderIndex::path), field("summary", &FolderIndex::summary),
        field("folders", &FolderIndex::folders), field("pages", &FolderIndex::pages));
  }
  friend bool operator==(const FolderIndex&, const FolderIndex&) = default;
};

struct Children {
  std::vector<std::string> folders;    // subfolders that are not pages, sorted
  std::vector<const WikiPage*> pages;  // by slug
};

struct Wiki {
  OrderedMap<std::string, WikiPage, FolderTree> pages;  // the folders follow the slugs
  OrderedMap<std::string, std::string> folder_summaries;
  OrderedMap<std::string, entity_ops::MergedEntity> merged;
  std::vector<entity_ops::UnresolvedMention> unresolved;
  std::vector<std::string> reviewed_pairs;  // pair keys (entity::pair_key)
  OrderedMap<std::string, std::uint64_t> split_attempts;

  // The pages whose part_of is the slug, by slug.
  std::vector<const WikiPage*> parts(std::string_view slug) const;
  // How many parts each page that has any has, counted in one pass (keys view the pages' part_of).
  std::unordered_map<std::string_view, std::size_t> part_counts() const;
  const WikiPage* page(std::string_view slug) const { return pages.find(slug); }

  // Names and mentions.
  std::map<std::string, std::vector<AliasEntry>> alias_table() const;
  // The known entities the text mentions, by phrase: at each word the longest phrase of at most
  // five words that names a page wins and its words are used up.
  std::vector<entity::Mention> find_mentions(std::string_view text) const;
  // "- [slug] Title (descriptors): summary [disambiguation]".
  std::string entity_line(const WikiPage& page) const;
  // The page's relations, the pages that refer to it and the links either way; none for no page.
  std::optional<std::string> render_related(std::string_view slug) const;
  // The entity pages (of the kind, when given), last changed first, at most `limit`.
  std::vector<const WikiPage*> recent(std::optional<EntityKind> kind, std::size_t limit) const;
  // Pairs of entity pages of one kind that may be one entity, in page order of the pair.
  std::vector<entity::DuplicateCandidate> duplicate_candidates() const;

  // Folders, indexes and renderings. Folders follow the slugs (`pages.keys()`), so that reading one
  // folder touches that folder only.
  std::vector<IndexEntry> index() const;
  std::vector<std::string> folders() const;
  bool is_folder(std::string_view path) const { return pages.keys().contains(path); }
  Children children(std::string_view folder) const;
  std::vector<const WikiPage*> pages_below(std::string_view folder) const;
  std::size_t pages_below_count(std::string_view folder) const;
  // The titles of the folder's pages, then per subfolder "name/: " and the titles below it; "; "
  // between pieces, "(empty)" for none, clipped to 200 characters.
  std::string derive_folder_summary(std::string_view folder) const;
  // The stored summary when not empty, else the derived one.
  std::string folder_summary(std::string_view folder) const;
  // Stores the derived summaries of the slugs' ancestors (of every folder for none) and removes
  // those of vanished folders; the folders whose stored summary changed. The only writer of the
  // stored summaries.
  std::vector<std::string> refresh_folder_summaries(const std::optional<std::vector<std::string>>& slugs);
  std::optional<FolderIndex> folder_index(std::string_view path) const;
  std::optional<std::string> render_folder_index(std::string_view path, bool wiki_links) const;
  // The first page in page order holding a claim with the id, and that claim.
  std::optional<std::pair<const WikiPage*, const models::WikiClaim*>> find_claim(std::string_view id) const;
  // The page for reading; with history, superseded and deleted claims too.
  std::optional<std::string> render_page(std::string_view slug, bool history) const;
  // The page as a Markdown file of the exported wiki.
  std::optional<std::string> to_markdown(std::string_view slug) const;
  // The characters of every page's reading rendering.
  std::uint64_t total_chars() const;

  // Applies one edit operation at the turn: the slug of the page it made or changed (empty for
  // the mention operations), or why it was refused, the wiki then exactly as it was.
  std::expected<std::string, std::string> apply(const models::WikiOp& op, std::uint64_t turn);

  // Splitting.
  // The part_of steps from the page up to a page without one (a missing parent ends the chain),
  // at most 5; 0 for a missing page.
  std::size_t part_depth(std::string_view slug) const;
  // The characters of the page's reading rendering; 0 for a missing page.
  std::uint64_t page_chars(std::string_view slug) const;
  // Entity and part pages at most one level deep whose size passed 4000 and grew by a quarter since
  // the last attempt, largest first.
  std::vector<std::string> oversized() const;
  // Parts made from the claims' own sections, when they cover a third of the active claims.
  std::optional<std::vector<split::PartPlan>> section_plan(std::string_view slug) const;
  // Moves each plan's claims to its part page below the page; the part slugs in plan order.
  std::expected<std::vector<std::string>, std::string> split_page(std::string_view slug,
                                                                  const std::vector<split::PartPlan>& plans,
                                                                  std::uint64_t turn);
  void note_split_attempt(std::string_view slug);
  // The page's part for the section: by normalised title or by the last slug segment.
  std::optional<std::string> part_for_section(std::string_view slug, std::string_view section) const;

  // Redirects, renames.
  // The slug that merge records lead to from `slug` (at most 16 steps; a live page stops them).
  std::string redirect(std::string_view slug) const;
  // Links and relation targets `from` → `to`, pages tidied where changed; merge records into
  // `from` now go into `to`. The slugs of the changed pages, in page order.
  std::vector<std::string> repoint(std::string_view from, std::string_view to);
  // Moves the page and its part pages (slugs below "old/") to `new_slug`, at the end of the page
  // order, repointing every reference. The callers check the new slug.
  std::expected<std::string, std::string> rename_page(std::string_view old_slug, std::string_view new_slug);
  // Why rename_page would refuse: no page `old`, or a part it carries whose new slug a page holds.
  std::optional<std::string> rename_blocker(std::string_view old_slug, std::string_view new_slug) const;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using orvex_json::if_empty;
    return orvex_json::record<Wiki>("Wiki", field("pages", &Wiki::pages, defaulted),
                                    field("folder_summaries", &Wiki::folder_summaries, defaulted),
                                    field("merged", &Wiki::merged, defaulted).skip_if(if_empty),
                                    field("unresolved", &Wiki::unresolved, defaulted).skip_if(if_empty),
                                    field("reviewed_pairs", &Wiki::reviewed_pairs, defaulted).skip_if(if_empty),
                                    field("split_attempts", &Wiki::split_attempts, defaulted).skip_if(if_empty));
  }
  friend bool operator==(const Wiki&, const Wiki&) = default;
};

// The root (""), then each proper prefix of the slug made of whole segments.
std::vector<std::string> ancestors(std::string_view slug);
IndexEntry entry(const Wiki& wiki, const WikiPage& page);
// "_kind · aka … · sensitive_" and "_Not to be confused: …_"; none for a page without stored kind.
std::vector<std::string> entity_header(const WikiPage& page);

}  // namespace memory_domain::wiki

namespace memory_domain::wiki::ops {

// Up to four "/"-separated segments, each of "-"-separated non-empty words of a-z and 0-9.
bool is_valid_slug(std::string_view slug);
// The page under the slug, or "page '<slug>' does not exist".
std::expected<WikiPage*, std::string> page_mut(Wiki& wiki, std::string_view slug);
// The position of the active claim the operation names, or why not.
std::expected<std::size_t, std::string> active_claim_index(const WikiPage& page, const models::WikiOp& op);
// Takes the claims for which `moves` holds out of the list, both keeping their order.
template <class Pred>
std::vector<models::WikiClaim> take_claims(std::vector<models::WikiClaim>& claims, Pred moves) {
  std::vector<models::WikiClaim> taken;
  std::vector<models::WikiClaim> stay;
  for (auto& c : claims) (moves(c) ? taken : stay).push_back(std::move(c));
  claims = std::move(stay);
  return taken;
}
// The text when present and not empty (blanks count), else the message.
std::expected<std::string, std::string> required(const std::optional<std::string>& text, std::string_view message);

}  // namespace memory_domain::wiki::ops
