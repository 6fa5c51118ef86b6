// The wiki pages, claims and map of a book database.
#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-store/page_keys.h"
#include "libs/sourcebook/sb-store/rows.h"
#include "libs/sourcebook/sb-store/sqlite.h"

namespace sb_store::sqlite {
namespace {

using orvex_sqlite::Connection;
using orvex_sqlite::Statement;
using sb_domain::model::Claim;
using sb_domain::model::NewClaim;
using sb_domain::model::Page;
using sb_domain::text::clean_title;
using sb_domain::text::norm;
using sb_domain::text::slugify;

const std::string kLower(kLowerFunction);

// Every page in list order, its counts filled in apart (`pages`).
const std::string kListedPages = "SELECT p.* FROM pages p ORDER BY p.kind, " + kLower + "(p.title), p.id";
// The two other page queries: a page with its count; the page's columns alone.
constexpr std::string_view kCountedPage =
    "SELECT p.*, (SELECT COUNT(*) FROM claims c WHERE c.page_id = p.id) AS n FROM pages p";
constexpr std::string_view kPlainPage = "SELECT * FROM pages p";

enum PageColumn : std::size_t {
  kId, kKind, kTitle, kSummary, kOrigin, kCreatedAt, kUpdatedAt, kParent, kCount, kSources, kPageColumns
};
constexpr std::array<std::string_view, kPageColumns> kPageNames{
    "id", "kind", "title", "summary", "origin", "created_at", "updated_at", "parent", "n", "srcs"};

orvex_sqlite::Result<Page> page_of(const Statement& row, const std::array<int, kPageColumns>& at) {
  Page p;
  for (auto [column, out] : {std::pair{kId, &p.id}, std::pair{kKind, &p.kind}, std::pair{kTitle, &p.title},
                             std::pair{kSummary, &p.summary}, std::pair{kCreatedAt, &p.created_at},
                             std::pair{kUpdatedAt, &p.updated_at}}) {
    auto v = rows::read_at<std::string>(row, at[column]);
    if (!v) return std::unexpected(v.error());
    *out = std::move(*v);
  }
  auto origin = rows::read_at<std::optional<std::string>>(row, at[kOrigin]);
  auto parent = rows::read_at<std::optional<std::string>>(row, at[kParent]);
  auto count = rows::read_at<std::optional<std::int64_t>>(row, at[kCount]);
  auto sources = rows::read_at<std::optional<std::string>>(row, at[kSources]);
  if (!origin) return std::unexpected(origin.error());
  if (!parent) return std::unexpected(parent.error());
  if (!count) return std::unexpected(count.error());
  if (!sources) return std::unexpected(sources.error());
  p.origin = std::move(*origin);
  p.parent = std::move(*parent);
  p.claims = count->value_or(0);
  if (*sources) {
    std::string_view rest = **sources;
    for (;;) {
      const std::size_t comma = rest.find(',');
      p.sources.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return p;
}

enum ClaimColumn : std::size_t {
  kClaimId, kPageId, kOrd, kClaimKind, kText, kCites, kClaimOrigin, kSection, kClaimCreatedAt, kClaimColumns
};
constexpr std::array<std::string_view, kClaimColumns> kClaimNames{
    "id", "page_id", "ord", "kind", "text", "cites", "origin", "section", "created_at"};

orvex_sqlite::Result<Claim> claim_of(const Statement& row, const std::array<int, kClaimColumns>& at) {
  Claim c;
  for (auto [column, out] : {std::pair{kClaimId, &c.id}, std::pair{kPageId, &c.page_id}, std::pair{kClaimKind, &c.kind},
                             std::pair{kText, &c.text}, std::pair{kClaimOrigin, &c.origin},
                             std::pair{kSection, &c.section}, std::pair{kClaimCreatedAt, &c.created_at}}) {
    auto v = rows::read_at<std::string>(row, at[column]);
    if (!v) return std::unexpected(v.error());
    *out = std::move(*v);
  }
  auto ord = rows::read_at<std::int64_t>(row, at[kOrd]);
  if (!ord) return std::unexpected(ord.error());
  c.ord = *ord;
  auto cites = rows::read_at<std::optional<std::string>>(row, at[kCites]);
  if (!cites) return std::unexpected(cites.error());
  c.cites = json_col<std::vector<std::string>>(*cites, {});
  return c;
}

template <class... Args>
Result<std::vector<Page>> page_rows(Connection& conn, std::string_view sql, const Args&... args) {
  return rows::rows_of<Page>(conn, sql, kPageNames, page_of, args...);
}

template <class... Args>
Result<std::vector<Claim>> claim_rows(Connection& conn, std::string_view sql, const Args&... args) {
  return rows::rows_of<Claim>(conn, sql, kClaimNames, claim_of, args...);
}

Result<std::optional<Page>> counted_page(Connection& conn, std::string_view id) {
  static const std::string sql = std::string(kCountedPage) + " WHERE p.id = ?1";
  return rows::first_of(page_rows(conn, sql, id));
}

// The first page in row order of one of the kinds whose title has the key, found through the
// page keys; read again from a fresh reading of the keys when the row it names is no such page.
Result<std::optional<Page>> page_of_key(Connection& conn, PageKeys& keys, const std::string& key,
                                        std::span<const std::string> kinds) {
  static const std::string by_rowid = std::string(kPlainPage) + " WHERE p.rowid = ?1";
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto rowid = keys.first(conn, key, kinds);
    if (!rowid) return std::unexpected(rowid.error());
    if (*rowid == 0) return std::optional<Page>();
    auto page = rows::first_of(page_rows(conn, by_rowid, *rowid));
    if (!page) return std::unexpected(page.error());
    if (*page && norm((*page)->title) == key &&
        std::find(kinds.begin(), kinds.end(), (*page)->kind) != kinds.end()) {
      return page;
    }
    keys.forget();
  }
  return std::optional<Page>();
}

Result<std::optional<Page>> find_page_in(Connection& conn, PageKeys& keys, std::string_view title,
                                         std::span<const std::string> kinds) {
  const std::string key = norm(title);
  if (key.empty() || kinds.empty()) return std::optional<Page>();
  return page_of_key(conn, keys, key, kinds);
}

// The base id itself when no page has it, else the first free "<base>-2", "<base>-3", ….
Result<std::string> free_id(Connection& conn, const std::string& base) {
  std::string candidate = base;
  for (std::uint64_t n = 2;; ++n) {
    auto taken = rows::scalar<std::int64_t>(conn, "SELECT 1 FROM pages WHERE id = ?1", candidate);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return candidate;
    candidate = base + "-" + std::to_string(n);
  }
}

// A new page with `dirty` set, under the first free id from `base`.
Result<Page> insert_page(Connection& conn, PageKeys& keys, const std::string& base, std::string_view kind,
                         std::string_view title, const std::optional<std::string>& origin,
                         const std::optional<std::string>& parent) {
  auto id = free_id(conn, base);
  if (!id) return std::unexpected(id.error());
  const std::string stamp = sb_domain::now();
  auto inserted = rows::exec(conn,
                             "INSERT INTO pages (id, kind, title, origin, created_at, updated_at, dirty, parent) "
                             "VALUES (?1,?2,?3,?4,?5,?5,1,?6)",
                             *id, kind, title, origin, stamp, parent);
  if (!inserted) return std::unexpected(inserted.error());
  // A page made inside a transaction may yet be rolled back: the keys are read again then.
  if (conn.is_autocommit()) {
    keys.added(conn.last_insert_rowid(), kind, title);
  } else {
    keys.forget();
  }
  Page page;
  page.id = std::move(*id);
  page.kind = std::string(kind);
  page.title = std::string(title);
  page.origin = origin;
  page.created_at = stamp;
  page.updated_at = stamp;
  page.parent = parent;
  return page;
}

// Removes the map levels nothing is placed under: areas first, so that a domain whose last area
// goes now goes in the same call.
Result<void> prune_map(Connection& conn, PageKeys& keys) {
  for (std::string_view sql :
       {"DELETE FROM pages WHERE kind = 'area' AND NOT EXISTS (SELECT 1 FROM pages c WHERE c.parent = pages.id)",
        "DELETE FROM pages WHERE kind = 'domain' AND NOT EXISTS (SELECT 1 FROM pages c WHERE c.parent = pages.id)"}) {
    auto done = rows::exec(conn, sql);
    if (!done) return std::unexpected(done.error());
    if (*done > 0) keys.forget();
  }
  return {};
}

Result<void> mark_dirty(Connection& conn, std::string_view id) {
  auto done = rows::exec(conn, "UPDATE pages SET dirty = 1 WHERE id = ?1", id);
  if (!done) return std::unexpected(done.error());
  return {};
}

// The id of the level of that kind under `parent` whose title has the name's key, made when
// there is none; read and made under the caller's one hold of the lock.
Result<std::string> ensure_level(Connection& conn, PageKeys& keys, std::string_view kind, std::string_view name,
                                 const std::optional<std::string>& parent) {
  struct Level {
    std::string id;
    std::string title;
  };
  constexpr std::array<std::string_view, 2> names{"id", "title"};
  auto levels = rows::rows_of<Level>(
      conn, "SELECT id, title FROM pages WHERE kind = ?1 AND parent IS ?2", names,
      [](const Statement& row, const std::array<int, 2>& at) -> orvex_sqlite::Result<Level> {
        auto id = row.get<std::string>(at[0]);
        if (!id) return std::unexpected(id.error());
        auto title = row.get<std::string>(at[1]);
        if (!title) return std::unexpected(title.error());
        return Level{std::move(*id), std::move(*title)};
      },
      kind, parent);
  if (!levels) return std::unexpected(levels.error());
  const std::string key = norm(name);
  for (const Level& level : *levels) {
    if (norm(level.title) == key) return level.id;
  }
  std::string prefix;
  if (parent) {
    const std::size_t slash = parent->find('/');
    if (slash != std::string::npos) prefix = parent->substr(slash + 1) + "/";
  }
  auto made = insert_page(conn, keys, std::string(kind) + "/" + prefix + slugify(name), kind, name, std::nullopt, parent);
  if (!made) return std::unexpected(made.error());
  return made->id;
}

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Result<std::vector<std::string>> text_column(Connection& conn, std::string_view sql, auto&&... args) {
  constexpr std::array<std::string_view, 1> names{"x"};
  return rows::rows_of<std::string>(
      conn, sql, names, [](const Statement& row, const std::array<int, 1>&) { return row.get<std::string>(0); },
      args...);
}

Result<std::vector<std::string>> text_column_of_texts(Connection& conn, std::string_view sql,
                                                      std::span<const std::string> params) {
  constexpr std::array<std::string_view, 1> names{"x"};
  return rows::rows_of_texts<std::string>(
      conn, sql, names, [](const Statement& row, const std::array<int, 1>&) { return row.get<std::string>(0); },
      params);
}

bool is_subject(std::string_view kind) { return kind == "topic" || kind == "method"; }

}  // namespace

Result<std::vector<Page>> SqliteStorage::pages() {
  return with_connection([&](Connection& conn) -> Result<std::vector<Page>> {
    auto pages = page_rows(conn, kListedPages);
    if (!pages) return pages;
    // Each page's claim count and origins (first seen first, in claim order), from the index of
    // claims by page alone: aggregating them in SQL per page costs more than the pages themselves.
    constexpr std::array<std::string_view, 2> names{"page_id", "origin"};
    auto claims = rows::rows_of<std::pair<std::string, std::string>>(
        conn, "SELECT page_id, origin FROM claims ORDER BY page_id, ord", names,
        [](const Statement& row, const std::array<int, 2>&) -> orvex_sqlite::Result<std::pair<std::string, std::string>> {
          auto page = row.get<std::string>(0);
          if (!page) return std::unexpected(page.error());
          auto origin = row.get<std::string>(1);
          if (!origin) return std::unexpected(origin.error());
          return std::pair{std::move(*page), std::move(*origin)};
        });
    if (!claims) return std::unexpected(claims.error());
    std::unordered_map<std::string_view, Page*> by_id;
    by_id.reserve(pages->size());
    for (Page& page : *pages) by_id.emplace(page.id, &page);
    for (const auto& [page_id, origin] : *claims) {
      auto found = by_id.find(page_id);
      if (found == by_id.end()) continue;
      Page& page = *found->second;
      ++page.claims;
      if (std::find(page.sources.begin(), page.sources.end(), origin) == page.sources.end()) page.sources.push_back(origin);
    }
    return pages;
  });
}

Result<std::optional<Page>> SqliteStorage::page(std::string_view id) {
  return with_connection([&](Connection& conn) { return counted_page(conn, id); });
}

Result<std::size_t> SqliteStorage::count_pages(std::span<const std::string> kinds) {
  if (kinds.empty()) return std::size_t{0};
  return with_connection([&](Connection& conn) { return page_keys_.count(conn, kinds); });
}

Result<std::vector<Page>> SqliteStorage::pages_of_kinds(std::span<const std::string> kinds) {
  if (kinds.empty()) return std::vector<Page>();
  const std::string sql = std::string(kPlainPage) + " WHERE p.kind IN (" + marks(kinds.size()) + ") ORDER BY p.kind, " +
                          kLower + "(p.title), p.id";
  return with_connection([&](Connection& conn) { return rows::rows_of_texts<Page>(conn, sql, kPageNames, page_of, kinds); });
}

Result<std::optional<Page>> SqliteStorage::find_page(std::string_view title, std::span<const std::string> kinds) {
  if (norm(title).empty() || kinds.empty()) return std::optional<Page>();
  return with_connection([&](Connection& conn) { return find_page_in(conn, page_keys_, title, kinds); });
}

Result<std::vector<std::optional<Page>>> SqliteStorage::find_pages(std::span<const std::string> titles,
                                                                    std::span<const std::string> kinds) {
  std::vector<std::optional<Page>> found(titles.size());
  std::unordered_map<std::string, std::vector<std::size_t>> wanted;  // key → positions asking for it
  for (std::size_t i = 0; i < titles.size(); ++i) {
    std::string key = norm(titles[i]);
    if (!key.empty()) wanted[std::move(key)].push_back(i);
  }
  if (wanted.empty() || kinds.empty()) return found;
  return with_connection([&](Connection& conn) -> Result<std::vector<std::optional<Page>>> {
    for (const auto& [key, asked] : wanted) {
      auto page = page_of_key(conn, page_keys_, key, kinds);
      if (!page) return std::unexpected(page.error());
      for (std::size_t i : asked) found[i] = *page;
    }
    return found;
  });
}

Result<Page> SqliteStorage::ensure_page(std::string_view kind, std::string_view title,
                                        const std::optional<std::string>& origin) {
  const std::string page_title = kind == "answer" ? std::string(orvex_text::trim(orvex_json::lossy_utf8(title)))
                                                  : clean_title(title);
  // The look-up and the creation under one hold: two callers cannot both miss the subject.
  return with_connection([&](Connection& conn) -> Result<Page> {
    std::string base;
    if (kind == "source" && origin) {
      base = "source/" + *origin;
      auto found = counted_page(conn, base);
      if (!found) return std::unexpected(found.error());
      if (*found) return std::move(**found);
    } else {
      std::vector<std::string> kinds;
      if (is_subject(kind)) {
        kinds = {"topic", "method"};
      } else {
        kinds = {std::string(kind)};
      }
      auto found = find_page_in(conn, page_keys_, page_title, kinds);
      if (!found) return std::unexpected(found.error());
      if (*found) return std::move(**found);
      base = std::string(kind) + "/" + slugify(page_title);
    }
    return insert_page(conn, page_keys_, base, kind, page_title, origin, std::nullopt);
  });
}

Result<void> SqliteStorage::set_summary(std::string_view id, std::string_view summary) {
  const std::string trimmed(orvex_text::trim(orvex_json::lossy_utf8(summary)));
  return with_connection([&](Connection& conn) {
    return in_transaction(conn, [&](Connection& c) -> Result<void> {
      struct Before {
        std::string summary;
        std::optional<std::string> parent;
      };
      constexpr std::array<std::string_view, 2> names{"summary", "parent"};
      auto before = rows::first_of(rows::rows_of<Before>(
          c, "SELECT summary, parent FROM pages WHERE id = ?1", names,
          [](const Statement& row, const std::array<int, 2>& at) -> orvex_sqlite::Result<Before> {
            auto s = row.get<std::string>(at[0]);
            if (!s) return std::unexpected(s.error());
            auto p = row.get<std::optional<std::string>>(at[1]);
            if (!p) return std::unexpected(p.error());
            return Before{std::move(*s), std::move(*p)};
          },
          id));
      if (!before) return std::unexpected(before.error());
      if (auto done = rows::exec(c, "UPDATE pages SET summary = ?1, dirty = 0, updated_at = ?2 WHERE id = ?3", trimmed,
                                 sb_domain::now(), id);
          !done)
        return std::unexpected(done.error());
      if (*before && (*before)->parent && (*before)->summary != trimmed) return mark_dirty(c, *(*before)->parent);
      return {};
    });
  });
}

Result<std::vector<std::string>> SqliteStorage::dirty_pages(std::span<const std::string> kinds) {
  if (kinds.empty()) return std::vector<std::string>();
  const std::string sql = "SELECT id FROM pages WHERE dirty = 1 AND kind IN (" + marks(kinds.size()) + ")";
  return with_connection([&](Connection& conn) { return text_column_of_texts(conn, sql, kinds); });
}

Result<void> SqliteStorage::delete_page(std::string_view id) {
  auto deleted = with_connection([&](Connection& conn) {
    return in_transaction(conn, [&](Connection& c) -> Result<void> {
      for (std::string_view sql : {"DELETE FROM claims_fts WHERE rowid IN (SELECT rowid FROM claims WHERE page_id = ?1)",
                                   "DELETE FROM claims WHERE page_id = ?1", "DELETE FROM pages WHERE id = ?1"}) {
        if (auto done = rows::exec(c, sql, id); !done) return std::unexpected(done.error());
      }
      page_keys_.forget();
      return {};
    });
  });
  if (!deleted) return deleted;
  claim_generation_.fetch_add(1);
  return {};
}

Result<std::optional<Page>> SqliteStorage::page_by_origin(std::string_view origin) {
  static const std::string sql = std::string(kPlainPage) + " WHERE p.origin = ?1 LIMIT 1";
  return with_connection([&](Connection& conn) { return rows::first_of(page_rows(conn, sql, origin)); });
}

Result<std::vector<Claim>> SqliteStorage::add_claims(const Page& page, std::span<const NewClaim> new_claims,
                                                     std::string_view origin,
                                                     const std::optional<std::vector<vectors::Vector>>& vectors) {
  std::vector<NewVector> with_vectors;
  auto added = with_connection([&](Connection& conn) {
    return in_transaction(conn, [&](Connection& c) -> Result<std::vector<Claim>> {
      auto texts = text_column(c, "SELECT text FROM claims WHERE page_id = ?1", page.id);
      if (!texts) return std::unexpected(texts.error());
      std::vector<std::string> known;
      known.reserve(texts->size() + new_claims.size());
      for (const std::string& text : *texts) known.push_back(norm(text));
      auto base = rows::scalar<std::int64_t>(c, "SELECT COALESCE(MAX(ord), -1) FROM claims WHERE page_id = ?1", page.id);
      if (!base) return std::unexpected(base.error());
      const std::int64_t base_ord = base->value_or(-1);
      std::vector<Claim> out;
      for (std::size_t i = 0; i < new_claims.size(); ++i) {
        const NewClaim& in = new_claims[i];
        const std::string text(orvex_text::trim(orvex_json::lossy_utf8(in.text)));
        if (text.empty()) continue;
        std::string key = norm(text);
        if (std::find(known.begin(), known.end(), key) != known.end()) continue;
        known.push_back(std::move(key));
        Claim claim{"cl_" + sb_domain::random_hex(12), page.id, base_ord + 1 + static_cast<std::int64_t>(out.size()),
                    in.kind, text, in.cites, std::string(origin), in.section, sb_domain::now()};
        auto cites = json_text(claim.cites);
        if (!cites) return std::unexpected(cites.error());
        std::optional<orvex_sqlite::Blob> blob;
        if (vectors && i < vectors->size()) blob = vector_blob((*vectors)[i]);
        if (auto done = rows::exec(c,
                                   "INSERT INTO claims (id, page_id, ord, kind, text, cites, origin, section, "
                                   "created_at, embedding) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
                                   claim.id, claim.page_id, claim.ord, claim.kind, claim.text, *cites, claim.origin,
                                   claim.section, claim.created_at, blob);
            !done)
          return std::unexpected(done.error());
        const std::int64_t rowid = c.last_insert_rowid();
        if (auto done = rows::exec(c, "INSERT INTO claims_fts (rowid, text, title) VALUES (?1,?2,?3)", rowid,
                                   claim.text, page.title);
            !done)
          return std::unexpected(done.error());
        if (blob) with_vectors.push_back({rowid, claim.id, (*vectors)[i]});
        out.push_back(std::move(claim));
      }
      if (!out.empty()) {
        if (auto done = rows::exec(c, "UPDATE pages SET dirty = 1, updated_at = ?1 WHERE id = ?2", sb_domain::now(), page.id);
            !done)
          return std::unexpected(done.error());
      }
      return out;
    });
  });
  if (!added) return added;
  count_added_claims(std::move(with_vectors));
  return added;
}

Result<std::vector<Claim>> SqliteStorage::claims(std::string_view page_id) {
  return with_connection(
      [&](Connection& conn) { return claim_rows(conn, "SELECT * FROM claims WHERE page_id = ?1 ORDER BY ord", page_id); });
}

Result<std::vector<Claim>> SqliteStorage::claims_by_id(std::span<const std::string> ids) {
  if (ids.empty()) return std::vector<Claim>();
  const std::string sql = "SELECT * FROM claims WHERE id IN (" + marks(ids.size()) + ")";
  auto found = with_connection(
      [&](Connection& conn) { return rows::rows_of_texts<Claim>(conn, sql, kClaimNames, claim_of, ids); });
  if (!found) return found;
  std::unordered_map<std::string_view, const Claim*> by_id;
  for (const Claim& claim : *found) by_id.emplace(claim.id, &claim);
  std::vector<Claim> out;
  for (const std::string& id : ids) {
    if (auto it = by_id.find(id); it != by_id.end()) out.push_back(*it->second);
  }
  return out;
}

Result<std::vector<Claim>> SqliteStorage::all_claims() {
  return with_connection([&](Connection& conn) { return claim_rows(conn, "SELECT * FROM claims ORDER BY page_id, ord"); });
}

Result<std::vector<std::pair<std::string, std::int64_t>>> SqliteStorage::pages_citing(
    std::span<const std::string> chunk_ids, std::string_view except_page) {
  using Counted = std::vector<std::pair<std::string, std::int64_t>>;
  if (chunk_ids.empty()) return Counted();
  const std::unordered_set<std::string_view> cited(chunk_ids.begin(), chunk_ids.end());
  // Whether a `cites` text may name one of the chunks. Without a backslash a JSON text holds its
  // strings as they are, so a chunk it names stands between two quotes next to each other; one
  // with a backslash is always read whole.
  auto may_cite = [&](std::string_view text) {
    if (text.find('\\') != std::string_view::npos) return true;
    for (std::size_t open = text.find('"'); open != std::string_view::npos;) {
      const std::size_t close = text.find('"', open + 1);
      if (close == std::string_view::npos) return false;
      if (cited.contains(text.substr(open + 1, close - open - 1))) return true;
      open = text.find('"', close + 1);
    }
    return false;
  };
  return with_connection([&](Connection& conn) -> Result<Counted> {
    auto stmt = conn.prepare_cached("SELECT page_id, cites FROM claims ORDER BY page_id, ord");
    if (!stmt) return std::unexpected(StoreError::from(stmt.error()));
    Counted out;
    auto walked = (*stmt)->for_each([&](const Statement& row) -> orvex_sqlite::Result<void> {
      auto text = row.get<std::optional<std::string>>(1);
      if (!text) return std::unexpected(text.error());
      if (!*text || !may_cite(**text)) return {};
      auto page_id = row.get<std::string>(0);
      if (!page_id) return std::unexpected(page_id.error());
      if (*page_id == except_page) return {};
      const auto cites = json_col<std::vector<std::string>>(*text, {});
      if (std::none_of(cites.begin(), cites.end(), [&](const std::string& c) { return cited.contains(c); })) return {};
      // Rows come by page id, so a page's claims follow one another.
      if (out.empty() || out.back().first != *page_id) out.emplace_back(std::move(*page_id), 0);
      ++out.back().second;
      return {};
    });
    if (!walked) return std::unexpected(StoreError::from(walked.error()));
    return out;
  });
}

Result<std::vector<std::string>> SqliteStorage::remove_origin(std::string_view origin) {
  auto removed = with_connection([&](Connection& conn) -> Result<std::vector<std::string>> {
    auto pages = in_transaction(conn, [&](Connection& c) -> Result<std::vector<std::string>> {
      page_keys_.forget();
      auto ids = text_column(c, "SELECT DISTINCT page_id FROM claims WHERE origin = ?1", origin);
      if (!ids) return std::unexpected(ids.error());
      for (std::string_view sql : {"DELETE FROM claims_fts WHERE rowid IN (SELECT rowid FROM claims WHERE origin = ?1)",
                                   "DELETE FROM claims WHERE origin = ?1",
                                   "DELETE FROM pages WHERE kind = 'source' AND origin = ?1"}) {
        if (auto done = rows::exec(c, sql, origin); !done) return std::unexpected(done.error());
      }
      for (const std::string& id : *ids) {
        auto left = rows::scalar<std::int64_t>(c, "SELECT COUNT(*) FROM claims WHERE page_id = ?1", id);
        if (!left) return std::unexpected(left.error());
        auto found = rows::first_of(page_rows(c, std::string(kPlainPage) + " WHERE p.id = ?1", id));
        if (!found) return std::unexpected(found.error());
        if (!*found) continue;
        if (left->value_or(0) > 0) {
          if (auto done = mark_dirty(c, id); !done) return std::unexpected(done.error());
        } else if ((*found)->kind == "topic" || (*found)->kind == "method" || (*found)->kind == "source") {
          if (auto done = rows::exec(c, "DELETE FROM pages WHERE id = ?1", id); !done) return std::unexpected(done.error());
        }
        if ((*found)->parent) {
          if (auto done = mark_dirty(c, *(*found)->parent); !done) return std::unexpected(done.error());
        }
      }
      return ids;
    });
    if (!pages) return pages;
    if (auto pruned = prune_map(conn, page_keys_); !pruned) return std::unexpected(pruned.error());
    return pages;
  });
  if (!removed) return removed;
  claim_generation_.fetch_add(1);
  return removed;
}

Result<std::vector<std::string>> SqliteStorage::backlinks(std::string_view title) {
  // The title is matched as it is written: its LIKE wildcards are escaped.
  const std::string pattern = "%[[" + escape_like(title) + "]]%";
  return with_connection([&](Connection& conn) {
    return text_column(conn, "SELECT DISTINCT page_id FROM claims WHERE text LIKE ?1 ESCAPE '\\'", pattern);
  });
}

Result<std::vector<std::string>> SqliteStorage::claim_fts(std::string_view query, std::uint64_t limit) {
  if (query.empty()) return std::vector<std::string>();
  const auto bound_limit = static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return with_connection([&](Connection& conn) {
    return text_column(conn,
                       "SELECT c.id FROM claims_fts f JOIN claims c ON c.rowid = f.rowid WHERE claims_fts MATCH ?1 "
                       "ORDER BY bm25(claims_fts, 1.0, 2.0) LIMIT ?2",
                       query, bound_limit);
  });
}

Result<std::size_t> SqliteStorage::tidy_titles() {
  auto snapshot = pages();
  if (!snapshot) return std::unexpected(snapshot.error());
  std::size_t changed = 0;
  for (const Page& page : *snapshot) {
    if (!is_subject(page.kind)) continue;
    const std::string cleaned = clean_title(page.title);
    if (cleaned == page.title) continue;
    auto now_pages = pages();
    if (!now_pages) return std::unexpected(now_pages.error());
    const std::string key = norm(cleaned);
    const Page* same = nullptr;
    for (const Page& other : *now_pages) {
      if (other.id != page.id && is_subject(other.kind) && norm(other.title) == key) {
        same = &other;
        break;
      }
    }
    auto done = with_connection([&](Connection& conn) -> Result<void> {
      if (same != nullptr) return merge_pages(conn, page.id, same->id);
      page_keys_.forget();
      auto retitled = rows::exec(conn, "UPDATE pages SET title = ?1, dirty = 1 WHERE id = ?2", cleaned, page.id);
      if (!retitled) return std::unexpected(retitled.error());
      return {};
    });
    if (!done) return std::unexpected(done.error());
    ++changed;
  }
  return changed;
}

Result<void> SqliteStorage::merge(std::string_view from, std::string_view into) {
  // A page merged into itself would lose its row and keep its claims: nothing to do.
  if (from == into) return {};
  return with_connection([&](Connection& conn) { return merge_pages(conn, from, into); });
}

Result<void> SqliteStorage::merge_pages(Connection& conn, std::string_view from, std::string_view into) {
  auto kept = counted_page(conn, into);
  if (!kept) return std::unexpected(kept.error());
  if (!*kept) return {};
  auto moved = in_transaction(conn, [&](Connection& c) -> Result<void> {
    auto base = rows::scalar<std::int64_t>(c, "SELECT COALESCE(MAX(ord), -1) FROM claims WHERE page_id = ?1", into);
    if (!base) return std::unexpected(base.error());
    constexpr std::array<std::string_view, 1> names{"rowid"};
    auto rowids = rows::rows_of<std::int64_t>(
        c, "SELECT rowid FROM claims WHERE page_id = ?1 ORDER BY ord", names,
        [](const Statement& row, const std::array<int, 1>&) { return row.get<std::int64_t>(0); }, from);
    if (!rowids) return std::unexpected(rowids.error());
    std::int64_t ord = base->value_or(-1);
    for (std::int64_t rowid : *rowids) {
      if (auto done = rows::exec(c, "UPDATE claims SET page_id = ?1, ord = ?2 WHERE rowid = ?3", into, ++ord, rowid); !done)
        return std::unexpected(done.error());
      if (auto done = rows::exec(c, "UPDATE claims_fts SET title = ?1 WHERE rowid = ?2", (*kept)->title, rowid); !done)
        return std::unexpected(done.error());
    }
    page_keys_.forget();
    if (auto done = rows::exec(c, "DELETE FROM pages WHERE id = ?1", from); !done) return std::unexpected(done.error());
    return mark_dirty(c, into);
  });
  if (!moved) return moved;
  if (auto pruned = prune_map(conn, page_keys_); !pruned) return pruned;
  claim_generation_.fetch_add(1);
  return {};
}

Result<std::optional<std::string>> SqliteStorage::place(std::string_view page_id, std::string_view path) {
  std::vector<std::string> parts;
  {
    const std::string valid = orvex_json::lossy_utf8(path);
    std::string_view rest = valid;
    constexpr std::string_view kAngle = "\u203A";
    while (true) {
      std::size_t cut = rest.size();
      std::size_t width = 0;
      for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '>' || rest[i] == '/') {
          cut = i;
          width = 1;
          break;
        }
        if (rest.substr(i).starts_with(kAngle)) {
          cut = i;
          width = kAngle.size();
          break;
        }
      }
      std::string part = clean_title(rest.substr(0, cut));
      if (!part.empty()) parts.push_back(std::move(part));
      if (cut == rest.size()) break;
      rest.remove_prefix(cut + width);
    }
  }
  if (parts.empty()) return std::optional<std::string>();
  // The levels, the placement and the pruning under one hold: another placement's pruning cannot
  // take away a level made here before the page is under it.
  return with_connection([&](Connection& conn) -> Result<std::optional<std::string>> {
    auto domain = ensure_level(conn, page_keys_, "domain", parts[0], std::nullopt);
    if (!domain) return std::unexpected(domain.error());
    auto area = ensure_level(conn, page_keys_, "area", parts.size() == 1 ? std::string("General") : parts[1], *domain);
    if (!area) return std::unexpected(area.error());
    auto placed = in_transaction(conn, [&](Connection& c) -> Result<void> {
      auto old = rows::scalar<std::optional<std::string>>(c, "SELECT parent FROM pages WHERE id = ?1", page_id);
      if (!old) return std::unexpected(old.error());
      if (auto done = rows::exec(c, "UPDATE pages SET parent = ?1 WHERE id = ?2", *area, page_id); !done)
        return std::unexpected(done.error());
      if (auto done = mark_dirty(c, *area); !done) return done;
      if (auto done = mark_dirty(c, *domain); !done) return done;
      const std::optional<std::string> previous = old->value_or(std::nullopt);
      if (previous && *previous != *area) return mark_dirty(c, *previous);
      return {};
    });
    if (!placed) return std::unexpected(placed.error());
    if (auto pruned = prune_map(conn, page_keys_); !pruned) return std::unexpected(pruned.error());
    return std::optional<std::string>(*area);
  });
}

Result<std::vector<std::pair<std::string, std::string>>> SqliteStorage::area_paths() {
  using Entry = std::pair<std::string, std::string>;
  static const std::string sql = "SELECT a.id, d.title || ' > ' || a.title FROM pages a JOIN pages d ON d.id = a.parent "
                                 "WHERE a.kind = 'area' ORDER BY " +
                                 kLower + "(d.title), " + kLower + "(a.title)";
  return with_connection([&](Connection& conn) {
    constexpr std::array<std::string_view, 2> names{"id", "path"};
    return rows::rows_of<Entry>(conn, sql, names,
                                [](const Statement& row, const std::array<int, 2>&) -> orvex_sqlite::Result<Entry> {
                                  auto id = row.get<std::string>(0);
                                  if (!id) return std::unexpected(id.error());
                                  auto path = row.get<std::string>(1);
                                  if (!path) return std::unexpected(path.error());
                                  return Entry{std::move(*id), std::move(*path)};
                                });
  });
}

Result<std::vector<Page>> SqliteStorage::unplaced() {
  static const std::string sql = std::string(kPlainPage) +
                                 " WHERE p.kind IN ('topic', 'method') AND p.parent IS NULL ORDER BY " + kLower +
                                 "(p.title)";
  return with_connection([&](Connection& conn) { return page_rows(conn, sql); });
}

Result<std::vector<Page>> SqliteStorage::children(std::string_view parent_id) {
  static const std::string sql =
      std::string(kCountedPage) + " WHERE p.parent = ?1 ORDER BY p.kind DESC, " + kLower + "(p.title)";
  return with_connection([&](Connection& conn) { return page_rows(conn, sql, parent_id); });
}

}  // namespace sb_store::sqlite
