#include "libs/sourcebook/sb-store/sqlite.h"

#include <array>
#include <cstring>

#include <sqlite3.h>

#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/lower_case.h"
#include "libs/sourcebook/sb-domain/text.h"

namespace sb_store::sqlite {
namespace {

constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS sources (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  origin TEXT NOT NULL,
  status TEXT NOT NULL,
  error TEXT,
  created_at TEXT NOT NULL,
  meta TEXT NOT NULL DEFAULT '{}'
);
-- An add looks its link up among the sources first: by this index, not by reading every source.
CREATE INDEX IF NOT EXISTS sources_origin ON sources(origin);
CREATE TABLE IF NOT EXISTS chunks (
  rowid INTEGER PRIMARY KEY,
  id TEXT UNIQUE NOT NULL,
  source_id TEXT NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  text TEXT NOT NULL,
  heading TEXT NOT NULL DEFAULT '',
  locator TEXT NOT NULL,
  embedding BLOB
);
CREATE INDEX IF NOT EXISTS chunks_source ON chunks(source_id, seq);
CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(
  text, heading, content='chunks', content_rowid='rowid', tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS chunks_ai AFTER INSERT ON chunks BEGIN
  INSERT INTO chunks_fts(rowid, text, heading) VALUES (new.rowid, new.text, new.heading);
END;
CREATE TRIGGER IF NOT EXISTS chunks_ad AFTER DELETE ON chunks BEGIN
  INSERT INTO chunks_fts(chunks_fts, rowid, text, heading) VALUES ('delete', old.rowid, old.text, old.heading);
END;
CREATE TABLE IF NOT EXISTS conversations (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  citations TEXT NOT NULL DEFAULT '[]',
  steps TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS pages (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  summary TEXT NOT NULL DEFAULT '',
  origin TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  dirty INTEGER NOT NULL DEFAULT 0
);
-- The map's pruning, after every placement, finds the levels left without pages under them among
-- the levels alone, never reading every page. Each index holds one kind, in row order.
CREATE INDEX IF NOT EXISTS pages_areas ON pages(kind) WHERE kind = 'area';
CREATE INDEX IF NOT EXISTS pages_domains ON pages(kind) WHERE kind = 'domain';
CREATE TABLE IF NOT EXISTS claims (
  rowid INTEGER PRIMARY KEY,
  id TEXT UNIQUE NOT NULL,
  page_id TEXT NOT NULL,
  ord INTEGER NOT NULL,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  cites TEXT NOT NULL DEFAULT '[]',
  origin TEXT NOT NULL,
  section TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  embedding BLOB
);
CREATE INDEX IF NOT EXISTS claims_page ON claims(page_id, ord);
-- The page list counts and names each page's claims from this index alone, never reading the rows
-- (their embeddings make them long).
CREATE INDEX IF NOT EXISTS claims_page_origin ON claims(page_id, ord, origin);
CREATE INDEX IF NOT EXISTS claims_origin ON claims(origin);
-- A page's view finds the pages citing the same chunks, and the pages linking to it, from this
-- index alone, never reading the claims' rows (their embeddings make them long).
CREATE INDEX IF NOT EXISTS claims_page_view ON claims(page_id, ord, cites, text);
CREATE VIRTUAL TABLE IF NOT EXISTS claims_fts USING fts5(
  text, title, tokenize='unicode61 remove_diacritics 2'
);
)sql";

// Indexes on added columns, made once those are there.
constexpr std::string_view kIndexesOfAddedColumns = R"sql(
-- A map level is found under its parent, and an emptied level by its children, without reading
-- every page. (No index leads with the kind: look-ups by kind meet the pages in row order.)
CREATE INDEX IF NOT EXISTS pages_parent ON pages(parent);
)sql";

// The columns that the tables' creation statements lack, added to older databases in this order.
struct AddedColumn {
  std::string_view table;
  std::string_view column;
  std::string_view declaration;
};
constexpr std::array<AddedColumn, 7> kAddedColumns{{
    {"sources", "wiki_status", "TEXT NOT NULL DEFAULT 'pending'"},
    {"sources", "wiki_error", "TEXT"},
    {"sources", "wiki_progress", "TEXT NOT NULL DEFAULT ''"},
    {"conversations", "books", "TEXT"},
    {"messages", "pages", "TEXT NOT NULL DEFAULT '[]'"},
    {"messages", "usage", "TEXT NOT NULL DEFAULT '{}'"},
    {"pages", "parent", "TEXT"},
}};

constexpr std::size_t kStatementCache = 64;
constexpr std::int64_t kClaimSegmentsMerged = 2;

orvex_sqlite::Result<void> prepare_schema(orvex_sqlite::Connection& conn) {
  // The log is cut back to nothing whenever a checkpoint has copied it into the database: a book
  // at rest keeps none of it (a person may have thousands of books, each with its own).
  for (std::string_view pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON", "PRAGMA busy_timeout = 5000",
                                  "PRAGMA journal_size_limit = 0"}) {
    if (auto done = conn.execute_batch(pragma); !done) return done;
  }
  if (auto done = conn.execute_batch(kSchema); !done) return done;
  for (const AddedColumn& added : kAddedColumns) {
    auto probe = conn.prepare("SELECT 1 FROM pragma_table_info('" + std::string(added.table) + "') WHERE name = ?1");
    if (!probe) return std::unexpected(probe.error());
    auto present = probe->query_row([](const orvex_sqlite::Statement&) -> orvex_sqlite::Result<bool> { return true; },
                                    added.column);
    if (present) continue;
    if (!present.error().is_no_row()) return std::unexpected(present.error());
    const std::string alter = "ALTER TABLE " + std::string(added.table) + " ADD COLUMN " + std::string(added.column) +
                              " " + std::string(added.declaration);
    if (auto done = conn.execute_batch(alter); !done) return done;
  }
  if (auto done = conn.execute_batch(kIndexesOfAddedColumns); !done) return done;
  // Claims are written a few at a time, one small segment of the full-text index per write; the
  // extraction prompt searches them with hundreds of words, each looked up in every segment. Two
  // segments of one level are merged at once, so the index keeps a logarithmic number of them.
  auto merge_at = conn.prepare("SELECT v FROM claims_fts_config WHERE k = 'crisismerge'");
  if (!merge_at) return std::unexpected(merge_at.error());
  auto set = merge_at->query_row([](const orvex_sqlite::Statement& row) { return row.get<std::int64_t>(0); });
  if (set && *set == kClaimSegmentsMerged) return {};
  if (!set && !set.error().is_no_row()) return std::unexpected(set.error());
  return conn.execute_batch("INSERT INTO claims_fts(claims_fts, rank) VALUES ('crisismerge', " +
                            std::to_string(kClaimSegmentsMerged) + ")");
}

}  // namespace

std::string marks(std::size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += '?';
  }
  return out;
}

orvex_sqlite::Blob vector_blob(std::span<const float> vector) {
  orvex_sqlite::Blob blob(vector.size() * 4);
  std::byte* out = blob.data();
  for (float f : vector) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    out[0] = static_cast<std::byte>(bits & 0xFF);
    out[1] = static_cast<std::byte>((bits >> 8) & 0xFF);
    out[2] = static_cast<std::byte>((bits >> 16) & 0xFF);
    out[3] = static_cast<std::byte>(bits >> 24);
    out += 4;
  }
  return blob;
}

vectors::Vector blob_vector(std::span<const std::byte> blob) {
  vectors::Vector vector(blob.size() / 4);
  const std::byte* in = blob.data();
  for (float& f : vector) {
    const std::uint32_t bits = std::to_integer<std::uint32_t>(in[0]) | (std::to_integer<std::uint32_t>(in[1]) << 8) |
                               (std::to_integer<std::uint32_t>(in[2]) << 16) |
                               (std::to_integer<std::uint32_t>(in[3]) << 24);
    f = std::bit_cast<float>(bits);
    in += 4;
  }
  return vector;
}

Result<std::string> json_text_checked(std::string text) {
  if (!orvex_json::valid_utf8(text)) return std::unexpected(StoreError::unreadable(orvex_json::utf8_error_text(text)));
  return text;
}

Result<std::shared_ptr<SqliteStorage>> SqliteStorage::open(const std::filesystem::path& path) {
  // A book holds what its person collects: its folder is theirs alone and the file 0600 before
  // SQLite first opens it. A failure here shows when SQLite opens the file.
  if (path.has_parent_path()) (void)orvex_fs::ensure_private_folder(path.parent_path());
  orvex_fs::create_private_if_missing(path);
  auto conn = orvex_sqlite::Connection::open(path.string(), orvex_sqlite::kDefaultOpen);
  if (!conn) return std::unexpected(StoreError::from(conn.error()));
  if (auto ready = prepare_schema(*conn); !ready) return std::unexpected(StoreError::from(ready.error()));
  // What an earlier run left in the log goes into the database now, and the log is emptied. A
  // reader elsewhere that keeps it from finishing is no failure: the next checkpoint finishes it.
  (void)conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  auto lower = orvex_sqlite::define_text_function(*conn, kLowerFunction,
                                                 [](std::string_view text) { return orvex_text::lower(text); });
  if (!lower) return std::unexpected(StoreError::from(lower.error()));
  auto key = orvex_sqlite::define_text_function(*conn, kNormFunction,
                                               [](std::string_view text) { return sb_domain::text::norm(text); });
  if (!key) return std::unexpected(StoreError::from(key.error()));
  conn->set_cache_capacity(kStatementCache);
  return std::shared_ptr<SqliteStorage>(new SqliteStorage(std::move(*conn)));
}

namespace {

// Waits out the writes of a burst, then rests the book; gives up once the book is gone.
orvex_engine::Task<void> rest_when_quiet(std::weak_ptr<SqliteStorage> weak) {
  for (;;) {
    co_await orvex_engine::sleep_for(SqliteStorage::kQuiet);
    if (weak.expired()) co_return;
    auto rested = [weak] {
      const std::shared_ptr<SqliteStorage> store = weak.lock();
      return store == nullptr || store->rest();
    };
    if (co_await orvex_engine::blocking(std::move(rested))) co_return;
  }
}

}  // namespace

SqliteStorage::SqliteStorage(orvex_sqlite::Connection conn) : conn_(std::move(conn)) {
  ::sqlite3_commit_hook(
      conn_.handle(),
      [](void* self) {
        static_cast<SqliteStorage*>(self)->committed();
        return 0;  // the commit goes ahead
      },
      this);
}

void SqliteStorage::committed() {
  last_write_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  if (rest_due_.exchange(true)) return;
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  std::weak_ptr<SqliteStorage> self = weak_from_this();
  // Without an engine (or while the store is being made) the log is emptied when the book is
  // closed or next opened.
  if (engine == nullptr || self.expired()) {
    rest_due_.store(false);
    return;
  }
  (void)orvex_engine::spawn(*engine, rest_when_quiet(std::move(self)));
}

bool SqliteStorage::rest() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch() -
                     std::chrono::steady_clock::duration(last_write_.load());
  if (since < kQuiet) return false;
  auto held = connection_lock_.hold();
  if (!held) return true;  // a poisoned store writes nothing more
  // Cleared before the checkpoint: a write from now on arranges a rest of its own.
  rest_due_.store(false);
  auto checkpoint = conn_.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!checkpoint) return false;
  // (busy, frames in the log, frames copied): busy when a reader elsewhere holds the log.
  auto busy = checkpoint->query_row([](const orvex_sqlite::Statement& row) { return row.get<std::int64_t>(0); });
  if (!busy || *busy != 0) {
    rest_due_.store(true);  // the engine's task tries again after the next quiet spell
    return false;
  }
  return true;
}

Result<vectors::SharedVectorSet> SqliteStorage::cached_vectors(Cache& cache,
                                                               const std::atomic<std::uint64_t>& generation,
                                                               std::string_view sql) {
  // The generation is read first: a write that lands while the set is built leaves the cache a
  // generation behind, so the next call builds again.
  const std::uint64_t seen = generation.load();
  auto held = cache.lock.hold();
  if (!held) return std::unexpected(StoreError::poisoned());
  if (cache.entry && cache.entry->generation == seen) return cache.entry->set;
  std::int64_t last_rowid = 0;
  auto rows = with_connection([&](orvex_sqlite::Connection& conn) -> Result<std::vector<std::pair<std::string, vectors::Vector>>> {
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(StoreError::from(stmt.error()));
    std::vector<std::pair<std::string, vectors::Vector>> rows;
    auto walked = (*stmt)->for_each([&](const orvex_sqlite::Statement& row) -> orvex_sqlite::Result<void> {
      auto id = row.get<std::string>(0);
      if (!id) return std::unexpected(id.error());
      auto blob = row.get<orvex_sqlite::Blob>(1);
      if (!blob) return std::unexpected(blob.error());
      auto rowid = row.get<std::int64_t>(2);
      if (!rowid) return std::unexpected(rowid.error());
      last_rowid = std::max(last_rowid, *rowid);
      rows.emplace_back(std::move(*id), blob_vector(*blob));
      return {};
    });
    if (!walked) return std::unexpected(StoreError::from(walked.error()));
    return rows;
  });
  if (!rows) return std::unexpected(rows.error());
  auto set = std::make_shared<const vectors::VectorSet>(vectors::VectorSet::from_rows(std::move(*rows)));
  cache.entry.emplace(Cache::Entry{seen, set, last_rowid});
  return set;
}

void SqliteStorage::count_added_claims(std::vector<NewVector> added) {
  auto held = claim_cache_.lock.hold();
  // Counted under the cache's lock, so that no other write takes the cache up in between.
  const std::uint64_t before = claim_generation_.fetch_add(1);
  if (!held || !claim_cache_.entry) return;
  Cache::Entry& entry = *claim_cache_.entry;
  // The set is the one before this write when no other write was counted since it was read,
  // and it holds none of these rows: a set read after this write committed (but before it was
  // counted) holds them already, and another write taken up first may have put later rows in
  // it. Rows are numbered in the order they were written, and the set holds them in that order.
  if (entry.generation != before || (!added.empty() && added.front().rowid <= entry.last_rowid)) {
    claim_cache_.entry.reset();
    return;
  }
  std::vector<std::pair<std::string, vectors::Vector>> rows;
  rows.reserve(added.size());
  std::int64_t last_rowid = entry.last_rowid;
  for (NewVector& row : added) {
    last_rowid = std::max(last_rowid, row.rowid);
    rows.emplace_back(std::move(row.id), std::move(row.vector));
  }
  // A new handle also when nothing was added: every counted write gives the next caller a new set,
  // as a rebuild would (the copy shares the rows).
  entry = Cache::Entry{before + 1, std::make_shared<const vectors::VectorSet>(entry.set->extended(std::move(rows))),
                       last_rowid};
}

Result<vectors::SharedVectorSet> SqliteStorage::claim_vectors() {
  return cached_vectors(claim_cache_, claim_generation_,
                        "SELECT id, embedding, rowid FROM claims WHERE embedding IS NOT NULL");
}

Result<vectors::SharedVectorSet> SqliteStorage::chunk_vectors() {
  return cached_vectors(chunk_cache_, chunk_generation_,
                        "SELECT c.id, c.embedding, c.rowid FROM chunks c JOIN sources s ON s.id = c.source_id "
                        "WHERE c.embedding IS NOT NULL AND s.status = 'ready'");
}

}  // namespace sb_store::sqlite
