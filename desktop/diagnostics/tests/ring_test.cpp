#include "desktop/diagnostics/ring.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/diagnostics/health.h"
#include "desktop/diagnostics/mail.h"
#include "desktop/diagnostics/stalls.h"

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/reporting_child.h"

namespace orvex_diagnostics::ring {
namespace {

using orvex_diagnostics::attach;
namespace health = orvex_diagnostics::health;
namespace mail = orvex_diagnostics::mail;
namespace stalls = orvex_diagnostics::stalls;

using orvex_json::Value;

std::string record_line(int n) { return R"({"n":)" + std::to_string(n) + "}"; }

std::int64_t n_of(const Value& record) { return record.find("n")->to_i64().value_or(-1); }

std::vector<std::string> file_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What python3's json module makes of each line: "ok" per line that reads, "bad" per other.
std::vector<std::string> python_reads(const std::filesystem::path& file) {
  const std::filesystem::path out = file.parent_path() / "python-out.txt";
  const std::string script =
      "import json,sys\n"
      "with open(sys.argv[1], 'rb') as f, open(sys.argv[2], 'w') as o:\n"
      "  for line in f.read().split(b'\\n')[:-1]:\n"
      "    try:\n"
      "      json.loads(line.decode('utf-8')); o.write('ok\\n')\n"
      "    except Exception:\n"
      "      o.write('bad\\n')\n";
  auto pid = orvex_process::spawn({.program = "python3", .search_path = true, .args = {"-c", script, file.string(), out.string()}});
  EXPECT_TRUE(pid.has_value());
  if (pid) EXPECT_EQ(orvex_process::wait_for(*pid).value_or(-1), 0);
  return file_lines(out);
}

class RingTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir_.path() / "diagnostics"; }
  std::filesystem::path file() const { return folder() / "mail.jsonl"; }
  void write_lines(const std::vector<std::string>& lines) {
    std::filesystem::create_directories(folder());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    orvex_testing::write_file(file(), text);
  }

  orvex_testing::TempDir dir_{"orvex-ring"};
};

TEST_F(RingTest, AttachLoadsTheNewestRecordsItCanRead) {
  std::vector<std::string> thousand;
  for (int i = 0; i < 1000; ++i) thousand.push_back(record_line(i));
  std::vector<std::string> damaged = {record_line(1), "", "   ", "{not json", record_line(2),
                                      "\xff\xfe broken", record_line(3)};
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::int64_t> newest_first;  // what `recent` answers, its first entries
    std::size_t held;
    std::int64_t oldest;
  };
  const Case cases[] = {
      {"1,000 lines load the last 500", thousand, {999, 998}, 500, 500},
      {"blank, non-JSON and non-UTF-8 lines are skipped alone", damaged, {3, 2, 1}, 3, 1},
      {"a torn last line is no record", {record_line(1), record_line(2), R"({"n":)"}, {2, 1}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_lines(c.lines);
    if (std::string(c.what).starts_with("a torn")) {  // the last line without its line feed
      std::string text = orvex_testing::read_file(file());
      text.pop_back();
      orvex_testing::write_file(file(), text);
    }
    Ring ring("mail.jsonl", 500);
    ring.attach(folder());
    const std::vector<Value> recent = ring.recent(1000);
    ASSERT_EQ(recent.size(), c.held);
    for (std::size_t i = 0; i < c.newest_first.size(); ++i) EXPECT_EQ(n_of(recent[i]), c.newest_first[i]);
    EXPECT_EQ(n_of(recent.back()), c.oldest);
  }
}

// What stands in the ring file's place is read as a regular file only, from its end: a FIFO
// nobody writes to and a link to the zero device load nothing, at once, with one warning; a file
// larger than the tail bound loads its newest records from the bound on.
TEST_F(RingTest, AttachReadsOnlyTheEndOfARegularFile) {
  enum class Put { fifo, zero_device, over_bound };
  const struct {
    const char* name;
    Put put;
  } cases[] = {{"a FIFO", Put::fifo}, {"the zero device", Put::zero_device}, {"over the bound", Put::over_bound}};
  // Records padded to 100 bytes a line, enough of them to pass the bound.
  const int records = static_cast<int>(ring_repository::kTailBytes / 100) + 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove(file(), ignored);
    std::filesystem::create_directories(folder());
    switch (c.put) {
      case Put::fifo: ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); break;
      case Put::zero_device: std::filesystem::create_symlink("/dev/zero", file()); break;
      case Put::over_bound: {
        std::string text;
        for (int i = 0; i < records; ++i) {
          std::string line = R"({"n":)" + std::to_string(i) + R"(,"pad":")";
          line.resize(97, 'p');
          text += line + "\"}\n";
        }
        orvex_testing::write_file(file(), text);
        break;
      }
    }
    orvex_testing::take_warnings();
    Ring ring("mail.jsonl", 500);
    ring.attach(folder());
    const std::vector<Value> recent = ring.recent(1000);
    const std::vector<std::string> warned = orvex_testing::take_warnings();
    if (c.put == Put::over_bound) {
      ASSERT_EQ(recent.size(), 500u);
      EXPECT_EQ(n_of(recent.front()), records - 1);
      EXPECT_TRUE(warned.empty());
    } else {
      EXPECT_TRUE(recent.empty());
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_EQ(warned[0], "orvex_diagnostics::ring_repository: diagnostics: " + file().string() +
                               " is not read: not a regular file");
    }
  }
}

TEST_F(RingTest, PushesCompactTheFileAndFollowTheLoadedTail) {
  write_lines({record_line(-2), record_line(-1)});
  Ring ring("mail.jsonl", 500);
  ring.push(orvex_json::Object{{"n", -100}});  // before attach: memory only, then after the loaded tail
  EXPECT_FALSE(ring.path().has_value());
  EXPECT_TRUE(ring.path_json().is_null());
  ring.attach(folder());
  ring_repository::flush();
  std::vector<Value> recent = ring.recent(10);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(n_of(recent[0]), -100);
  EXPECT_EQ(n_of(recent[1]), -1);
  EXPECT_EQ(file_lines(file()), (std::vector<std::string>{record_line(-2), record_line(-1), record_line(-100)}));
  EXPECT_EQ(ring.path_json(), Value(file().string()));

  // 3 lines + 998 = 1,001: past twice the capacity the file is cut to its newest 500.
  for (int i = 0; i < 998; ++i) ring.push(orvex_json::Object{{"n", i}});
  ring_repository::flush();
  std::vector<std::string> lines = file_lines(file());
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), record_line(498));
  EXPECT_EQ(lines.back(), record_line(997));
  recent = ring.recent(100000);
  ASSERT_EQ(recent.size(), 500u);
  EXPECT_EQ(n_of(recent.front()), 997);
  EXPECT_EQ(n_of(recent.back()), 498);
  EXPECT_TRUE(ring.recent(0).empty());
  const std::vector<std::string> reads = python_reads(file());
  EXPECT_EQ(reads, std::vector<std::string>(500, "ok"));

}

TEST_F(RingTest, FilesAreTheOwnersAlone) {
  const std::filesystem::path fresh = dir_.path() / "made" / "diagnostics";
  Ring ring("health.jsonl", 500);
  ring.attach(fresh);
  ring.push(orvex_json::Object{{"n", 1}});
  ring_repository::flush();
  struct stat st{};
  ASSERT_EQ(::stat((fresh / "health.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A disk that stops answering (here: a file that is a pipe nobody reads) holds the writer: the
// queue stops at its bound, the records past it stay in memory only, are counted, and one warning
// says so; once the writer goes on, the queued records reach the file in order.
TEST_F(RingTest, AHeldWriterKeepsRecordsInMemoryPastTheQueuesBound) {
  const std::filesystem::path held = folder() / "held";
  Ring ring("mail.jsonl", 100000);
  ring.attach(held);
  ASSERT_EQ(::mkfifo((held / "mail.jsonl").c_str(), 0600), 0);
  orvex_testing::take_warnings();
  const std::uint64_t before = ring_repository::overflowed();
  const int total = static_cast<int>(ring_repository::kQueueLimit) + 1024 + 10;
  for (int i = 0; i < total; ++i) ring.push(orvex_json::Object{{"n", i}});
  EXPECT_GE(ring_repository::overflowed() - before, 10u);
  EXPECT_EQ(ring.recent(100000).size(), static_cast<std::size_t>(total));  // all in memory
  const std::vector<std::string> warned = orvex_testing::take_warnings();
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0], "orvex_diagnostics::ring_repository: diagnostics: the writer is behind by 8192 records; new "
                       "ones are kept in memory only");

  // The writer waits to open the pipe for writing: a regular file takes its name, and a reader
  // of the pipe (under a name of its own) lets the writer go. Its first batch (at most 1,024
  // short lines, within the pipe's buffer) goes into the pipe, the rest into the file.
  ASSERT_EQ(::link((held / "mail.jsonl").c_str(), (held / "pipe").c_str()), 0);
  orvex_testing::write_file(held / "mail.jsonl.new", "");
  std::filesystem::rename(held / "mail.jsonl.new", held / "mail.jsonl");
  const int pipe_end = ::open((held / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pipe_end, 0);
  ring_repository::flush();
  ::close(pipe_end);
  const std::vector<std::string> lines = file_lines(held / "mail.jsonl");
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(lines.size(), static_cast<std::size_t>(total));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LT(n_of(*orvex_json::read(lines[i - 1])), n_of(*orvex_json::read(lines[i])));
  }
}

TEST(RingClip, TrimsAndCutsOnACharacterBoundary) {
  const std::string reason = std::string(159, 'a') + "\xc3\xa9" + std::string(39, 'b');  // é spans bytes 159-160
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {" x ", 160, "x"},
      {reason, 160, std::string(159, 'a') + "\u2026"},
      {std::string(160, 'c'), 160, std::string(160, 'c')},
      {"  " + std::string(161, 'd'), 160, std::string(160, 'd') + "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clip(c.text, c.limit), c.expected);
  }
}

TEST(DiagnosticsFolder, BesideTheSettingsFileUnlessNamed) {
  orvex_testing::SavedEnv env{"VAVOVEZ_ER_DIAGNOSTICS"};
  ::unsetenv("VAVOVEZ_ER_DIAGNOSTICS");
  EXPECT_EQ(diagnostics_folder("/home/p/.orvex-desktop/settings.json"),
            std::filesystem::path("/home/p/.orvex-desktop/diagnostics"));
  // The process-wide rings go beside the settings file, in a folder of their own made private.
  orvex_testing::TempDir home("orvex-profile");
  std::filesystem::create_directories(home.path() / "diagnostics");
  std::filesystem::permissions(home.path() / "diagnostics", std::filesystem::perms(0755));
  attach(home.path() / "settings.json");
  EXPECT_EQ(health::ring().path(), home.path() / "diagnostics" / "health.jsonl");
  EXPECT_EQ(mail::ring().path(), home.path() / "diagnostics" / "mail.jsonl");
  EXPECT_EQ(stalls::stalls().ring().path(), home.path() / "diagnostics" / "stalls.jsonl");
  struct stat st{};
  ASSERT_EQ(::stat((home.path() / "diagnostics").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::setenv("VAVOVEZ_ER_DIAGNOSTICS", "/elsewhere/d", 1);
  EXPECT_EQ(diagnostics_folder("/home/p/.orvex-desktop/settings.json"), std::filesystem::path("/elsewhere/d"));
}

TEST(AppVersion, TheFirstSettingWins) {
  // The test binary sets it nowhere else.
  EXPECT_EQ(app_version(), "0.1.0");
  set_app_version("2.3.4");
  set_app_version("9.9.9");
  EXPECT_EQ(app_version(), "2.3.4");
}

// A writer killed at any point leaves a file whose every line reads, but for a torn last one that
// the next attach skips; a compaction's temporary left behind is swept by the next attach.
TEST_F(RingTest, AKilledWriterLeavesReadableLines) {
  for (const int after : {3, 11, 25, 40}) {
    SCOPED_TRACE(after);
    // A folder per round: this process's writer counts each file's lines once, at its first record.
    const std::filesystem::path round = folder() / std::to_string(after);
    const std::filesystem::path ring_file = round / "mail.jsonl";
    {
      orvex_testing::ReportingChild writer(ORVEX_RING_WRITER, {round.string()});
      ASSERT_TRUE(writer.wait_for_lines(after));
      writer.kill_now();
    }
    const std::string text = orvex_testing::read_file(ring_file);
    std::vector<std::string> lines = file_lines(ring_file);
    ASSERT_FALSE(lines.empty());
    if (!text.empty() && text.back() != '\n') lines.pop_back();  // torn by the kill
    for (const std::string& line : lines) EXPECT_TRUE(orvex_json::read(line).has_value()) << line;
    // A compaction cut short leaves its temporary; once it is older than this process, the next
    // attach takes it away.
    const std::filesystem::path left = round / "mail.jsonl.tmp-AbCdEf";
    orvex_testing::write_file(left, "{\"n\":1}\n");
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(left, old);
    Ring ring("mail.jsonl", 10);
    ring.attach(round);
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(ring.recent(100).size(), std::min<std::size_t>(lines.size(), 10));
    // The next record starts a line of its own, after a torn one too.
    ring.push(orvex_json::Object{{"n", 1000000}});
    ring_repository::flush();
    EXPECT_EQ(file_lines(ring_file).back(), record_line(1000000));
  }
  // A torn last line for certain: the next record is not glued to it.
  const std::filesystem::path torn = folder() / "torn";
  orvex_testing::write_file(torn / "mail.jsonl", record_line(1) + "\n" + R"({"n":)");
  Ring ring("mail.jsonl", 10);
  ring.attach(torn);
  EXPECT_EQ(ring.recent(10).size(), 1u);
  ring.push(orvex_json::Object{{"n", 2}});
  ring_repository::flush();
  EXPECT_EQ(file_lines(torn / "mail.jsonl"), (std::vector<std::string>{record_line(1), R"({"n":)", record_line(2)}));
}

}  // namespace
}  // namespace orvex_diagnostics::ring
