// The event log's file: the last sequence number read from its tail alone, and the rotation that
// keeps one older file when the log reaches its limit.
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libs/ai/memory-storage/files.h"
#include "libs/ai/memory-storage/store.h"
#include "libs/platform/json/json.h"
#include "libs/testing/files.h"

namespace memory_storage::store {
namespace {

namespace fs = std::filesystem;
using memory_domain::events::Event;
using orvex_testing::TempDir;

std::shared_ptr<FsMemoryStore> make(const fs::path& folder, snapshots::Options options = {}) {
  auto created = FsMemoryStore::create(folder, MemoryMeta::create("m", "Name", {}));
  EXPECT_TRUE(created) << created.error().display();
  auto opened = FsMemoryStore::open(folder, options);
  EXPECT_TRUE(opened) << opened.error().display();
  return *opened;
}

std::size_t lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.empty() ? 0 : 1;
  return n;
}

TEST(EventFile, TheLastSequenceNumberComesFromTheTail) {
  TempDir dir;
  const fs::path folder = dir.path() / "m";
  auto store = make(folder);
  auto none = store->last_event_seq();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  for (std::uint64_t seq : {1, 2, 7}) ASSERT_TRUE(store->append_event(Event::create(seq, "x", 0, {})));
  auto last = store->last_event_seq();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, 7u);

  // 100 MiB of log, within the bound of twice the rotation size: only windows at its end are read.
  {
    std::ofstream out(folder / "events.jsonl", std::ios::trunc);
    const std::string padding = orvex_json::to_json(Event::create(1, "pad", 0, {})) + "\n";
    for (std::uint64_t written = 0; written < (std::uint64_t{100} << 20); written += padding.size()) out << padding;
    out << orvex_json::to_json(Event::create(12, "last", 0, {})) << "\n";
  }
  std::vector<std::uint64_t> windows;
  auto line = files::last_jsonl_line(folder / "events.jsonl", &windows);
  ASSERT_TRUE(line);
  ASSERT_TRUE(*line);
  EXPECT_NE((*line)->find("\"seq\":12"), std::string::npos);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0], 65536u);
  auto reopened = FsMemoryStore::open(folder);
  ASSERT_TRUE(reopened);
  last = (*reopened)->last_event_seq();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, 12u);
  EXPECT_TRUE((*reopened)->set_aside_at_open().empty());

  // Over the bound (1.2 GiB without a line feed, as a sparse file): not read, not even its tail,
  // but kept aside as it was, and the log starts afresh.
  reopened->reset();
  ASSERT_EQ(::truncate((folder / "events.jsonl").c_str(), off_t{1288490189}), 0);
  reopened = FsMemoryStore::open(folder);
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->set_aside_at_open(), std::vector<std::string>{"events.jsonl"});
  EXPECT_FALSE(fs::exists(folder / "events.jsonl"));
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    kept += entry.path().filename().string().starts_with("events.jsonl.set-aside-") && entry.file_size() == 1288490189u;
  }
  EXPECT_EQ(kept, 1u);
}

TEST(EventFile, RotationKeepsOneOlderFileAndTheNumbering) {
  TempDir dir;
  const fs::path folder = dir.path() / "m";
  const std::size_t line = orvex_json::to_json(Event::create(10, "x", 0, {})).size() + 1;
  auto store = make(folder, {.max_events_bytes = 3 * line});
  for (std::uint64_t seq = 10; seq < 17; ++seq) ASSERT_TRUE(store->append_event(Event::create(seq, "x", 0, {})));
  EXPECT_EQ(lines_of(folder / "events.jsonl"), 1u);    // 16
  EXPECT_EQ(lines_of(folder / "events.1.jsonl"), 3u);  // 13 to 15; 10 to 12 are gone
  auto last = store->last_event_seq();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, 16u);
  for (const char* name : {"events.jsonl", "events.1.jsonl"}) {
    struct stat st {};
    ASSERT_EQ(::stat((folder / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // A log emptied by hand after its rotation still numbers on from the older file.
  std::ofstream(folder / "events.jsonl", std::ios::trunc).close();
  last = store->last_event_seq();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, 15u);
}

}  // namespace
}  // namespace memory_storage::store
