// The catalogue on a real root: the move of the older folder, listing, one store per id, the
// trash with its stamps and purging, what is left of a memory set aside, and closing.
#include "libs/ai/memory-storage/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace memory_storage::catalog {
namespace {

namespace fs = std::filesystem;
using orvex_testing::TempDir;
using orvex_testing::write_file;

MemoryMeta meta_of(std::string id) { return MemoryMeta::create(std::move(id), "Name", {}); }

struct Root {
  TempDir dir;
  // 2024-05-01 10:00:00 UTC, read in the zone UTC.
  orvex_clock::ManualClock clock{orvex_clock::WallTime(std::chrono::seconds(1714557600))};
  std::shared_ptr<FsCatalog> catalog;
  explicit Root(bool build = true) {
    if (build) catalog = *FsCatalog::create(dir.path(), clock);
  }
  fs::path memories() const { return dir.path() / "memories"; }
};

TEST(MemoryCatalog, BuildingMakesOnlyThePrivateMemoriesFolder) {
  Root root;
  EXPECT_TRUE(fs::is_directory(root.memories()));
  EXPECT_FALSE(fs::exists(root.dir.path() / "trash"));
  EXPECT_FALSE(fs::exists(root.dir.path() / "uploads"));
  EXPECT_EQ(root.catalog->uploads_dir(), root.dir.path() / "uploads");
  struct stat st {};
  ASSERT_EQ(::stat(root.memories().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A memory put back under the name the trash gave it goes back under its own id when that id is
// free; a folder whose metadata names another id in any other way, or whose id is taken, stays.
TEST(MemoryCatalog, AMemoryUnderItsTrashNameIsMovedBackUnderItsId) {
  struct Case {
    const char* name;
    std::string folder;
    std::string id;          // its metadata's
    bool taken;              // a memory holds the id already
    std::string listed;      // where it is found after building
  };
  const Case cases[] = {
      {"under its trash name", "prj_a-20270104-101500", "prj_a", false, "prj_a"},
      {"the second of that second", "prj_a-20270104-101500-2", "prj_a", false, "prj_a"},
      {"its id taken", "prj_a-20270104-101500", "prj_a", true, "prj_a-20270104-101500"},
      {"naming another memory", "prj_b", "prj_a", false, "prj_b"},
      {"a name that is no trash name", "prj_a-copy", "prj_a", false, "prj_a-copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Root root(false);
    ASSERT_TRUE(store::FsMemoryStore::create(root.memories() / c.folder, meta_of(c.id)));
    if (c.taken) ASSERT_TRUE(store::FsMemoryStore::create(root.memories() / c.id, meta_of(c.id)));
    auto catalog = FsCatalog::create(root.dir.path(), root.clock);
    ASSERT_TRUE(catalog);
    auto ids = (*catalog)->list_ids();
    ASSERT_TRUE(ids);
    EXPECT_NE(std::find(ids->begin(), ids->end(), c.listed), ids->end());
    EXPECT_EQ(ids->size(), c.taken ? 2u : 1u);
  }
}

TEST(MemoryCatalog, TheOlderFolderIsMovedAndLinkedOnce) {
  Root root(false);
  write_file(root.dir.path() / "experiments/m/meta.json", "{}");
  ASSERT_TRUE(FsCatalog::create(root.dir.path(), root.clock));
  EXPECT_TRUE(fs::exists(root.memories() / "m/meta.json"));
  ASSERT_TRUE(fs::is_symlink(root.dir.path() / "experiments"));
  EXPECT_EQ(fs::read_symlink(root.dir.path() / "experiments"), fs::path("memories"));
  ASSERT_TRUE(FsCatalog::create(root.dir.path(), root.clock));
  EXPECT_TRUE(fs::is_symlink(root.dir.path() / "experiments"));
  EXPECT_TRUE(fs::exists(root.memories() / "m/meta.json"));

  Root both(false);
  write_file(both.dir.path() / "experiments/a/meta.json", "{}");
  write_file(both.memories() / "b/meta.json", "{}");
  ASSERT_TRUE(FsCatalog::create(both.dir.path(), both.clock));
  EXPECT_TRUE(fs::exists(both.dir.path() / "experiments/a/meta.json"));
  EXPECT_FALSE(fs::is_symlink(both.dir.path() / "experiments"));
  EXPECT_FALSE(fs::exists(both.memories() / "a"));
}

TEST(MemoryCatalog, ListingKeepsMemoryFoldersInByteOrder) {
  Root root;
  for (const char* id : {"beta", "Alpha", "alpha"}) ASSERT_TRUE(root.catalog->create(id, meta_of(id)));
  fs::create_directories(root.memories() / "no-meta");
  write_file(root.memories() / "plain-file", "x");
  write_file(root.memories() / "bad\xff" / "meta.json", "{}");
  auto ids = root.catalog->list_ids();
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
}

TEST(MemoryCatalog, OneStorePerIdUntilItIsTrashed) {
  Root root;
  ASSERT_TRUE(root.catalog->create("m", meta_of("m")));
  auto a = root.catalog->open("m");
  auto b = root.catalog->open("m");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  auto exists = root.catalog->create("m", meta_of("m"));
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().display(), "already exists: " + (root.memories() / "m").string());
  EXPECT_EQ(root.catalog->open("m")->get(), a->get());
  ASSERT_TRUE(root.catalog->trash("m"));
  auto gone = root.catalog->open("m");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "not found: memory 'm'");
  auto invalid = root.catalog->open(".m");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, StorageError::Kind::InvalidName);
}

// What is left of a memory, whatever it holds, goes to the trash; a memory that is not there has
// nothing to set aside.
TEST(MemoryCatalog, WhatIsLeftOfAMemoryIsSetAsideWhole) {
  Root root;
  fs::create_directories(root.memories() / "m");
  write_file(root.memories() / "m" / "state.json", "{\"left\":true}");
  auto moved = root.catalog->set_aside("m");
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_FALSE(fs::exists(root.memories() / "m"));
  EXPECT_EQ(orvex_testing::read_file(fs::path(*moved) / "state.json"), "{\"left\":true}");
  EXPECT_EQ(fs::path(*moved).parent_path(), root.dir.path() / "trash");
  auto missing = root.catalog->set_aside("m");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StorageError::Kind::NotFound);
}

// What is set aside is listed: a memory in the trash, with its id and when it went there, and a
// file kept beside a memory's own, with its name and when; nothing else is.
TEST(MemoryCatalog, WhatIsSetAsideIsListedWithWhen) {
  Root root;
  ASSERT_TRUE(root.catalog->create("kept", meta_of("kept")));
  ASSERT_TRUE(root.catalog->create("gone", meta_of("gone")));
  ASSERT_TRUE(root.catalog->trash("gone"));
  write_file(root.memories() / "kept" / "dag.jsonl.set-aside-20270103T201405Z", "");
  write_file(root.memories() / "kept" / "events.jsonl.set-aside-20270103T201406Z-2", "");
  write_file(root.memories() / "kept" / "dag.jsonl.tmp", "");
  fs::create_directories(root.dir.path() / "trash" / "not-a-memory");
  auto listed = root.catalog->set_aside_entries();
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(*listed, (std::vector<memory_storage::SetAsideEntry>{
                         {"gone", "memory", "2024-05-01T10:00:00Z", "gone-20240501-100000"},
                         {"kept", "dag.jsonl", "2027-01-03T20:14:05Z", "dag.jsonl.set-aside-20270103T201405Z"},
                         {"kept", "events.jsonl", "2027-01-03T20:14:06Z", "events.jsonl.set-aside-20270103T201406Z-2"},
                     }));

  // Brought back under its id, which must be free; only a memory the trash holds comes back.
  ASSERT_TRUE(root.catalog->create("gone", meta_of("gone")));
  auto taken = root.catalog->restore("gone-20240501-100000");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, StorageError::Kind::AlreadyExists);
  ASSERT_TRUE(root.catalog->purge("gone"));
  auto back = root.catalog->restore("gone-20240501-100000");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, "gone");
  EXPECT_TRUE(root.catalog->open("gone"));
  for (const char* entry : {"gone-20240501-100000", "not-a-memory", "../memories/kept"}) {
    SCOPED_TRACE(entry);
    EXPECT_FALSE(root.catalog->restore(entry));
  }
  EXPECT_TRUE(fs::exists(root.memories() / "kept" / "meta.json"));
}

// A closed catalogue's stores write nothing more, whichever file a write is for, and the
// catalogue opens and creates none; what was written before stays as it was.
TEST(MemoryCatalog, AClosedCatalogueWritesNothingMore) {
  Root root;
  auto store = root.catalog->create("m", meta_of("m"));
  ASSERT_TRUE(store);
  const std::shared_ptr<MemoryStore> open = *store;
  ASSERT_TRUE(open->append_event(memory_domain::events::Event::create(1, "x", 0, {})));
  const auto files_now = [&] {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root.memories() / "m")) {
      if (entry.is_regular_file()) out[entry.path().string()] = orvex_testing::read_file(entry.path());
    }
    return out;
  };
  const auto before = files_now();
  root.catalog->close();
  struct Case {
    std::string name;
    std::function<Result<void>()> write;
  };
  const auto as_void = [](auto result) -> Result<void> {
    if (!result) return std::unexpected(std::move(result.error()));
    return {};
  };
  const Case cases[] = {
      {"meta", [&] { return open->save_meta(meta_of("m")); }},
      {"queue", [&] { return open->save_queue({}); }},
      {"state", [&] { return as_void(open->save_state(MemoryState{})); }},
      {"event", [&] { return open->append_event(memory_domain::events::Event::create(2, "y", 0, {})); }},
      {"ledger", [&] { return open->replace_nodes({}); }},
      {"snapshot", [&] { return as_void(open->append_snapshot(SnapshotRecord{}, "{}")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<void> written = c.write();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, std::errc::operation_canceled);
  }
  EXPECT_EQ(files_now(), before);
  EXPECT_FALSE(root.catalog->open("m"));
  EXPECT_FALSE(root.catalog->create("n", meta_of("n")));
  EXPECT_FALSE(fs::exists(root.memories() / "n"));
}

TEST(MemoryCatalog, CallersOnManyThreadsShareOneStoreAndItsLogs) {
  Root root;
  ASSERT_TRUE(root.catalog->create("m", meta_of("m")));
  root.catalog = *FsCatalog::create(root.dir.path(), root.clock);  // nothing open yet
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::shared_ptr<MemoryStore>> opened(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        auto store = root.catalog->open("m");
        ASSERT_TRUE(store);
        opened[t] = *store;
        for (int i = 0; i < kEach; ++i)
          ASSERT_TRUE(opened[t]->append_event(memory_domain::events::Event::create(t * kEach + i, "e", 0, {})));
      });
  }
  for (const auto& store : opened) EXPECT_EQ(store.get(), opened[0].get());
  auto events = opened[0]->load_events();
  ASSERT_TRUE(events) << events.error().display();
  EXPECT_EQ(events->size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(MemoryCatalog, TwoTrashingsInOneSecondGetTwoNames) {
  orvex_testing::SavedEnv saved({"TZ"});
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  Root root;
  ASSERT_TRUE(root.catalog->create("m", meta_of("m")));
  auto first = root.catalog->trash("m");
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, (root.dir.path() / "trash/m-20240501-100000").string());
  ASSERT_TRUE(root.catalog->create("m", meta_of("m")));
  auto second = root.catalog->trash("m");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (root.dir.path() / "trash/m-20240501-100000-2").string());
  EXPECT_TRUE(fs::exists(root.dir.path() / "trash/m-20240501-100000-2/meta.json"));

  fs::create_directories(root.memories() / "bare");
  auto bare = root.catalog->trash("bare");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().display(), "not found: memory 'bare'");
  EXPECT_TRUE(fs::exists(root.memories() / "bare"));
}

TEST(MemoryCatalog, PurgeDeletesTheLiveFolder) {
  Root root;
  ASSERT_TRUE(root.catalog->create("m", meta_of("m")));
  ASSERT_TRUE(root.catalog->purge("m"));
  EXPECT_FALSE(fs::exists(root.memories() / "m"));
  EXPECT_FALSE(root.catalog->open("m"));
  EXPECT_TRUE(root.catalog->purge("never"));
  auto invalid = root.catalog->purge(".m");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().display(), "invalid name '.m' (must be a single, non-hidden path segment)");
}

}  // namespace
}  // namespace memory_storage::catalog
