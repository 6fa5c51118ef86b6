#include "desktop/telemetry/trace_files.h"
#include "libs/testing/files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace files = orvex_telemetry::trace::files_repository;
namespace fs = std::filesystem;
using TempFolder = orvex_testing::TempDir;
using files::KeepReason;
using namespace std::chrono_literals;
using std::chrono::sys_days;

namespace {

constexpr auto kFlush = 20s;

orvex_clock::WallTime at(std::chrono::year_month_day day, std::chrono::nanoseconds time_of_day = 12h) {
  return orvex_clock::WallTime(std::chrono::duration_cast<orvex_clock::WallTime::duration>(
      sys_days(day).time_since_epoch() + time_of_day));
}

std::shared_ptr<const std::string> line(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void touch(const fs::path& p) { std::ofstream(p) << "{}\n"; }

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A wall clock that can be made to stop the writer inside its next reading.
class HoldingClock final : public orvex_clock::Clock {
 public:
  explicit HoldingClock(orvex_clock::WallTime t) : time_(t) {}
  orvex_clock::WallTime now() const override {
    std::unique_lock lock(mu_);
    if (held_) {
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !held_; });
    }
    return time_;
  }
  orvex_clock::SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  bool wait_until_held(std::chrono::seconds deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, deadline, [this] { return waiting_ > 0; });
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable int waiting_ = 0;
  bool held_ = false;
  orvex_clock::WallTime time_;
};

class TraceFilesTest : public ::testing::Test {
 protected:
  fs::path folder() const { return tmp.path() / "diagnostics" / "traces"; }
  fs::path day(std::string_view name) const { return folder() / fmt::format("{}.jsonl", name); }
  void configure(std::uint32_t days = 7, bool enabled = true) {
    traces.configure(files::FileConfig{folder(), days, enabled});
  }

  TempFolder tmp;
  std::shared_ptr<orvex_clock::ManualClock> clock =
      std::make_shared<orvex_clock::ManualClock>(at(std::chrono::year(2025) / 3 / 10));
  files::TraceFiles traces{clock};
};

}  // namespace

TEST(TraceDays, DayNumbersFollowTheCivilCalendar) {
  EXPECT_EQ(files::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(files::days_from_civil(2024, 1, 1), 19723);
  EXPECT_EQ(files::days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(files::days_from_civil(2000, 2, 29), 11016);
  // Every day from 1600 to 2400 agrees with the standard library's calendar.
  using namespace std::chrono;
  for (sys_days d = sys_days(year(1600) / 1 / 1); d <= sys_days(year(2400) / 12 / 31); d += days(1)) {
    const year_month_day ymd(d);
    ASSERT_EQ(files::days_from_civil(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                     static_cast<unsigned>(ymd.day())),
              d.time_since_epoch().count());
  }
}

TEST(TraceDays, DayNamesAreReadStrictly) {
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"2025-03-10", 20157},  {"1970-01-01", 0},        {"2025-02-31", files::days_from_civil(2025, 3, 3)},
      {"2025-13-01", {}},     {"2025-00-10", {}},       {"2025-03-00", {}},
      {"2025-03-32", {}},     {"2025-03", {}},          {"2025-03-10x", {}},
      {"2025-3-10", {}},      {"25-03-10", {}},         {"+025-03-10", {}},
      {"2025-03--1", {}},     {"2025-03-10-01", {}},    {"", {}},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(files::days_of(name), number) << name;

  EXPECT_EQ(files::day_name(at(std::chrono::year(2025) / 3 / 10, 24h - 1ns)), "2025-03-10");
  EXPECT_EQ(files::day_name(at(std::chrono::year(1969) / 12 / 31)), "1970-01-01");  // before 1970
}

TEST(TraceDays, SweepDeletesOnlyDayFilesPastTheRetention) {
  TempFolder tmp;
  const std::pair<std::string, bool> entries[] = {
      {"2025-03-10.jsonl", false}, {"2025-03-03.jsonl", false}, {"2025-03-02.jsonl", true},
      {"2024-12-31.jsonl", true},  {"2025-13-01.jsonl", false}, {"2025-03.jsonl", false},
      {"2025-03-01x.jsonl", false}, {"2025-03-01.json", false}, {"2025-03-01.jsonl.bak", false},
      {"notes.txt", false},        {".jsonl", false},           {"\xff\xfe-03-01.jsonl", false},
  };
  for (const auto& [name, gone] : entries) touch(tmp.path() / name);
  fs::create_directory(tmp.path() / "2025-01-01.jsonl");  // a folder is never deleted

  auto deleted = files::sweep(tmp.path(), "2025-03-10", 7);
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<fs::path>{tmp.path() / "2024-12-31.jsonl", tmp.path() / "2025-03-02.jsonl"}));
  for (const auto& [name, gone] : entries) EXPECT_EQ(fs::exists(tmp.path() / name), !gone) << name;
  EXPECT_TRUE(fs::is_directory(tmp.path() / "2025-01-01.jsonl"));

  EXPECT_TRUE(files::sweep(tmp.path(), "not-a-day", 1).empty());
  EXPECT_TRUE(files::sweep(tmp.path() / "missing", "2025-03-10", 1).empty());
}

TEST_F(TraceFilesTest, ConfigureClampsTheRetention) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 1}, {1, 1}, {30, 30}, {90, 90}, {365, 90}};
  for (const auto& [given, stored] : cases) {
    traces.configure(files::FileConfig{std::nullopt, given, false});
    EXPECT_EQ(traces.config(), (files::FileConfig{std::nullopt, stored, false}));
  }
  EXPECT_FALSE(traces.flush(kFlush));  // no folder was ever given: no writer
}

TEST_F(TraceFilesTest, LinesGoToTheDayFileInPrivateFolders) {
  const mode_t old_mask = ::umask(0);
  configure();
  traces.write(line(R"({"traceId":"a"})"), KeepReason::slow);
  traces.write(line(R"({"traceId":"b"})"), KeepReason::error);
  traces.write(line(R"({"traceId":"c"})"), KeepReason::sampled);
  const bool flushed = traces.flush(kFlush);
  ::umask(old_mask);
  ASSERT_TRUE(flushed);

  EXPECT_EQ(read_file(day("2025-03-10")), "{\"traceId\":\"a\"}\n{\"traceId\":\"b\"}\n{\"traceId\":\"c\"}\n");
  EXPECT_EQ(mode_of(day("2025-03-10")), 0600u);
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(folder().parent_path()), 0700u);  // missing ancestors too
  EXPECT_EQ(traces.dropped(), 0u);
}

TEST_F(TraceFilesTest, NothingIsWrittenWhileDisabledOrWithoutAFolder) {
  traces.write(line("before any folder"), KeepReason::error);
  EXPECT_FALSE(traces.flush(kFlush));

  configure(7, false);
  traces.write(line("while disabled"), KeepReason::error);
  ASSERT_TRUE(traces.flush(kFlush));
  EXPECT_FALSE(fs::exists(folder()));

  configure(7, true);
  traces.write(line("enabled"), KeepReason::error);
  traces.configure(files::FileConfig{std::nullopt, 7, true});  // the writer stays, without a folder
  traces.write(line("no folder"), KeepReason::error);
  ASSERT_TRUE(traces.flush(kFlush));
  EXPECT_EQ(read_file(day("2025-03-10")), "enabled\n");
  EXPECT_EQ(traces.dropped(), 0u);
}

TEST_F(TraceFilesTest, ALineThatCannotBeWrittenIsLostAndTheNextOneTriesAgain) {
  fs::create_directories(folder().parent_path());
  touch(folder());  // a file where the folder should be
  configure();
  traces.write(line("lost"), KeepReason::error);
  ASSERT_TRUE(traces.flush(kFlush));
  fs::remove(folder());
  traces.write(line("kept"), KeepReason::error);
  ASSERT_TRUE(traces.flush(kFlush));
  EXPECT_EQ(read_file(day("2025-03-10")), "kept\n");
}

TEST_F(TraceFilesTest, SampledLinesStopAt100MiBFailedAndSlowOnesDoNot) {
  struct Case {
    std::uint64_t size;
    KeepReason reason;
    bool appended;
  };
  const Case cases[] = {
      {files::kSampledCapBytes - 1, KeepReason::sampled, true},
      {files::kSampledCapBytes, KeepReason::sampled, false},
      {files::kSampledCapBytes, KeepReason::error, true},
      {files::kSampledCapBytes, KeepReason::slow, true},
  };
  for (const auto& c : cases) {
    fs::create_directories(folder());
    { std::ofstream(day("2025-03-10")); }
    fs::resize_file(day("2025-03-10"), c.size);  // sparse
    configure();                                 // the writer reads the size afresh
    traces.write(line("x"), c.reason);
    ASSERT_TRUE(traces.flush(kFlush));
    EXPECT_EQ(fs::file_size(day("2025-03-10")), c.size + (c.appended ? 2 : 0))
        << c.size << " " << static_cast<int>(c.reason);
  }
  // The running count includes the writer's own lines: a sampled line that takes the file to the
  // cap is the last one.
  fs::resize_file(day("2025-03-10"), files::kSampledCapBytes - 2);
  configure();
  traces.write(line("y"), KeepReason::sampled);
  traces.write(line("z"), KeepReason::sampled);
  ASSERT_TRUE(traces.flush(kFlush));
  EXPECT_EQ(fs::file_size(day("2025-03-10")), files::kSampledCapBytes);
}

TEST_F(TraceFilesTest, AfterMidnightTheNextJobMovesToTheNewDayAndSweeps) {
  clock->advance(12h - 500ms);  // 2025-03-10 23:59:59.5
  fs::create_directories(folder());
  touch(day("2025-03-03"));
  touch(day("2025-03-04"));
  configure();
  traces.write(line("before"), KeepReason::error);
  ASSERT_TRUE(traces.flush(kFlush));
  EXPECT_TRUE(fs::exists(day("2025-03-03")));

  clock->advance(1s);
  traces.write(line("after"), KeepReason::error);
  ASSERT_TRUE(traces.flush(kFlush));
  EXPECT_EQ(read_file(day("2025-03-10")), "before\n");
  EXPECT_EQ(read_file(day("2025-03-11")), "after\n");
  EXPECT_FALSE(fs::exists(day("2025-03-03")));
  EXPECT_TRUE(fs::exists(day("2025-03-04")));
}

TEST(TraceFiles, TheWriterWakesUpToSweepWithoutJobs) {
  TempFolder tmp;
  auto clock = std::make_shared<orvex_clock::ManualClock>(at(std::chrono::year(2025) / 3 / 10, 23h));
  files::TraceFiles traces(clock, 10ms);
  touch(tmp.path() / "2025-03-03.jsonl");
  traces.configure(files::FileConfig{tmp.path(), 7, true});
  ASSERT_TRUE(traces.flush(kFlush));
  ASSERT_TRUE(fs::exists(tmp.path() / "2025-03-03.jsonl"));

  clock->advance(2h);
  const auto deadline = std::chrono::steady_clock::now() + kFlush;
  while (fs::exists(tmp.path() / "2025-03-03.jsonl") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "2025-03-03.jsonl"));
}

// With the writer stopped, 1024 jobs fill the queue: further lines are dropped and counted, and a
// configuration that found the queue full still reaches the writer before the next line.
TEST(TraceFiles, AFullQueueDropsLinesButNotTheLatestConfiguration) {
  TempFolder tmp;
  auto clock = std::make_shared<HoldingClock>(at(std::chrono::year(2025) / 3 / 10));
  files::TraceFiles traces(clock);
  clock->hold();
  traces.configure(files::FileConfig{tmp.path() / "a", 7, true});
  ASSERT_TRUE(clock->wait_until_held(kFlush));  // the writer took the job and stands still

  for (std::size_t i = 0; i < files::kQueueJobs; ++i) traces.write(line("queued"), KeepReason::error);
  EXPECT_EQ(traces.dropped(), 0u);
  traces.write(line("dropped"), KeepReason::error);
  traces.write(line("dropped"), KeepReason::slow);
  EXPECT_EQ(traces.dropped(), 2u);
  traces.configure(files::FileConfig{tmp.path() / "b", 7, true});
  EXPECT_FALSE(traces.flush(kFlush));  // no room for the round trip either

  clock->release();
  const auto deadline = std::chrono::steady_clock::now() + kFlush;
  while (!traces.flush(kFlush) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  traces.write(line("after"), KeepReason::error);
  ASSERT_TRUE(traces.flush(kFlush));

  const std::string a = read_file(tmp.path() / "a" / "2025-03-10.jsonl");
  EXPECT_EQ(static_cast<std::size_t>(std::count(a.begin(), a.end(), '\n')), files::kQueueJobs);
  EXPECT_EQ(a.find("dropped"), std::string::npos);
  EXPECT_EQ(read_file(tmp.path() / "b" / "2025-03-10.jsonl"), "after\n");
  EXPECT_EQ(traces.dropped(), 2u);
}

TEST(TraceFiles, TheProcessFilesStartUnconfigured) {
  EXPECT_EQ(files::files().config(), (files::FileConfig{std::nullopt, 7, true}));
  EXPECT_EQ(&files::files(), &files::files());
}
