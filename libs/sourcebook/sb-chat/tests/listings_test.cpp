// The kept lists of a book answer as the store does after every kind of write, through the book's
// own connection or through another one, and are kept only while nothing was written.
#include "libs/sourcebook/sb-chat/listings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "libs/platform/sqlite/sqlite.h"
#include "libs/sourcebook/sb-chat/tests/chat_fixture.h"

namespace sb_chat::testing {
namespace {

class ListingsTest : public ContextTest {
 public:
  // For the table of writes.
  using ContextTest::claim;
  using ContextTest::page;
  using ContextTest::source;

  void expect_as_store(listings::Listings& kept, const Shelf& shelf, const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(*kept.sources(), *shelf.store->sources());
    EXPECT_EQ(*kept.pages(), *shelf.store->pages());
  }
  void other_connection(const std::filesystem::path& db, const char* sql) {
    auto conn = orvex_sqlite::Connection::open(db.string());
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->execute_batch("PRAGMA busy_timeout = 5000;").has_value());
    ASSERT_TRUE(conn->execute_batch(sql).has_value());
  }
};

struct Write {
  const char* what;
  std::function<void(ListingsTest&, const Shelf&, const std::filesystem::path& db)> run;
};

TEST_F(ListingsTest, AnswerAsTheStoreAfterEveryWrite) {
  const Shelf shelf = book("b", "Book");
  const auto db = dir_.path() / "b" / "sourcebook.db";
  const std::vector<Write> writes = {
      {"a source added", [](ListingsTest& t, const Shelf& s, const auto&) { t.source(s, "First", {"alpha beta"}); }},
      {"a source's status changed",
       [](ListingsTest&, const Shelf& s, const auto&) {
         sb_store::SourceUpdate update;
         update.wiki_status = "building";
         ASSERT_TRUE(s.store->update_source((*s.store->sources())[0].id, update).has_value());
       }},
      {"a page made", [](ListingsTest& t, const Shelf& s, const auto&) { t.page(s, "topic", "Cats"); }},
      {"a claim added",
       [](ListingsTest& t, const Shelf& s, const auto&) {
         t.claim(s, t.page(s, "topic", "Cats"), "fact", "Cats purr.", {}, "src");
       }},
      {"a summary set",
       [](ListingsTest& t, const Shelf& s, const auto&) {
         ASSERT_TRUE(s.store->set_summary(t.page(s, "topic", "Cats").id, "About cats.").has_value());
       }},
      {"a page placed",
       [](ListingsTest& t, const Shelf& s, const auto&) {
         ASSERT_TRUE(s.store->place(t.page(s, "topic", "Cats").id, "Animals").has_value());
       }},
      {"a source renamed by another connection",
       [](ListingsTest& t, const Shelf&, const auto& path) {
         t.other_connection(path, "UPDATE sources SET title = 'Renamed';");
       }},
      {"a page renamed by another connection",
       [](ListingsTest& t, const Shelf&, const auto& path) {
         t.other_connection(path, "UPDATE pages SET title = 'Felines' WHERE title = 'Cats';");
       }},
      {"a page deleted",
       [](ListingsTest&, const Shelf& s, const auto&) {
         const auto pages = s.store->pages();  // held: the loop reads into it
         ASSERT_TRUE(pages.has_value());
         for (const auto& p : *pages) {
           if (p.title == "Felines") ASSERT_TRUE(s.store->delete_page(p.id).has_value());
         }
       }},
      {"a source deleted",
       [](ListingsTest&, const Shelf& s, const auto&) {
         ASSERT_TRUE(s.store->delete_source((*s.store->sources())[0].id).has_value());
       }},
  };
  listings::Listings kept(std::static_pointer_cast<sb_store::sqlite::SqliteStorage>(shelf.store));
  expect_as_store(kept, shelf, "nothing written");
  for (const Write& write : writes) {
    (void)kept.sources();
    (void)kept.pages();  // both kept from before the write
    write.run(*this, shelf, db);
    expect_as_store(kept, shelf, write.what);
  }
}

TEST_F(ListingsTest, KeptWhileNothingIsWritten) {
  const Shelf shelf = book("b", "Book");
  source(shelf, "First", {"alpha beta"});
  listings::Listings kept(std::static_pointer_cast<sb_store::sqlite::SqliteStorage>(shelf.store));
  const auto pages = kept.pages();
  const auto sources = kept.sources();
  // Reads change nothing: the same lists answer.
  (void)shelf.store->sources();
  (void)shelf.store->pages();
  EXPECT_EQ(kept.pages(), pages);
  EXPECT_EQ(kept.sources(), sources);
  page(shelf, "topic", "Cats");
  EXPECT_NE(kept.pages(), pages);
  EXPECT_EQ(kept.pages()->size(), 1u);
}

}  // namespace
}  // namespace sb_chat::testing
