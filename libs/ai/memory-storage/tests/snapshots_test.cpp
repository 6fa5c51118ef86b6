// The snapshot log on real files: which snapshots keep a state, the nearest stored state, blobs
// past the end, the cache, the conversion of the older single file, and the zlib form checked
// against python3's zlib.
#include "libs/ai/memory-storage/snapshots.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "libs/ai/memory-storage/files.h"
#include "libs/platform/json/json.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace memory_storage::snapshots {
namespace {

namespace fs = std::filesystem;
using orvex_testing::read_file;
using orvex_testing::TempDir;
using orvex_testing::write_file;

MemoryState state_of_turn(std::uint64_t turn) {
  MemoryState s;
  s.turn = turn;
  return s;
}

SnapshotRecord record(std::uint64_t index) {
  SnapshotRecord r;
  r.index = index;
  r.seq = index * 2;
  r.label = "s" + std::to_string(index);
  r.offset = 99;  // the log decides, whatever the caller says
  return r;
}

std::vector<std::string> lines_at(orvex_log::Level level, std::string_view target) {
  std::vector<std::string> out;
  for (auto& line : orvex_testing::captured_log().take())
    if (line.level == level && line.target == target) out.push_back(line.text);
  return out;
}

TEST(SnapshotLog, AFreshFolderHasNoSnapshotAndNoFile) {
  TempDir dir;
  auto log = SnapshotLog::open(dir.path());
  ASSERT_TRUE(log);
  auto read = (*log)->read_state(0);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "snapshot 0 does not exist (0 snapshots)");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SnapshotLog, StatesAreKeptForTheFirstHundredThenEveryTenth) {
  TempDir dir;
  {
    auto log = SnapshotLog::open(dir.path());
    ASSERT_TRUE(log);
    for (std::uint64_t i = 0; i <= 120; ++i) {
      auto stored = (*log)->append(record(i), state_of_turn(i).to_text());
      ASSERT_TRUE(stored) << stored.error().display();
      EXPECT_EQ(stored->offset.has_value(), i < 100 || i % 10 == 0) << i;
      EXPECT_EQ(stored->offset.has_value(), stored->length.has_value());
    }
    auto empty = (*log)->append(record(121), "");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->offset);
  }
  // Reopened, the index says the same.
  auto log = SnapshotLog::open(dir.path());
  ASSERT_TRUE(log);
  EXPECT_EQ((*log)->records().size(), 122u);
  auto read = (*log)->read_state(115);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->second, 110u);
  EXPECT_EQ(read->first, state_of_turn(110));
  auto missing = (*log)->read_state(122);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "snapshot 122 does not exist (122 snapshots)");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "snapshots.states").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SnapshotLog, BlobsPastTheEndAndHalfRecordsLoseTheirState) {
  TempDir dir;
  orvex_testing::captured_log();
  {
    auto log = SnapshotLog::open(dir.path());
    ASSERT_TRUE(log);
    ASSERT_TRUE((*log)->append(record(0), state_of_turn(0).to_text()));
    ASSERT_TRUE((*log)->append(record(1), state_of_turn(1).to_text()));
  }
  // A record with an offset but no length, then a states file cut inside the last blob.
  const fs::path index = dir.path() / "snapshots.index.jsonl";
  write_file(index, read_file(index) + R"({"index":2,"seq":4,"label":"x","stats":)" +
                        orvex_json::to_json(memory_domain::state::CompactionStats{}) + R"(,"offset":0,"length":null})" +
                        "\n");
  const fs::path states = dir.path() / "snapshots.states";
  fs::resize_file(states, fs::file_size(states) - 3);
  (void)lines_at(orvex_log::Level::warn, "memory_storage::snapshots");
  auto log = SnapshotLog::open(dir.path());
  ASSERT_TRUE(log);
  EXPECT_EQ(lines_at(orvex_log::Level::warn, "memory_storage::snapshots"),
            std::vector<std::string>{"snapshot state beyond end of snapshots.states; dropped index=1"});
  auto records = (*log)->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].offset);
  EXPECT_FALSE(records[1].offset || records[1].length);
  EXPECT_FALSE(records[2].offset || records[2].length);
  auto read = (*log)->read_state(2);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->second, 0u);
}

TEST(SnapshotLog, TheCacheDecodesOnceAndDropsTheLeastRecentlyUsed) {
  TempDir dir;
  auto log = SnapshotLog::open(dir.path());
  ASSERT_TRUE(log);
  for (std::uint64_t i = 0; i < 9; ++i) ASSERT_TRUE((*log)->append(record(i), state_of_turn(i).to_text()));
  // Corrupting the file shows which reads decode: a cached state no longer touches it.
  ASSERT_TRUE((*log)->read_state(0));
  const fs::path states = dir.path() / "snapshots.states";
  const std::string good = read_file(states);
  write_file(states, std::string(good.size(), 'z'));
  auto again = (*log)->read_state(0);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->first.turn, 0u);
  write_file(states, good);
  for (std::uint64_t i = 1; i < 9; ++i) ASSERT_TRUE((*log)->read_state(i));  // the ninth evicts 0
  write_file(states, std::string(good.size(), 'z'));
  EXPECT_TRUE((*log)->read_state(8));
  EXPECT_TRUE((*log)->read_state(1));
  auto evicted = (*log)->read_state(0);
  ASSERT_FALSE(evicted);
  EXPECT_TRUE(
      evicted.error().display().starts_with("corrupt data in " + states.string() + ": state blob at offset 0: "))
      << evicted.error().display();
}

TEST(SnapshotLog, ABlobThatExpandsPastTheBoundIsCorruptAndNotCached) {
  TempDir dir;
  MemoryState big;
  big.memory_id = std::string(4096, 'a');
  {
    auto log = SnapshotLog::open(dir.path());
    ASSERT_TRUE(log);
    ASSERT_TRUE((*log)->append(record(0), big.to_text()));
  }
  auto bounded = SnapshotLog::open(dir.path(), Options{.max_state_bytes = 1024});
  ASSERT_TRUE(bounded);
  for (int round = 0; round < 2; ++round) {  // nothing cached: the second read fails the same way
    auto read = (*bounded)->read_state(0);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), "corrupt data in " + (dir.path() / "snapshots.states").string() +
                                          ": state blob at offset 0: decoded state exceeds 1024 bytes");
  }
  auto open = SnapshotLog::open(dir.path());
  ASSERT_TRUE(open);
  auto read = (*open)->read_state(0);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first, big);
}

TEST(SnapshotLog, PythonReadsOurBlobs) {
  const std::string text = state_of_turn(42).to_text();
  auto blob = compress(text);
  ASSERT_TRUE(blob);
  auto lines = orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c",
                                           "import sys, zlib\n"
                                           "d = zlib.decompress(open(sys.argv[1], 'rb').read())\n"
                                           "print(d.decode())\n",
                                           *blob);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ((*lines)[0], text);
}

TEST(SnapshotLog, WeReadAPythonLevelSixBlob) {
  TempDir dir;
  const std::string text = state_of_turn(43).to_text();
  write_file(dir.path() / "state.json", text);
  auto made =
      orvex_testing::run_capture(std::string(orvex_testing::kSystemPython) +
                                 " -c \"import sys, zlib; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1], "
                                 "'rb').read(), 6))\" " +
                                 orvex_testing::shell_quoted((dir.path() / "state.json").string()));
  ASSERT_TRUE(made);
  write_file(dir.path() / "snapshots.states", *made);
  SnapshotRecord r = record(0);
  r.offset = 0;
  r.length = made->size();
  write_file(dir.path() / "snapshots.index.jsonl", orvex_json::to_json(r) + "\n");
  auto log = SnapshotLog::open(dir.path());
  ASSERT_TRUE(log);
  auto read = (*log)->read_state(0);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->first, state_of_turn(43));
}

std::string legacy_line(std::uint64_t seq, bool with_state) {
  std::string line = R"({"seq":)" + std::to_string(seq) + R"(,"label":"l","stats":)" +
                     orvex_json::to_json(memory_domain::state::CompactionStats{});
  if (with_state) line += R"(,"state":)" + state_of_turn(seq).to_text();
  return line + R"(,"extra":1})" + "\n";
}

TEST(SnapshotLog, TheOlderFileIsConvertedOnce) {
  TempDir dir;
  orvex_testing::captured_log();
  std::string legacy;
  for (std::uint64_t i = 0; i < 150; ++i) legacy += legacy_line(i, i != 5);
  write_file(dir.path() / "snapshots.jsonl", legacy);
  (void)lines_at(orvex_log::Level::info, "memory_storage::snapshots");
  auto log = SnapshotLog::open(dir.path());
  ASSERT_TRUE(log) << log.error().display();
  EXPECT_FALSE(fs::exists(dir.path() / "snapshots.jsonl"));
  EXPECT_FALSE(fs::exists(dir.path() / "snapshots.index.jsonl.migrating"));
  const auto records = (*log)->records();
  ASSERT_EQ(records.size(), 150u);
  std::vector<std::uint64_t> with_blobs;
  for (const auto& r : records)
    if (r.offset) with_blobs.push_back(r.index);
  std::vector<std::uint64_t> expected;
  for (std::uint64_t i = 0; i < 150; ++i)
    if (i != 5 && (i < 100 || i % 10 == 0)) expected.push_back(i);
  EXPECT_EQ(with_blobs, expected);
  auto read = (*log)->read_state(145);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->second, 140u);
  EXPECT_EQ(read->first, state_of_turn(140));
  const auto info = lines_at(orvex_log::Level::info, "memory_storage::snapshots");
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[1], "legacy snapshots migrated snapshots=150");
}

TEST(SnapshotLog, AConvertedFileStopsAtACutLineAndABadFirstLineFailsTheOpen) {
  TempDir dir;
  orvex_testing::captured_log();
  std::string cut = legacy_line(0, true) + legacy_line(1, true) + legacy_line(2, true);
  cut.resize(cut.size() - 10);
  write_file(dir.path() / "snapshots.jsonl", cut);
  (void)lines_at(orvex_log::Level::info, "memory_storage::snapshots");
  auto log = SnapshotLog::open(dir.path());
  ASSERT_TRUE(log);
  EXPECT_EQ((*log)->records().size(), 2u);
  EXPECT_FALSE(fs::exists(dir.path() / "snapshots.jsonl"));
  EXPECT_EQ(lines_at(orvex_log::Level::info, "memory_storage::snapshots").back(),
            "legacy snapshots migrated snapshots=2");

  TempDir bad;
  write_file(bad.path() / "snapshots.jsonl", "{\"seq\":1}\n" + legacy_line(1, true));
  auto failed = SnapshotLog::open(bad.path());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with("corrupt data in " + (bad.path() / "snapshots.jsonl").string() +
                                                   ": line 1: "))
      << failed.error().display();
  EXPECT_TRUE(fs::exists(bad.path() / "snapshots.jsonl"));
  EXPECT_FALSE(fs::exists(bad.path() / "snapshots.index.jsonl"));
  EXPECT_FALSE(fs::exists(bad.path() / "snapshots.states"));
}

}  // namespace
}  // namespace memory_storage::snapshots
