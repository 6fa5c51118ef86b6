// The source and chunk operations of a book database.
#include <algorithm>
#include <array>
#include <limits>

#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-store/rows.h"
#include "libs/sourcebook/sb-store/sqlite.h"

namespace sb_store::sqlite {
namespace {

using rows::first_of;
using rows::read_at;
using rows::rows_of;

using orvex_sqlite::Connection;
using orvex_sqlite::Statement;
using sb_domain::model::Chunk;
using sb_domain::model::Kind;
using sb_domain::model::Source;

constexpr std::string_view kSourceSelect =
    "SELECT s.*, (SELECT COUNT(*) FROM chunks c WHERE c.source_id = s.id) AS chunks FROM sources s";

enum SourceColumn : std::size_t { kId, kKind, kTitle, kOrigin, kStatus, kError, kCreatedAt, kMeta, kWikiStatus, kWikiError, kWikiProgress, kChunks, kSourceColumns };
constexpr std::array<std::string_view, kSourceColumns> kSourceNames{
    "id", "kind", "title", "origin", "status", "error", "created_at", "meta", "wiki_status", "wiki_error", "wiki_progress", "chunks"};

orvex_sqlite::Result<Source> source_of(const Statement& row, const std::array<int, kSourceColumns>& at) {
  Source s;
  auto text = [&](SourceColumn c, std::string& out) -> orvex_sqlite::Result<void> {
    auto v = read_at<std::string>(row, at[c]);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
  auto optional_text = [&](SourceColumn c) { return read_at<std::optional<std::string>>(row, at[c]); };
  std::string kind;
  for (auto [column, out] : {std::pair{kId, &s.id}, std::pair{kKind, &kind}, std::pair{kTitle, &s.title},
                             std::pair{kOrigin, &s.origin}, std::pair{kStatus, &s.status},
                             std::pair{kCreatedAt, &s.created_at}, std::pair{kWikiProgress, &s.wiki_progress}}) {
    if (auto done = text(column, *out); !done) return std::unexpected(done.error());
  }
  s.kind = Kind::parse(kind).value_or(Kind::Web);
  auto error = optional_text(kError);
  auto meta = optional_text(kMeta);
  auto wiki_status = optional_text(kWikiStatus);
  auto wiki_error = optional_text(kWikiError);
  auto chunks = read_at<std::int64_t>(row, at[kChunks]);
  for (const auto* r : {&error, &meta, &wiki_status, &wiki_error}) {
    if (!*r) return std::unexpected(r->error());
  }
  if (!chunks) return std::unexpected(chunks.error());
  s.error = std::move(*error);
  s.meta = json_col(*meta, orvex_json::Object());
  s.wiki_status = wiki_status->value_or("pending");
  s.wiki_error = std::move(*wiki_error);
  s.chunks = *chunks;
  return s;
}

enum ChunkColumn : std::size_t { kChunkId, kSourceId, kSeq, kText, kHeading, kLocator, kChunkColumns };
constexpr std::array<std::string_view, kChunkColumns> kChunkNames{"id", "source_id", "seq", "text", "heading", "locator"};

orvex_sqlite::Result<Chunk> chunk_of(const Statement& row, const std::array<int, kChunkColumns>& at) {
  Chunk c;
  for (auto [column, out] : {std::pair{kChunkId, &c.id}, std::pair{kSourceId, &c.source_id}, std::pair{kText, &c.text},
                             std::pair{kHeading, &c.heading}}) {
    auto v = read_at<std::string>(row, at[column]);
    if (!v) return std::unexpected(v.error());
    *out = std::move(*v);
  }
  auto seq = read_at<std::int64_t>(row, at[kSeq]);
  if (!seq) return std::unexpected(seq.error());
  c.seq = *seq;
  auto locator = read_at<std::optional<std::string>>(row, at[kLocator]);
  if (!locator) return std::unexpected(locator.error());
  c.locator = json_col(*locator, orvex_json::Object());
  return c;
}

}  // namespace

Result<Source> SqliteStorage::add_source(Kind kind, std::string_view title, std::string_view origin,
                                         const orvex_json::Object& meta) {
  const std::string id = sb_domain::new_id("src");
  auto meta_text = json_text(meta);
  if (!meta_text) return std::unexpected(meta_text.error());
  auto inserted = with_connection([&](Connection& conn) -> Result<void> {
    auto done = conn.exec_cached(
        "INSERT INTO sources (id, kind, title, origin, status, created_at, meta) VALUES (?1,?2,?3,?4,'queued',?5,?6)",
        id, kind.text(), title, origin, sb_domain::now(), *meta_text);
    if (!done) return std::unexpected(StoreError::from(done.error()));
    return {};
  });
  if (!inserted) return std::unexpected(inserted.error());
  auto stored = source(id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(StoreError::from(orvex_sqlite::Error::no_row()));
  return std::move(**stored);
}

Result<std::optional<Source>> SqliteStorage::find_source(std::string_view origin) {
  // The index on origin keeps rows of one origin in row order: the first is the one a scan meets.
  static const std::string sql = std::string(kSourceSelect) + " WHERE origin = ?1 LIMIT 1";
  return with_connection([&](Connection& conn) { return first_of(rows_of<Source>(conn, sql, kSourceNames, source_of, origin)); });
}

Result<std::vector<Source>> SqliteStorage::sources() {
  static const std::string sql = std::string(kSourceSelect) + " ORDER BY s.created_at DESC, s.rowid DESC";
  return with_connection([&](Connection& conn) { return rows_of<Source>(conn, sql, kSourceNames, source_of); });
}

Result<std::optional<Source>> SqliteStorage::source(std::string_view id) {
  static const std::string sql = std::string(kSourceSelect) + " WHERE id = ?1";
  return with_connection([&](Connection& conn) { return first_of(rows_of<Source>(conn, sql, kSourceNames, source_of, id)); });
}

Result<void> SqliteStorage::update_source(std::string_view id, const SourceUpdate& update) {
  std::string sets;
  std::vector<std::optional<std::string>> values;
  auto assign = [&](std::string_view column, std::optional<std::string> value) {
    if (!sets.empty()) sets += ", ";
    sets += column;
    sets += " = ?";
    values.push_back(std::move(value));
  };
  if (update.kind) assign("kind", std::string(update.kind->text()));
  if (update.title) assign("title", *update.title);
  if (update.status) assign("status", *update.status);
  if (update.error) assign("error", *update.error);
  if (update.meta) {
    auto text = json_text(*update.meta);
    if (!text) return std::unexpected(text.error());
    assign("meta", std::move(*text));
  }
  if (update.wiki_status) assign("wiki_status", *update.wiki_status);
  if (update.wiki_error) assign("wiki_error", *update.wiki_error);
  if (update.wiki_progress) assign("wiki_progress", *update.wiki_progress);
  if (values.empty()) return {};

  const std::string sql = "UPDATE sources SET " + sets + " WHERE id = ?";
  auto updated = with_connection([&](Connection& conn) -> Result<void> {
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(StoreError::from(stmt.error()));
    Statement& s = **stmt;
    int index = 0;
    for (const auto& value : values) {
      if (auto bound = s.bind(++index, value); !bound) return std::unexpected(StoreError::from(bound.error()));
    }
    if (auto bound = s.bind(++index, id); !bound) return std::unexpected(StoreError::from(bound.error()));
    for (;;) {
      auto row = s.step();
      if (!row) return std::unexpected(StoreError::from(row.error()));
      if (!*row) break;
    }
    return {};
  });
  if (!updated) return updated;
  if (update.status) chunk_generation_.fetch_add(1);
  return {};
}

Result<bool> SqliteStorage::delete_source(std::string_view id) {
  auto deleted = with_connection([&](Connection& conn) {
    return in_transaction(conn, [&](Connection& c) -> Result<bool> {
      if (auto done = c.exec_cached("DELETE FROM chunks WHERE source_id = ?1", id); !done)
        return std::unexpected(StoreError::from(done.error()));
      auto rows = c.exec_cached("DELETE FROM sources WHERE id = ?1", id);
      if (!rows) return std::unexpected(StoreError::from(rows.error()));
      return *rows > 0;
    });
  });
  if (!deleted) return deleted;
  chunk_generation_.fetch_add(1);
  return deleted;
}

Result<void> SqliteStorage::replace_chunks(std::string_view source_id, std::span<const Chunk> chunks,
                                           std::span<const vectors::Vector> vectors) {
  auto replaced = with_connection([&](Connection& conn) {
    return in_transaction(conn, [&](Connection& c) -> Result<void> {
      if (auto done = c.exec_cached("DELETE FROM chunks WHERE source_id = ?1", source_id); !done)
        return std::unexpected(StoreError::from(done.error()));
      auto insert = c.prepare_cached(
          "INSERT INTO chunks (id, source_id, seq, text, heading, locator, embedding) VALUES (?1,?2,?3,?4,?5,?6,?7)");
      if (!insert) return std::unexpected(StoreError::from(insert.error()));
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& chunk = chunks[i];
        auto locator = json_text(chunk.locator);
        if (!locator) return std::unexpected(locator.error());
        std::optional<orvex_sqlite::Blob> blob;
        if (i < vectors.size()) blob = vector_blob(vectors[i]);
        auto done = (*insert)->execute(chunk.id, chunk.source_id, chunk.seq, chunk.text, chunk.heading, *locator, blob);
        if (!done) return std::unexpected(StoreError::from(done.error()));
      }
      return {};
    });
  });
  if (!replaced) return replaced;
  chunk_generation_.fetch_add(1);
  return {};
}

Result<std::vector<Chunk>> SqliteStorage::chunks(std::string_view source_id) {
  return with_connection([&](Connection& conn) {
    return rows_of<Chunk>(conn, "SELECT * FROM chunks WHERE source_id = ?1 ORDER BY seq", kChunkNames, chunk_of, source_id);
  });
}

Result<std::optional<Chunk>> SqliteStorage::chunk(std::string_view id) {
  return with_connection([&](Connection& conn) {
    return first_of(rows_of<Chunk>(conn, "SELECT * FROM chunks WHERE id = ?1", kChunkNames, chunk_of, id));
  });
}

Result<std::optional<Chunk>> SqliteStorage::chunk_at(std::string_view source_id, std::int64_t seq) {
  return with_connection([&](Connection& conn) {
    return first_of(rows_of<Chunk>(conn, "SELECT * FROM chunks WHERE source_id = ?1 AND seq = ?2", kChunkNames,
                                   chunk_of, source_id, seq));
  });
}

Result<std::vector<ChunkHit>> SqliteStorage::chunk_fts(std::string_view query, std::uint64_t limit) {
  if (query.empty()) return std::vector<ChunkHit>();
  const auto bound_limit = static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return with_connection([&](Connection& conn) -> Result<std::vector<ChunkHit>> {
    auto stmt = conn.prepare_cached(
        "SELECT c.id, bm25(chunks_fts, 1.0, 0.5) AS score FROM chunks_fts JOIN chunks c ON c.rowid = chunks_fts.rowid "
        "WHERE chunks_fts MATCH ?1 ORDER BY score LIMIT ?2");
    if (!stmt) return std::unexpected(StoreError::from(stmt.error()));
    std::vector<ChunkHit> hits;
    auto walked = (*stmt)->for_each(
        [&](const Statement& row) -> orvex_sqlite::Result<void> {
          auto id = row.get<std::string>(0);
          if (!id) return std::unexpected(id.error());
          auto score = row.get<double>(1);
          if (!score) return std::unexpected(score.error());
          hits.emplace_back(std::move(*id), -*score);
          return {};
        },
        query, bound_limit);
    if (!walked) return std::unexpected(StoreError::from(walked.error()));
    return hits;
  });
}

}  // namespace sb_store::sqlite
