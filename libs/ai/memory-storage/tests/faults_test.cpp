// Real write and rename failures without a crash: a write past the file-size limit the system
// enforces (EFBIG, as a full disk fails a write), a write to a full device (ENOSPC) and a rename
// over a folder. Each gives the error
// naming the right path, and the previous content stays whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "libs/ai/memory-storage/store.h"
#include "libs/testing/files.h"

namespace memory_storage {
namespace {

namespace fs = std::filesystem;
using orvex_testing::read_file;
using orvex_testing::TempDir;

// Writes past `limit` bytes of any file fail while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    previous_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lower = previous_;
    lower.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_signal_);
  }

 private:
  rlimit previous_{};
  sighandler_t previous_signal_{};
};

struct Memory {
  TempDir dir;
  fs::path folder = dir.path() / "m";
  std::shared_ptr<store::FsMemoryStore> store =
      *store::FsMemoryStore::create(folder, MemoryMeta::create("m", "Name", {}));
};

TEST(MemoryFaults, AFailedWriteLeavesTheOldFileAndNamesTheTemporary) {
  Memory m;
  const std::string meta = read_file(m.folder / "meta.json");
  auto renamed = MemoryMeta::create("m", std::string(4096, 'n'), {});
  Result<void> saved;
  {
    FileSizeLimit limit(1024);
    saved = m.store->save_meta(renamed);
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, StorageError::Kind::Io);
  EXPECT_TRUE(saved.error().display().starts_with("I/O error on " + (m.folder / "meta.json.tmp").string()))
      << saved.error().display();
  EXPECT_EQ(read_file(m.folder / "meta.json"), meta);
  EXPECT_EQ(std::distance(fs::directory_iterator(m.folder), fs::directory_iterator()), 4);  // no temporary left
}

TEST(MemoryFaults, AFailedAppendLeavesNoPartOfTheRecord) {
  Memory m;
  ASSERT_TRUE(m.store->append_event(memory_domain::events::Event::create(1, "first", 0, {})));
  const std::string before = read_file(m.folder / "events.jsonl");
  orvex_json::Object big;
  big.push_back("text", orvex_json::Value(std::string(8192, 'x')));
  Result<void> appended;
  {
    FileSizeLimit limit(before.size() + 100);
    appended = m.store->append_event(memory_domain::events::Event::create(2, "second", 0, std::move(big)));
  }
  ASSERT_FALSE(appended);
  EXPECT_TRUE(appended.error().display().starts_with("I/O error on " + (m.folder / "events.jsonl").string() + ": "))
      << appended.error().display();
  EXPECT_EQ(read_file(m.folder / "events.jsonl"), before);
  auto events = m.store->load_events();
  ASSERT_TRUE(events);
  EXPECT_EQ(events->size(), 1u);
}

TEST(MemoryFaults, AnAppendToAFullDeviceReportsNoSpace) {
  Memory m;
  // The event log on a device that is always full.
  fs::create_symlink("/dev/full", m.folder / "events.jsonl");
  auto appended = m.store->append_event(memory_domain::events::Event::create(1, "first", 0, {}));
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().display(), "I/O error on " + (m.folder / "events.jsonl").string() + ": " +
                                            std::error_code(ENOSPC, std::system_category()).message());
}

TEST(MemoryFaults, AFailedSyncOfTheLedgerIsReportedOnItsPath) {
  Memory m;
  // A device that takes every write and refuses to sync.
  fs::create_symlink("/dev/null", m.folder / "dag.jsonl");
  memory_domain::dag::node::Node node;
  auto appended = m.store->append_node(node);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().display(), "I/O error on " + (m.folder / "dag.jsonl").string() + ": " +
                                            std::error_code(EINVAL, std::system_category()).message());
}

TEST(MemoryFaults, AFailedSnapshotAppendChangesNeitherFileNorList) {
  Memory m;
  ASSERT_TRUE(m.store->append_snapshot(SnapshotRecord{0, 0, "first", {}, {}, {}}, MemoryState{}.to_text()));
  MemoryState big;
  big.memory_id = orvex_testing::random_bytes(1 << 16, 7);  // letters that do not compress below the limit
  for (char& c : *big.memory_id) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
  Result<SnapshotRecord> appended;
  {
    FileSizeLimit limit(4096);
    appended = m.store->append_snapshot(SnapshotRecord{1, 1, "second", {}, {}, {}}, big.to_text());
  }
  ASSERT_FALSE(appended);
  EXPECT_TRUE(appended.error().display().starts_with("I/O error on " + (m.folder / "snapshots.states").string()))
      << appended.error().display();
  EXPECT_EQ(m.store->snapshot_index().size(), 1u);
  EXPECT_EQ(fs::file_size(m.folder / "snapshots.states"), *m.store->snapshot_index()[0].length);
  auto reopened = store::FsMemoryStore::open(m.folder);
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->snapshot_index().size(), 1u);
}

TEST(MemoryFaults, AFailedRenameNamesTheDestination) {
  Memory m;
  // A folder where the ledger file should be: renaming over it fails.
  fs::create_directories(m.folder / "dag.jsonl" / "kept");
  auto replaced = m.store->replace_nodes({});
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().display().starts_with("I/O error on " + (m.folder / "dag.jsonl").string() + ": "))
      << replaced.error().display();
  EXPECT_TRUE(fs::is_directory(m.folder / "dag.jsonl" / "kept"));
}

}  // namespace
}  // namespace memory_storage
