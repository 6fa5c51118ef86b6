#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <stdexcept>

#include "libs/platform/fs/file.h"
#include "libs/sourcebook/sb-store/tests/book_fixture.h"
#include "libs/testing/eventually.h"
#include "libs/testing/process_engine.h"
#include "libs/testing/sqlite_cli.h"

namespace sb_store::testing {
namespace {

using ::testing::HasSubstr;
using sb_domain::model::Citation;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(BookDatabaseOpenTest, CreatesPrivateFoldersFileAndTheWholeSchema) {
  orvex_testing::TempDir dir;
  const auto db = dir.path() / "a" / "b" / "c" / "sourcebook.db";
  {
    auto store = sqlite::SqliteStorage::open(db);
    ASSERT_TRUE(store.has_value()) << store.error().to_string();
  }
  for (const auto& folder : {dir.path() / "a", dir.path() / "a" / "b", dir.path() / "a" / "b" / "c"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(orvex_testing::sqlite3_run(db, "PRAGMA journal_mode;"), "wal\n");

  const std::string schema = orvex_testing::sqlite3_run(db, ".schema");
  for (const char* made : {"CREATE TABLE sources", "CREATE INDEX sources_origin", "CREATE TABLE chunks", "CREATE INDEX chunks_source",
                           "CREATE VIRTUAL TABLE chunks_fts USING fts5", "CREATE TRIGGER chunks_ai",
                           "CREATE TRIGGER chunks_ad", "CREATE TABLE conversations", "CREATE TABLE messages",
                           "CREATE TABLE pages", "CREATE TABLE claims", "CREATE INDEX claims_page",
                           "CREATE INDEX claims_origin", "CREATE INDEX claims_page_view",
                           "CREATE INDEX pages_parent",
                           "CREATE VIRTUAL TABLE claims_fts USING fts5"}) {
    EXPECT_THAT(schema, HasSubstr(made));
  }
  // Every table ends with the columns added to older databases, in their order.
  const struct {
    const char* table;
    const char* columns;
  } tables[] = {
      {"sources", "id,kind,title,origin,status,error,created_at,meta,wiki_status,wiki_error,wiki_progress"},
      {"chunks", "rowid,id,source_id,seq,text,heading,locator,embedding"},
      {"conversations", "id,title,created_at,books"},
      {"messages", "id,conversation_id,role,content,citations,steps,created_at,pages,usage"},
      {"pages", "id,kind,title,summary,origin,created_at,updated_at,dirty,parent"},
      {"claims", "rowid,id,page_id,ord,kind,text,cites,origin,section,created_at,embedding"},
  };
  for (const auto& t : tables) {
    EXPECT_EQ(orvex_testing::sqlite3_run(
                  db, "SELECT group_concat(name, ',') FROM pragma_table_info('" + std::string(t.table) + "');"),
              std::string(t.columns) + "\n");
  }

  // Opening again changes nothing.
  {
    auto again = sqlite::SqliteStorage::open(db);
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
  }
  EXPECT_EQ(orvex_testing::sqlite3_run(db, ".schema"), schema);
}

// A book's log does not outlast what wrote it: opening a book folds what is in its log into the
// database and empties it, while what was written stays readable to every holder.
// The bytes of a book's write-ahead log; 0 when it has none.
std::uintmax_t log_size(const std::filesystem::path& db) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(db.string() + "-wal", ec);
  return ec ? 0 : size;
}

TEST(BookDatabaseOpenTest, OpeningABookEmptiesItsLogAndKeepsWhatWasWritten) {
  orvex_testing::TempDir dir;
  const auto db = dir.path() / "sourcebook.db";
  const auto log_bytes = [&] { return log_size(db); };
  auto first = sqlite::SqliteStorage::open(db);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(log_bytes(), 0u);  // a new book's schema is in the database, not in its log
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE((*first)->add_source(sb_domain::model::Kind::Web, std::string(2000, 'x'), "o" + std::to_string(i), {}));
  }
  EXPECT_GT(log_bytes(), 100'000u);

  auto second = sqlite::SqliteStorage::open(db);  // as a later start opens it
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  EXPECT_EQ(log_bytes(), 0u);
  for (const auto& store : {*first, *second}) {
    auto sources = store->sources();
    ASSERT_TRUE(sources.has_value());
    EXPECT_EQ(sources->size(), 50u);
  }
  EXPECT_EQ(orvex_testing::sqlite3_run(db, "SELECT count(*) FROM sources;"), "50\n");
}

// A book at rest keeps no log: once a burst of writes has been quiet for a while, its log is
// emptied into the database while the book stays open (a person may have thousands of books open,
// and a start that finds their logs full spends seconds emptying them). Every burst rests again.
TEST(BookDatabaseOpenTest, ABookAtRestKeepsNoLog) {
  orvex_testing::process_engine();
  orvex_testing::TempDir dir;
  const auto db = dir.path() / "sourcebook.db";
  const auto log_bytes = [&] { return log_size(db); };
  auto store = sqlite::SqliteStorage::open(db);
  ASSERT_TRUE(store.has_value()) << store.error().to_string();
  for (int burst = 0; burst < 2; ++burst) {
    SCOPED_TRACE(burst);
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE((*store)->add_source(sb_domain::model::Kind::Web, std::string(2000, 'x'),
                                       "o" + std::to_string(burst) + "-" + std::to_string(i), {}));
    }
    EXPECT_GT(log_bytes(), 100'000u);
    EXPECT_TRUE(orvex_testing::eventually([&] { return log_bytes() == 0; }));
    EXPECT_EQ(orvex_testing::sqlite3_run(db, "SELECT count(*) FROM sources;"), std::to_string(50 * (burst + 1)) + "\n");
  }
  auto sources = (*store)->sources();
  ASSERT_TRUE(sources.has_value());
  EXPECT_EQ(sources->size(), 100u);
}

TEST(BookDatabaseOpenTest, UpgradesAnOlderDatabaseKeepingItsRows) {
  orvex_testing::TempDir dir;
  const auto db = dir.path() / "sourcebook.db";
  orvex_testing::sqlite3_run(db, R"sql(
CREATE TABLE sources (id TEXT PRIMARY KEY, kind TEXT NOT NULL, title TEXT NOT NULL, origin TEXT NOT NULL,
  status TEXT NOT NULL, error TEXT, created_at TEXT NOT NULL, meta TEXT NOT NULL DEFAULT '{}');
CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL, content TEXT NOT NULL, citations TEXT NOT NULL DEFAULT '[]', steps TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL);
CREATE TABLE pages (id TEXT PRIMARY KEY, kind TEXT NOT NULL, title TEXT NOT NULL, summary TEXT NOT NULL DEFAULT '',
  origin TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, dirty INTEGER NOT NULL DEFAULT 0);
INSERT INTO sources (id, kind, title, origin, status, created_at) VALUES ('src_old', 'pdf', 'Old', 'old.pdf', 'ready', 't0');
INSERT INTO conversations VALUES ('conv_1', 'Chat', 't0');
INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES ('msg_1', 'conv_1', 'user', 'hi', 't0');
INSERT INTO pages (id, kind, title, created_at, updated_at) VALUES ('p', 'topic', 'P', 't0', 't0');
)sql");
  auto store = sqlite::SqliteStorage::open(db);
  ASSERT_TRUE(store.has_value()) << store.error().to_string();
  EXPECT_EQ(orvex_testing::sqlite3_run(
                db, ".mode list\n.nullvalue NULL\n"
                    "SELECT wiki_status, wiki_error, '[' || wiki_progress || ']' FROM sources;"
                    "SELECT books FROM conversations; SELECT pages, usage FROM messages; SELECT parent FROM pages;"),
            "pending|NULL|[]\nNULL\n[]|{}\nNULL\n");
  // The look-up indexes are built for the rows already there, also those on added columns.
  const std::string indexes = orvex_testing::sqlite3_run(db, "SELECT name FROM sqlite_master WHERE type = 'index';");
  for (const char* index : {"sources_origin", "claims_page_view", "pages_parent"}) {
    EXPECT_THAT(indexes, HasSubstr(index));
  }
  // The claims' full-text index merges its segments two at a time.
  EXPECT_EQ(orvex_testing::sqlite3_run(db, "SELECT v FROM claims_fts_config WHERE k = 'crisismerge';"), "2\n");
  // The map's pruning looks each level's children up by index, never reading every page for it.
  EXPECT_THAT(orvex_testing::sqlite3_run(db, "EXPLAIN QUERY PLAN DELETE FROM pages WHERE kind = 'area' AND NOT EXISTS "
                                             "(SELECT 1 FROM pages c WHERE c.parent = pages.id);"),
              HasSubstr("SEARCH c USING COVERING INDEX pages_parent (parent=?)"));
  auto old = (*store)->source("src_old");
  ASSERT_TRUE(old.has_value() && old->has_value());
  EXPECT_EQ((*old)->kind, sb_domain::model::Kind::Pdf);
  EXPECT_EQ((*old)->wiki_status, "pending");
  EXPECT_EQ((*old)->wiki_progress, "");
}

TEST(BookColumnsTest, JsonColumnsFallBackAndBlobsAreLittleEndian) {
  EXPECT_TRUE(sqlite::json_col<std::vector<Citation>>(std::string("{}"), {}).empty());
  EXPECT_TRUE(sqlite::json_col<std::vector<Citation>>(std::string(R"([{"n":1}])"), {}).empty());
  EXPECT_TRUE(sqlite::json_col<std::vector<std::string>>(std::string("[1]"), {}).empty());
  EXPECT_EQ(sqlite::json_col<std::vector<std::string>>(std::string(R"(["a"])"), {}), std::vector<std::string>{"a"});
  EXPECT_TRUE(sqlite::json_col<orvex_json::Object>(std::nullopt, {}).empty());
  EXPECT_TRUE(sqlite::json_col<orvex_json::Object>(std::string("not json"), {}).empty());
  EXPECT_TRUE(sqlite::json_col<orvex_json::Object>(std::string("[]"), {}).empty());

  const std::vector<float> v{1.0f, -2.5f};
  const auto blob = sqlite::vector_blob(v);
  const std::vector<std::byte> expected{std::byte{0x00}, std::byte{0x00}, std::byte{0x80}, std::byte{0x3F},
                                        std::byte{0x00}, std::byte{0x00}, std::byte{0x20}, std::byte{0xC0}};
  EXPECT_EQ(blob, expected);
  EXPECT_EQ(sqlite::blob_vector(blob), v);
  auto ragged = blob;
  ragged.push_back(std::byte{0x01});
  EXPECT_EQ(sqlite::blob_vector(ragged), v);

  EXPECT_EQ(sqlite::marks(0), "");
  EXPECT_EQ(sqlite::marks(1), "?");
  EXPECT_EQ(sqlite::marks(3), "?,?,?");
}

class BookDatabaseTest : public BookTest {};

TEST_F(BookDatabaseTest, PlainDeleteCascadesAndDamagedColumnsReadAsFallbacks) {
  const auto src = add("Doc", "https://example.org/doc");
  const std::vector<sb_domain::model::Chunk> chunks{chunk(src.id, 0, "alpha"), chunk(src.id, 1, "beta")};
  ASSERT_TRUE(store_->replace_chunks(src.id, chunks, std::vector<vectors::Vector>{{1, 0}, {0, 1}}).has_value());

  shell("UPDATE sources SET meta = 'not json'; UPDATE chunks SET locator = '[1,2]' WHERE seq = 0;"
        "UPDATE chunks SET embedding = zeroblob(1030) WHERE seq = 1;");
  EXPECT_TRUE(store_->source(src.id).value()->meta.empty());
  EXPECT_TRUE(store_->chunk_at(src.id, 0).value()->locator.empty());
  EXPECT_EQ(store_->chunk_at(src.id, 1).value()->locator, chunks[1].locator);
  // The 1,030-byte blob is 257 floats, its 2 trailing bytes ignored.
  shell("UPDATE chunks SET embedding = NULL WHERE seq = 0;");
  set_status(src.id, "ready");
  auto set = store_->chunk_vectors();
  ASSERT_TRUE(set.has_value()) << set.error().to_string();
  EXPECT_EQ((*set)->dim(), 257u);
  EXPECT_EQ((*set)->ids(), std::vector<std::string>{src.id + ":1"});

  // A plain DELETE on the store's own connection takes the chunks along.
  auto deleted = store_->with_connection([&](orvex_sqlite::Connection& conn) -> Result<std::int64_t> {
    auto n = conn.exec_cached("DELETE FROM sources");
    if (!n) return std::unexpected(StoreError::from(n.error()));
    return *n;
  });
  ASSERT_EQ(deleted.value(), 1);
  EXPECT_EQ(shell("SELECT count(*) FROM chunks; SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'alpha';"),
            "0\n0\n");
}

TEST_F(BookDatabaseTest, AHolderThatThrewPoisonsTheStoreUntilReopened) {
  add("Doc", "o1");
  EXPECT_THROW(store_->with_connection([](orvex_sqlite::Connection&) -> Result<void> {
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  const std::string poisoned = "the database lock was poisoned";
  auto listed = store_->sources();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().to_string(), poisoned);
  auto added = store_->add_source(sb_domain::model::Kind::Pdf, "x", "o2", {});
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().to_string(), poisoned);
  auto vectors = store_->chunk_vectors();
  ASSERT_FALSE(vectors.has_value());
  EXPECT_EQ(vectors.error().to_string(), poisoned);

  store_.reset();
  store_ = open_store();
  auto reopened = store_->sources();
  ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
  EXPECT_EQ(reopened->size(), 1u);
}

TEST_F(BookDatabaseTest, AWriteWaitsForAnotherProcessWithinTheBusyTimeout) {
  orvex_testing::HeldWriteLock lock(db_);
  std::promise<void> starting;
  auto writer = std::async(std::launch::async, [&] {
    starting.set_value();
    return store_->add_source(sb_domain::model::Kind::Web, "Doc", "o", {});
  });
  starting.get_future().wait();
  lock.release();
  auto added = writer.get();
  ASSERT_TRUE(added.has_value()) << added.error().to_string();
  EXPECT_EQ(shell("SELECT title FROM sources;"), "Doc\n");
}

TEST_F(BookDatabaseTest, BadInputIsAClearErrorAndChangesNothing) {
  const auto src = add("Doc", "o");
  ASSERT_TRUE(store_->replace_chunks(src.id, std::vector{chunk(src.id, 0, "alpha beta")}, {}).has_value());
  const std::string before = shell(".dump");

  auto bad_query = store_->chunk_fts("\"alpha", 10);
  ASSERT_FALSE(bad_query.has_value());
  EXPECT_THAT(bad_query.error().to_string(), ::testing::StartsWith("database error: "));
  EXPECT_THAT(bad_query.error().to_string(), HasSubstr("unterminated string"));

  // A meta or locator holding text that is not UTF-8 would not read back: nothing is stored.
  orvex_json::Object bad_meta;
  bad_meta.push_back("title", orvex_json::Value(std::string("caf\xE9")));
  auto added = store_->add_source(sb_domain::model::Kind::Web, "Other", "o2", bad_meta);
  ASSERT_FALSE(added.has_value());
  EXPECT_THAT(added.error().to_string(), ::testing::StartsWith("stored data is unreadable: "));
  SourceUpdate update;
  update.title = "Renamed";
  update.meta = bad_meta;
  auto updated = store_->update_source(src.id, update);
  ASSERT_FALSE(updated.has_value());
  EXPECT_THAT(updated.error().to_string(), ::testing::StartsWith("stored data is unreadable: "));
  auto bad_chunk = chunk(src.id, 0, "gamma");
  bad_chunk.locator = bad_meta;
  auto replaced = store_->replace_chunks(src.id, std::vector{bad_chunk}, {});
  ASSERT_FALSE(replaced.has_value());
  EXPECT_THAT(replaced.error().to_string(), ::testing::StartsWith("stored data is unreadable: "));

  EXPECT_EQ(shell(".dump"), before);
}

}  // namespace
}  // namespace sb_store::testing
