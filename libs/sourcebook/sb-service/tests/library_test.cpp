#include "libs/sourcebook/sb-service/library.h"
#include "libs/sourcebook/sb-service/tests/library_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/json.h"
#include "libs/sourcebook/sb-embed/hash.h"
#include "libs/sourcebook/sb-ingest/tests/ingest_book.h"
#include "libs/sourcebook/sb-wiki/tests/wiki_fixture.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/fake_sb_llm.h"
#include "libs/testing/files.h"
#include "libs/testing/loopback_gate.h"
#include "libs/testing/nginx.h"
#include "libs/testing/processes.h"
#include "libs/testing/reporting_child.h"

namespace sb_service::library {
namespace {

namespace fs = std::filesystem;
using orvex_testing::eventually;

using testing::LibraryTest;
using testing::kPage;
using testing::tree;

TEST_F(LibraryTest, AnEmptyFolderGetsMySourcebookInPrivateFolders) {
  auto library = opened();
  ASSERT_TRUE(library);
  const auto books = library->books().value();
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(*books[0].string_at("id"), "my-sourcebook");
  EXPECT_EQ(*books[0].string_at("name"), "My sourcebook");
  std::vector<std::string> keys;
  for (const auto& [key, value] : books[0].as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "created_at", "sources", "ready"}));
  for (const fs::path& made : {folder_, folder_ / "books", folder_ / "books" / "my-sourcebook"}) {
    EXPECT_EQ(sb_ingest::testing::mode_of(made), 0700u) << made;
  }
  // The manifest is compact JSON, id, name and creation time in that order.
  const std::string text = orvex_testing::read_file(folder_ / "books" / "my-sourcebook" / "book.json");
  EXPECT_TRUE(text.starts_with(R"({"id":"my-sourcebook","name":"My sourcebook","created_at":")")) << text;
  EXPECT_TRUE(text.ends_with("+00:00\"}")) << text;
}

TEST_F(LibraryTest, TheSingleBookLayoutMovesIntoMain) {
  {
    auto store = *sb_store::sqlite::SqliteStorage::open(folder_ / "sourcebook.db");
    ASSERT_TRUE(store->add_source(sb_domain::model::Kind::Web, "Old", "https://example.org/old", {}).has_value());
  }
  orvex_testing::write_file(folder_ / "files" / "old.pdf", "%PDF-1.4");
  auto library = opened();
  ASSERT_TRUE(library);
  EXPECT_FALSE(fs::exists(folder_ / "sourcebook.db"));
  EXPECT_FALSE(fs::exists(folder_ / "files"));
  EXPECT_EQ(orvex_testing::read_file(folder_ / "books" / "main" / "files" / "old.pdf"), "%PDF-1.4");
  const auto books = library->books().value();
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(*books[0].string_at("id"), "main");
  EXPECT_EQ(*books[0].string_at("name"), "My sourcebook");
  EXPECT_EQ(books[0].find("sources")->to_i64(), 1);
  bool logged = false;
  for (const auto& line : orvex_testing::captured_log().take()) {
    logged |= line.text.starts_with("moved the existing sourcebook path=");
  }
  EXPECT_TRUE(logged);

  // With a folder "main" already there, nothing moves.
  orvex_testing::write_file(folder_ / "sourcebook.db", "not moved");
  auto again = opened();
  ASSERT_TRUE(again);
  EXPECT_EQ(orvex_testing::read_file(folder_ / "sourcebook.db"), "not moved");
  EXPECT_EQ(ids(*again), std::vector<std::string>{"main"});
}

TEST_F(LibraryTest, NamesMakeIds) {
  auto library = opened();
  ASSERT_TRUE(library);
  const std::string hundred(100, 'q');
  struct Case {
    std::string name;
    std::string id;
    std::string stored_name;
  };
  const Case cases[] = {
      {"   ", "untitled-sourcebook", "Untitled sourcebook"},
      {"\u00e9a\u00e8b\u00eac\u00ef", "a-b-c", "\u00e9a\u00e8b\u00eac\u00ef"},
      {"?!.,;:", "book", "?!.,;:"},
      {"  Cats & Dogs: notes  ", "cats-dogs-notes", "Cats & Dogs: notes"},
      {hundred, std::string(40, 'q'), hundred},
  };
  for (const auto& c : cases) {
    auto info = library->create(c.name);
    ASSERT_TRUE(info.has_value()) << c.name;
    EXPECT_EQ(*info->string_at("id"), c.id) << c.name;
    EXPECT_EQ(*info->string_at("name"), c.stored_name) << c.name;
  }
  auto clash = library->create(hundred);
  ASSERT_TRUE(clash.has_value());
  const std::string id = *clash->string_at("id");
  EXPECT_EQ(id.size(), 45u);
  EXPECT_TRUE(id.starts_with(std::string(40, 'q') + "-")) << id;
  EXPECT_TRUE(library->exists(id));
}

TEST_F(LibraryTest, ExistsChecksTheIdAndTheManifest) {
  auto library = opened();
  ASSERT_TRUE(library);
  manifest("a_b-1", "{}");
  fs::create_directories(folder_ / "books" / "empty");
  manifest("Upper", "{}");
  const std::pair<std::string, bool> cases[] = {
      {"my-sourcebook", true}, {"a_b-1", true},         {"empty", false},         {"Upper", false},
      {"", false},             {std::string(65, 'a'), false}, {"../books", false}, {"none", false},
  };
  for (const auto& [id, exists] : cases) EXPECT_EQ(library->exists(id), exists) << id;
  EXPECT_EQ(library->get("Upper").error(), ServiceError::not_found("sourcebook"));
}

// A book opens whatever its manifest holds: a manifest that is not JSON counts as empty, a
// missing or non-text name is the book id, a missing or non-text creation time the empty text.
TEST_F(LibraryTest, ABookOpensWhateverItsManifestHolds) {
  auto library = opened();
  ASSERT_TRUE(library);
  const struct {
    const char* id;
    const char* text;
    const char* name;
    const char* created_at;
  } cases[] = {
      {"empty-1a2b", "{}", "empty-1a2b", ""},
      {"text-1a2b", "not json", "text-1a2b", ""},
      {"list-1a2b", "[]", "list-1a2b", ""},
      {"whole-1a2b", R"({"id":"other","name":"Physics","created_at":"2025-03-04T05:06:07+00:00"})", "Physics",
       "2025-03-04T05:06:07+00:00"},
      {"typed-1a2b", R"({"name":7,"created_at":null})", "typed-1a2b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    manifest(c.id, c.text);
    auto book = library->get(c.id);
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    EXPECT_EQ((*book)->name(), c.name);
    EXPECT_EQ((*book)->created_at(), c.created_at);
  }
}

TEST_F(LibraryTest, ManifestsAreListedOldestFirst) {
  manifest("late", R"({"id":"other","name":"Late","created_at":"2026-03-02T00:00:00+00:00"})");
  manifest("early", R"({"name":"Early","created_at":"2026-03-01T00:00:00+00:00"})");
  manifest("tie-a", R"({"name":"Tie","created_at":"2026-03-01T12:00:00+00:00"})");
  manifest("tie-b", R"({"name":"Tie","created_at":"2026-03-01T12:00:00+00:00"})");
  manifest("array", "[1, 2]");
  manifest("untimed", R"({"name": 5})");
  auto library = opened();
  ASSERT_TRUE(library);
  std::vector<std::string> ties;  // directory order
  for (const auto& entry : fs::directory_iterator(folder_ / "books")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("tie-")) ties.push_back(name);
  }
  EXPECT_EQ(ids(*library), (std::vector<std::string>{"untimed", "early", ties[0], ties[1], "late"}));
  // The folder's name wins over the manifest's id; a name that is no text shows the id.
  auto late = library->get("late");
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ((*late)->name(), "Late");
  EXPECT_EQ((*library->get("untimed"))->name(), "untimed");
  // A manifest that is no object is not listed, but the book still opens.
  auto array = library->get("array");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ((*array)->name(), "array");
  EXPECT_EQ((*array)->created_at(), "");
}

// A manifest read as a file within its bound: one a FIFO, a link to the zero device, a folder or a
// file over the bound stands in for is never waited on nor read whole; the book is left out of the
// list with one line in the log however often the list is read, and opens under its id. A
// manifest at the bound, a long name padding it out, is read as it is.
TEST_F(LibraryTest, AManifestThatCannotBeReadAsAFileWithinItsBoundIsSaidAndLeftOut) {
  auto library = opened();
  ASSERT_TRUE(library);
  enum class Put { fifo, zero_device, folder, oversized, at_bound };
  const struct {
    const char* id;
    Put put;
    const char* cause;  // none: read as it is
  } cases[] = {
      {"fifo", Put::fifo, "not a regular file"},
      {"zero", Put::zero_device, "not a regular file"},
      {"folder", Put::folder, "Is a directory"},
      {"oversized", Put::oversized, "File too large"},
      {"at-bound", Put::at_bound, nullptr},
  };
  const auto padded = [](std::size_t size) {
    const std::string head = R"({"name":")";
    const std::string tail = R"(","created_at":"2026-03-01T00:00:00+00:00"})";
    return head + std::string(size - head.size() - tail.size(), 'n') + tail;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path file = folder_ / "books" / c.id / "book.json";
    fs::create_directories(file.parent_path());
    switch (c.put) {
      case Put::fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
      case Put::zero_device: fs::create_symlink("/dev/zero", file); break;
      case Put::folder: fs::create_directory(file); break;
      case Put::oversized: orvex_testing::write_file(file, padded(kManifestBytes + 1)); break;
      case Put::at_bound: orvex_testing::write_file(file, padded(kManifestBytes)); break;
    }
    orvex_testing::captured_log().take();
    const auto listed = ids(*library);
    (void)ids(*library);
    const bool shown = std::find(listed.begin(), listed.end(), c.id) != listed.end();
    auto book = library->get(c.id);
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    const auto lines = orvex_testing::captured_log().take();
    if (!c.cause) {
      EXPECT_TRUE(shown);
      const std::string whole = padded(kManifestBytes);
      EXPECT_EQ((*book)->name(), whole.substr(9, whole.find('"', 9) - 9));
      EXPECT_TRUE(lines.empty());
      continue;
    }
    EXPECT_FALSE(shown);
    EXPECT_EQ((*book)->name(), c.id);
    // One for the listings, one for the opening.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
      EXPECT_EQ(line.level, orvex_log::Level::warn);
      EXPECT_NE(line.text.find(file.string()), std::string::npos) << line.text;
      EXPECT_NE(line.text.find(c.cause), std::string::npos) << line.text;
    }
  }
}

// The listing keeps the manifests it read, and reads one again whenever its file changed: written
// in place at the same size, replaced whole, or removed.
TEST_F(LibraryTest, AChangedManifestIsListedAsItIsNow) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::optional<std::string> name;  // none: the book is no longer listed
  };
  const Case cases[] = {
      {"in place", [](const fs::path& file) { orvex_testing::write_file(file, R"({"name":"Bravo"})"); }, "Bravo"},
      {"replaced",
       [](const fs::path& file) { ASSERT_TRUE(library::write_manifest(file.parent_path(), orvex_json::Object{{"name", "Other"}})); },
       "Other"},
      {"removed", [](const fs::path& file) { fs::remove(file); }, std::nullopt},
  };
  auto library = opened();
  ASSERT_TRUE(library);
  auto name_listed = [&](const std::string& id) -> std::optional<std::string> {
    for (const auto& manifest : library->manifests()) {
      const orvex_json::Value value(manifest);
      if (const std::string* at = value.string_at("id"); at != nullptr && *at == id) {
        const std::string* name = value.string_at("name");
        return name != nullptr ? *name : std::string();
      }
    }
    return std::nullopt;
  };
  for (const Case& c : cases) {
    const std::string id = "book-" + std::to_string(&c - cases);
    manifest(id, R"({"name":"Alpha"})");
    const fs::path file = folder_ / "books" / id / "book.json";
    // Once the file's times are past the file system clock's tick, the listing keeps what it read.
    ASSERT_TRUE(orvex_testing::eventually([&] { return orvex_fs::settled_stamp(file).has_value(); })) << c.what;
    EXPECT_EQ(name_listed(id), "Alpha") << c.what;
    EXPECT_EQ(name_listed(id), "Alpha") << c.what;
    c.change(file);
    // Listed once the new version settled too, when only the stamp tells the two apart.
    ASSERT_TRUE(orvex_testing::eventually([&] { return !fs::exists(file) || orvex_fs::settled_stamp(file).has_value(); }));
    EXPECT_EQ(name_listed(id), c.name) << c.what;
  }
}

// The kept listing follows every change of the folder: a manifest whose time moves it, a book
// folder gone, a new one; books and manifests list in one order at each step.
TEST_F(LibraryTest, TheListingFollowsTheFolder) {
  const auto stamped = [](const char* at) { return std::string(R"({"name":"N","created_at":")") + at + "\"}"; };
  manifest("a", stamped("2026-03-01T00:00:00+00:00"));
  manifest("b", stamped("2026-03-02T00:00:00+00:00"));
  manifest("c", stamped("2026-03-03T00:00:00+00:00"));
  auto library = opened();
  ASSERT_TRUE(library);
  const auto listed_ids = [&] {
    std::vector<std::string> out;
    for (const auto& manifest : library->manifests()) out.push_back(*orvex_json::Value(manifest).string_at("id"));
    EXPECT_EQ(out, ids(*library));
    return out;
  };
  const auto settled = [&](const std::string& id) {
    return orvex_testing::eventually(
        [&] { return orvex_fs::settled_stamp(folder_ / "books" / id / "book.json").has_value(); });
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> listed;
  };
  const std::vector<Step> steps = {
      {"as made", [] {}, {"a", "b", "c"}},
      {"the last made the oldest", [&] { manifest("c", stamped("2026-02-01T00:00:00+00:00")); }, {"c", "a", "b"}},
      {"a folder gone", [&] { fs::remove_all(folder_ / "books" / "a"); }, {"c", "b"}},
      {"a new folder", [&] { manifest("d", stamped("2026-03-05T00:00:00+00:00")); }, {"c", "b", "d"}},
      {"a manifest that no longer reads", [&] { manifest("b", "not json"); }, {"c", "d"}},
  };
  for (const Step& step : steps) {
    step.change();
    for (const char* id : {"a", "b", "c", "d"}) {
      if (fs::exists(folder_ / "books" / id / "book.json")) ASSERT_TRUE(settled(id)) << step.what;
    }
    EXPECT_EQ(listed_ids(), step.listed) << step.what;
    EXPECT_EQ(listed_ids(), step.listed) << step.what << ", listed again";
  }
}

TEST_F(LibraryTest, TheLastBookIsNeverDeleted) {
  auto library = opened();
  ASSERT_TRUE(library);
  auto second = library->create("Second");
  ASSERT_TRUE(second.has_value());
  auto held = library->get("second");
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(library->remove("second").has_value());
  EXPECT_FALSE(fs::exists(folder_ / "books" / "second"));
  EXPECT_EQ(library->get("second").error(), ServiceError::not_found("sourcebook"));
  EXPECT_EQ((*held)->name(), "Second");  // a holder keeps a working object
  const std::string before = tree(folder_);
  EXPECT_EQ(library->remove("my-sourcebook").error(),
            ServiceError::bad_request("The last sourcebook can't be deleted"));
  EXPECT_EQ(library->remove("nobody").error(), ServiceError::not_found("sourcebook"));
  EXPECT_EQ(library->remove("").error(), ServiceError::not_found("sourcebook"));
  EXPECT_EQ(tree(folder_), before);
  EXPECT_EQ(ids(*library), std::vector<std::string>{"my-sourcebook"});
}

// A closed library opens and creates no book, opened before or not, and writes no folder.
TEST_F(LibraryTest, AClosedLibraryOpensAndCreatesNoBook) {
  auto library = opened();
  ASSERT_TRUE(library);
  ASSERT_TRUE(library->get("my-sourcebook").has_value());
  const std::string before = tree(folder_);
  library->close();
  EXPECT_EQ(library->get("my-sourcebook").error(), ServiceError::not_found("sourcebook"));
  EXPECT_EQ(library->create("Later").error(), ServiceError::not_found("sourcebook"));
  EXPECT_EQ(tree(folder_), before);
}

TEST_F(LibraryTest, ABookCreatedWhileListingIsInTheNextListing) {
  auto library = opened();
  ASSERT_TRUE(library);
  std::atomic<bool> done{false};
  std::thread maker([&] {
    EXPECT_TRUE(library->create("Made meanwhile").has_value());
    done = true;
  });
  while (!done) (void)library->books();
  maker.join();
  const auto listed = ids(*library);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "made-meanwhile"), listed.end());
}

// Opening one closed book is exclusive: sixteen callers at once get one `Book`, so one ingestor
// and one builder serve its database, and a source added through any of them is read once.
TEST_F(LibraryTest, CallersOpeningOneBookAtOnceGetTheSameBook) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "river.html", kPage);
  {
    auto library = opened();
    ASSERT_TRUE(library);
  }
  auto library = opened();  // a new library: the book is closed
  ASSERT_TRUE(library);
  std::vector<std::shared_ptr<book::Book>> got(16);
  std::vector<std::thread> threads;
  std::atomic<int> waiting{0};
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      ++waiting;
      while (waiting.load() < 16) std::this_thread::yield();
      auto book = library->get("my-sourcebook");
      if (book) got[i] = *book;
      auto added = (*book)->add_urls({nginx.url("/river.html")});
      EXPECT_TRUE(added.has_value());
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& book : got) EXPECT_EQ(book.get(), got[0].get());
  const auto sources = *got[0]->store()->sources();
  ASSERT_EQ(sources.size(), 1u);
  ASSERT_TRUE(eventually([&] { return (**got[0]->store()->source(sources[0].id)).wiki_status == "ready"; }));
  std::size_t gets = 0;
  for (const auto& line : nginx.access_log()) gets += line.starts_with("GET /river.html");
  EXPECT_EQ(gets, 1u);
}

// A manifest is replaced whole: a writer killed in the middle of writing one leaves the old one or
// the new one, never a torn one, and the book keeps its place in the listing.
TEST_F(LibraryTest, AKilledManifestWriteLeavesAWholeManifest) {
  const fs::path dir = folder_ / "books" / "b";
  fs::create_directories(dir);
  for (const int after : {1, 2, 3}) {
    {
      orvex_testing::ReportingChild writer(SB_SERVICE_MANIFEST_HELPER, {dir.string()});
      ASSERT_TRUE(writer.wait_for_lines(after));
      writer.kill_now();
    }
    auto value = orvex_json::read(orvex_testing::read_file(dir / "book.json"));
    ASSERT_TRUE(value.has_value()) << after;
    const std::string name = *value->string_at("name");
    EXPECT_TRUE(name == "Even" || name == "Odd") << name;
    auto library = opened();
    ASSERT_TRUE(library);
    const auto listed = ids(*library);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "b"), listed.end());
  }
}

TEST_F(LibraryTest, ResumeRestartsUnfinishedWork) {
  {
    auto library = opened();
    ASSERT_TRUE(library);
    auto book = *library->get("my-sourcebook");
    book->ingestor()->stop();
    auto source = *book->store()->add_source(sb_domain::model::Kind::Web, "Left", "http://127.0.0.1:1/left", {});
    sb_store::SourceUpdate fetching;
    fetching.status = "fetching";
    ASSERT_TRUE(book->store()->update_source(source.id, fetching).has_value());
  }
  orvex_testing::captured_log().take();
  auto library = opened();
  ASSERT_TRUE(library);
  library->resume_all();
  bool logged = false;
  for (const auto& line : orvex_testing::captured_log().take()) {
    logged |= line.text == "resumed unfinished work book=my-sourcebook reading=1 building=0";
  }
  EXPECT_TRUE(logged);
  auto book = *library->get("my-sourcebook");
  const auto sources = *book->store()->sources();
  ASSERT_EQ(sources.size(), 1u);
  ASSERT_TRUE(eventually([&] { return (**book->store()->source(sources[0].id)).status == "failed"; }));
}

// Opening a library of many books whose wiki work is unfinished, and letting it go while that work
// waits on the model, again and again: none of the books' databases stays open.
TEST_F(LibraryTest, ALibraryLetGoClosesEveryBook) {
  {
    auto library = opened();
    ASSERT_TRUE(library);
    for (int i = 0; i < 20; ++i) {
      const std::string id = i == 0 ? "my-sourcebook" : *library->create("Book " + std::to_string(i))->string_at("id");
      auto book = *library->get(id);
      ASSERT_FALSE(read_source(*book, "https://example.org/" + id).empty());
    }
  }
  const std::string folder = fs::canonical(folder_).string();
  ASSERT_TRUE(eventually([&] { return orvex_testing::open_descriptors(folder).empty(); }));
  llm_->hold();
  for (int round = 0; round < 3; ++round) {
    {
      auto service = Sourcebook::create(config::Settings{.folder = folder_}, llm_, embedder_, fetcher_);
      ASSERT_TRUE(service.has_value()) << service.error().to_string();
      service->resume();
      ASSERT_EQ(service->library->books().value().size(), 20u);
      // Every book's build is under way, waiting on the model.
      ASSERT_TRUE(eventually([&] { return llm_->requests().size() >= 20u * (round + 1); }));
    }
    EXPECT_TRUE(eventually([&] { return orvex_testing::open_descriptors(folder).empty(); }))
        << "round " << round << ": " << orvex_testing::open_descriptors(folder).size() << " open";
  }
  llm_->release(4096);
}

// A library of many books keeps open only the books used last and those at work: using every book
// of a library three times the size of the pool leaves a bounded number of databases open, a book
// whose wiki build waits on the model stays open until the build ends, and every book, open or
// closed, is listed with what it holds.
TEST_F(LibraryTest, OnlyTheBooksUsedLastAndTheBooksAtWorkStayOpen) {
  auto library = opened();
  ASSERT_TRUE(library);
  const std::string folder = fs::canonical(folder_).string();
  const std::string working_db = folder + "/books/my-sourcebook/sourcebook.db";
  const auto open_here = [&](const std::string& path) {
    const auto open = orvex_testing::open_descriptors(folder);
    return std::find(open.begin(), open.end(), path) != open.end();
  };
  llm_->hold();
  std::string source_id;
  {
    auto book = *library->get("my-sourcebook");
    source_id = read_source(*book, "https://example.org/s");
    ASSERT_FALSE(source_id.empty());
    ASSERT_EQ(book->wiki()->builder()->resume(), 1u);
    ASSERT_TRUE(eventually([&] { return !llm_->requests().empty(); }));
  }
  constexpr std::size_t kBooks = 3 * kOpenBooks;
  for (std::size_t i = 0; i < kBooks; ++i) {
    auto made = library->create("Book " + std::to_string(i));
    ASSERT_TRUE(made.has_value()) << made.error().to_string();
    ASSERT_TRUE(library->get(*made->string_at("id")).has_value());
    // The pool, and the book at work beside it.
    ASSERT_LE(library->open_count(), kOpenBooks + 1) << "after book " << i;
  }
  EXPECT_TRUE(open_here(working_db));
  auto listed = library->books();
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  ASSERT_EQ(listed->size(), kBooks + 1);
  for (const auto& info : *listed) {
    EXPECT_EQ(info.find("sources")->to_i64(), *info.string_at("id") == "my-sourcebook" ? 1 : 0) << orvex_json::to_string(info);
  }
  EXPECT_LE(library->open_count(), kOpenBooks + 1);
  // The build ends; the next use of other books lets the finished one go.
  llm_->release(4096);
  ASSERT_TRUE(eventually([&] {
    auto book = library->get("my-sourcebook");
    const auto source = (*book)->store()->source(source_id);
    return !(*book)->busy() && source && *source && (**source).wiki_status == "ready";
  }));
  for (const auto& info : *listed) ASSERT_TRUE(library->get(*info.string_at("id")).has_value());
  EXPECT_TRUE(eventually([&] { return !open_here(working_db); }));
  // Opened again, it holds what it held.
  auto again = library->get("my-sourcebook");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->info().find("sources")->to_i64(), 1);
}

// A book that cannot be opened fails the listing, naming it, rather than shortening the list; the
// other books are still used.
TEST_F(LibraryTest, ABookThatCannotBeOpenedFailsTheListingNamingIt) {
  auto library = opened();
  ASSERT_TRUE(library);
  manifest("broken", R"({"id":"broken","name":"Broken","created_at":"2030-01-01T00:00:00+00:00"})");
  fs::create_directories(folder_ / "books" / "broken" / "sourcebook.db");
  auto listed = library->books();
  ASSERT_FALSE(listed.has_value());
  EXPECT_NE(listed.error().to_string().find("\"broken\""), std::string::npos) << listed.error().to_string();
  EXPECT_TRUE(library->get("my-sourcebook").has_value());
  fs::remove_all(folder_ / "books" / "broken");
  listed = library->books();
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  EXPECT_EQ(listed->size(), 1u);
}

}  // namespace
}  // namespace sb_service::library
