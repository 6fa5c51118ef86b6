// The file routines on real files: the torn-final-line rule of the reader and of the tail repair,
// removals, atomic writes and appends.
#include "libs/ai/memory-storage/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libs/platform/json/record.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/files.h"

namespace memory_storage::files {
namespace {

namespace fs = std::filesystem;
using orvex_testing::read_file;
using orvex_testing::TempDir;
using orvex_testing::write_file;

struct Rec {
  int a = 0;
  static auto json_record() { return orvex_json::record<Rec>("Rec", orvex_json::field("a", &Rec::a)); }
};

std::vector<std::string> warnings() {
  std::vector<std::string> out;
  for (auto& line : orvex_testing::captured_log().take())
    if (line.level == orvex_log::Level::warn) out.push_back(line.text);
  return out;
}

TEST(MemoryFiles, WithSuffixAppendsToTheLastComponent) {
  EXPECT_EQ(with_suffix("/m/x/dag.jsonl", ".tmp"), fs::path("/m/x/dag.jsonl.tmp"));
  EXPECT_EQ(with_suffix("state.json", ".tmp"), fs::path("state.json.tmp"));
  EXPECT_EQ(with_suffix("/m/", ".tmp"), fs::path("/m/.tmp"));
}

// One table for the reader and the repair: both apply the same rule to the final line.
struct TailCase {
  const char* name;
  std::string content;
  std::string after;       // the file after a read (and after a repair)
  int records;             // -1: corrupt
  std::string corruption;  // the start of the detail, for a corrupt file
  std::string dropped;     // the warning's byte count, when a line is cut
};

std::vector<TailCase> tail_cases() {
  const std::string good = "{\"a\":1}\n{\"a\":2}\n";
  return {
      {"torn third line", good + "{\"a\":3", good, 2, "", "6"},
      {"torn third line and one line feed", good + "{\"a\":3\n", good, 2, "", "7"},
      {"torn third line and two line feeds", good + "{\"a\":3\n\n", good + "{\"a\":3\n\n", -1, "line 3: ", ""},
      {"wrong shape last", good + "\"x\"\n", good + "\"x\"\n", -1, "line 3: ", ""},
      {"missing final line feed", "{\"a\":1}\n{\"a\":2}", good, 2, "", ""},
      {"only spaces", "   ", "   \n", 0, "", ""},
      {"only line feeds", "\n\n\n", "\n\n\n", 0, "", ""},
      {"torn only line", "{\"a\":", "", 0, "", "5"},
      {"form feed before the last record", "{\"a\":1}\n\f{\"a\":2}", "{\"a\":1}\n\f{\"a\":2}\n", 2, "", ""},
      {"blank lines are numbered", "\n\"x\"\n{\"a\":1}\n", "\n\"x\"\n{\"a\":1}\n", -1, "line 2: ", ""},
  };
}

TEST(MemoryFiles, ReadAndRepairCutOnlyATornFinalLine) {
  orvex_testing::captured_log();
  for (const bool repair : {false, true}) {
    for (const auto& c : tail_cases()) {
      SCOPED_TRACE(std::string(c.name) + (repair ? " (repair)" : " (read)"));
      TempDir dir;
      const fs::path file = dir.path() / "log.jsonl";
      write_file(file, c.content);
      (void)warnings();
      if (repair) {
        ASSERT_TRUE(repair_jsonl_tail(file));
        // The repair leaves corrupt lines for the reader to report.
        if (c.records >= 0) EXPECT_EQ(read_file(file), c.after);
      } else {
        auto read = read_jsonl<Rec>(file);
        if (c.records < 0) {
          ASSERT_FALSE(read);
          EXPECT_EQ(read.error().kind, StorageError::Kind::Corrupt);
          EXPECT_TRUE(read.error().display().starts_with("corrupt data in " + file.string() + ": " + c.corruption))
              << read.error().display();
        } else {
          ASSERT_TRUE(read) << read.error().display();
          EXPECT_EQ(static_cast<int>(read->size()), c.records);
        }
        EXPECT_EQ(read_file(file), c.after);
        // A second read changes nothing more.
        (void)read_jsonl<Rec>(file);
        EXPECT_EQ(read_file(file), c.after);
      }
      const auto warned = warnings();
      if (c.dropped.empty()) {
        EXPECT_TRUE(warned.empty());
      } else {
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0], "trimmed torn final line path=" + file.string() + " dropped=" + c.dropped);
      }
    }
  }
}

TEST(MemoryFiles, AMissingLogReadsEmptyAndIsNotCreated) {
  TempDir dir;
  const fs::path file = dir.path() / "dag.jsonl";
  auto read = read_jsonl<Rec>(file);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
  EXPECT_TRUE(repair_jsonl_tail(file));
  EXPECT_FALSE(fs::exists(file));
}

TEST(MemoryFiles, TheRepairReadsOnlyTheTailDoublingItsWindow) {
  TempDir dir;
  const fs::path file = dir.path() / "dag.jsonl";
  // 100 KiB of good lines, then one torn line of 100 KiB without a line feed.
  std::string content;
  while (content.size() < 100 * 1024) content += "{\"a\":1}\n";
  const std::size_t good = content.size();
  content += "{\"a\":\"" + std::string(200 * 1024 - good - 6, 'x');
  write_file(file, content);
  std::vector<std::uint64_t> windows;
  ASSERT_TRUE(repair_jsonl_tail(file, &windows));
  EXPECT_EQ(windows, (std::vector<std::uint64_t>{64 * 1024, 128 * 1024}));
  EXPECT_EQ(fs::file_size(file), good);
}

// A torn tail of NUL bytes (blocks a crash left unwritten) is cut back to the last whole line
// without being read: a hole at the end is passed over, and of 8 MiB of it only the last line's
// own window is read. A tail over 1 MiB is kept beside the log as it was, holes and all.
TEST(MemoryFiles, ATornTailOfNulBytesIsCutWithoutReadingIt) {
  TempDir dir;
  const fs::path file = dir.path() / "dag.jsonl";
  const std::string good = "{\"a\":1}\n{\"a\":2}\n";
  write_file(file, good + "{\"a\":");
  const std::uint64_t hole = std::uint64_t{8} << 20;
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(fs::file_size(file) + hole)), 0);
  std::vector<std::uint64_t> windows;
  std::string cut;
  ASSERT_TRUE(repair_jsonl_tail(file, &windows, &cut));
  EXPECT_EQ(read_file(file), good);
  std::uint64_t read = 0;
  for (const std::uint64_t w : windows) read += w;
  EXPECT_LE(read, 64u * 1024) << windows.size();
  EXPECT_TRUE(cut.empty());
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().native().starts_with("dag.jsonl.set-aside-")) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(fs::file_size(kept[0]), 5 + hole);
  struct stat st {};
  ASSERT_EQ(::stat(kept[0].c_str(), &st), 0);
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, hole / 2);  // the hole stayed one
}

// The streamed reader holds one line at a time: a line over its bound is passed over unread and
// said, the lines around it read, and a file of many lines is read through a bounded buffer.
TEST(MemoryFiles, TheStreamedReaderHoldsOneLineAtATime) {
  TempDir dir;
  const fs::path file = dir.path() / "dag.jsonl";
  std::string content;
  for (int i = 0; i < 40000; ++i) content += "{\"a\":" + std::to_string(i) + "}\n";
  content += "{\"long\":\"" + std::string(3u << 20, 'x') + "\"}\n";
  content += "{\"a\":\"after\"}";
  write_file(file, content);
  std::vector<std::string> texts;
  std::vector<std::uint64_t> too_long;
  std::uint64_t bytes = 0;
  ASSERT_TRUE(scan_jsonl(file, 1024, [&](const JsonlLine& line) {
    if (line.too_long) {
      too_long.push_back(line.number);
      EXPECT_TRUE(line.text.empty());
    } else {
      texts.emplace_back(line.text);
    }
    return Scan::next;
  }, &bytes));
  EXPECT_EQ(bytes, content.size());
  ASSERT_EQ(texts.size(), 40001u);
  EXPECT_EQ(texts.front(), "{\"a\":0}");
  EXPECT_EQ(texts.back(), "{\"a\":\"after\"}");
  EXPECT_EQ(too_long, (std::vector<std::uint64_t>{40001}));
}

TEST(MemoryFiles, RemovalsOfMissingPathsSucceed) {
  TempDir dir;
  EXPECT_TRUE(remove_file_if_exists(dir.path() / "none"));
  EXPECT_TRUE(remove_dir_if_exists(dir.path() / "none"));
  fs::create_directories(dir.path() / "d/e");
  write_file(dir.path() / "d/e/f", "x");
  EXPECT_TRUE(remove_dir_if_exists(dir.path() / "d"));
  EXPECT_FALSE(fs::exists(dir.path() / "d"));
}

TEST(MemoryFiles, AnAtomicWriteIntoAMissingFolderNamesTheTemporary) {
  TempDir dir;
  const fs::path file = dir.path() / "gone" / "state.json";
  auto written = atomic_write(file, "{}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "not found: " + file.string() + ".tmp");
}

TEST(MemoryFiles, WritesAndAppendsArePrivate) {
  TempDir dir;
  ASSERT_TRUE(atomic_write(dir.path() / "a.json", "{}"));
  ASSERT_TRUE(append_line(dir.path() / "b.jsonl", "{}"));
  ASSERT_TRUE(append_line_synced(dir.path() / "c.jsonl", "{\"a\":1}"));
  ASSERT_TRUE(append_line_synced(dir.path() / "c.jsonl", "{\"a\":2}"));
  for (const char* name : {"a.json", "b.jsonl", "c.jsonl"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(read_file(dir.path() / "c.jsonl"), "{\"a\":1}\n{\"a\":2}\n");
  auto read = read_optional(dir.path() / "none");
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
}

}  // namespace
}  // namespace memory_storage::files
