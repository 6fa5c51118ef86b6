#include "desktop/crash-reports/os_crash_reports.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/crash-reports/crash_repository.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/testing/nginx.h"

namespace orvex_crash_reports {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using diagnostic_reports_adapter::Found;
using diagnostic_reports_adapter::Outcome;
using ips::MacosCrash;
using Time = std::chrono::system_clock::time_point;

const fs::path kData = fs::path(ORVEX_SOURCE_DIR) / "desktop/crash-reports/tests/data";

std::string fixture(std::string_view name) {
  auto text = orvex_fs::read_file(kData / name);
  EXPECT_TRUE(text) << name;
  return text ? *text : std::string();
}

// 2025-03-04 05:06:07 UTC.
const Time kSince = std::chrono::sys_days(std::chrono::year{2025} / 3 / 4) + 5h + 6min + 7s;

void set_modified(const fs::path& path, orvex_clock::Instant t) {
  const timespec at{t.seconds.time_since_epoch().count(), static_cast<long>(t.nanos)};
  const timespec times[2] = {at, at};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void set_modified(const fs::path& path, Time t) { set_modified(path, orvex_clock::instant_of(t)); }

// ---- parsing ----

struct ParseCase {
  std::string_view file;
  MacosCrash crash;
  std::string_view headline;
};

TEST(IpsParse, FixturesGiveTheirFactsAndHeadline) {
  const std::vector<ParseCase> cases = {
      {"segv_main.ips",
       {"EXC_BAD_ACCESS (SIGSEGV)", "main", {"a", "b", "c", "d"}, 4242},
       "macOS recorded EXC_BAD_ACCESS (SIGSEGV) on thread 'main' in a \u2190 b \u2190 c"},
      {"queue_images.ips",
       {"SIGABRT",
        "com.apple.main-thread",
        {"<libsystem_kernel.dylib>", "<unknown>", "abort", "<unknown>", "<unknown>"},
        77},
       "macOS recorded SIGABRT on thread 'com.apple.main-thread' in <libsystem_kernel.dylib> \u2190 <unknown> "
       "\u2190 abort"},
      {"unnamed_thread.ips", {"EXC_CRASH", "#1", {}, 9}, "macOS recorded EXC_CRASH on thread '#1'"},
      {"exception_without_texts.ips", {"an exception", std::nullopt, {}, 10}, "macOS recorded an exception"},
      {"no_exception.ips", {std::nullopt, std::nullopt, {}, std::nullopt}, "macOS recorded a crash"},
      {"wrong_types.ips", {std::nullopt, std::nullopt, {}, std::nullopt}, "macOS recorded a crash"},
      {"v8_oom.ips",
       {"EXC_BREAKPOINT (SIGTRAP)",
        "orvex-isolate",
        {"v8::base::OS::Abort()",
         "v8::Utils::ReportOOMFailure(v8::internal::Isolate*, char const*, v8::OOMDetails const&)",
         "v8::internal::V8::FatalProcessOutOfMemory(v8::internal::Isolate*, char const*, v8::OOMDetails const&)",
         "v8::internal::Heap::CollectGarbage(v8::internal::AllocationSpace)"},
        501},
       "macOS recorded EXC_BREAKPOINT (SIGTRAP) on thread 'orvex-isolate' in v8::base::OS::Abort() \u2190 "
       "v8::Utils::ReportOOMFailure(v8::internal::Isolate*, char const*, v8::OOMDetails const&) \u2190 "
       "v8::internal::V8::FatalProcessOutOfMemory(v8::internal::Isolate*, char const*, v8::OOMDetails const&) "
       "(V8 ran out of memory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto crash = ips::parse(c.file, fixture(c.file));
    ASSERT_TRUE(crash) << crash.error();
    EXPECT_EQ(*crash, c.crash);
    EXPECT_EQ(crash->headline(), c.headline);
  }
}

TEST(IpsParse, KeepsTheFirstSixteenFramesOnly) {
  const auto crash = ips::parse("seventeen_frames.ips", fixture("seventeen_frames.ips"));
  ASSERT_TRUE(crash) << crash.error();
  ASSERT_EQ(crash->frames.size(), ips::kMaxFrames);
  EXPECT_EQ(crash->frames.front(), "f1");
  EXPECT_EQ(crash->frames.back(), "f16");
}

TEST(IpsParse, RefusesWhatIsNotACrashReport) {
  struct Case {
    std::string_view file;
    std::string_view error_begins;
  };
  const std::vector<Case> cases = {
      {"one_line.ips", "one_line.ips: not a crash report (one line only)"},
      {"bad_header.ips", "bad_header.ips: the header is not JSON: "},
      {"bad_body.ips", "bad_body.ips: the report is not JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto crash = ips::parse(c.file, fixture(c.file));
    ASSERT_FALSE(crash);
    EXPECT_TRUE(crash.error().starts_with(c.error_begins)) << crash.error();
    // The reader's message says where it stopped.
    if (c.file != "one_line.ips") {
      EXPECT_NE(crash.error().find(" at line "), std::string::npos) << crash.error();
    }
  }
  // A body line of its own is enough to be read (an empty header line is not JSON).
  EXPECT_FALSE(ips::parse("x", "\n{}"));
  EXPECT_TRUE(ips::parse("x", "{}\n{}"));
}

// ---- the cause table ----

TEST(IpsCause, FixturesNameTheirCause) {
  constexpr std::string_view kNoUnwind = "an exception in the app's own code could not unwind";
  struct Case {
    std::string_view file;
    std::optional<std::string_view> cause;
  };
  const std::vector<Case> cases = {
      {"v8_oom.ips", "V8 ran out of memory"},
      {"v8_fatal_oom.ips", "V8 ran out of memory"},
      {"chkstk.ips", "stack overflow"},
      {"stack_overflow.ips", "stack overflow"},
      {"uncaught_throw.ips", kNoUnwind},
      {"noexcept_terminate.ips", kNoUnwind},
      {"oom_below_chkstk.ips", "V8 ran out of memory"},  // the table's order decides, not the frames'
      {"segv_main.ips", std::nullopt},
      {"queue_images.ips", std::nullopt},
      {"seventeen_frames.ips", std::nullopt},  // the matching frame was not kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto crash = ips::parse(c.file, fixture(c.file));
    ASSERT_TRUE(crash) << crash.error();
    EXPECT_EQ(crash->cause(), c.cause);
    const std::string headline = crash->headline();
    if (c.cause) {
      EXPECT_TRUE(headline.ends_with(fmt::format(" ({})", *c.cause))) << headline;
    } else {
      EXPECT_FALSE(headline.ends_with(")")) << headline;
    }
  }
}

// ---- the search ----

// Two report folders in a temp folder, as macOS keeps them: "Retired" is searched first.
class DiagnosticReports : public ::testing::Test {
 protected:
  fs::path retired() const { return dir_.path() / "DiagnosticReports/Retired"; }
  fs::path reports() const { return dir_.path() / "DiagnosticReports"; }
  std::vector<fs::path> folders() const { return {retired(), reports()}; }

  // Copies a fixture into `folder` as `name`, modified at `modified`.
  fs::path put(const fs::path& folder, std::string_view name, std::string_view fixture_name, Time modified) {
    const fs::path path = folder / name;
    orvex_testing::write_file(path, fixture(fixture_name));
    set_modified(path, modified);
    return path;
  }

  Outcome find(std::uint32_t pid, Time since = kSince) const {
    const auto dirs = folders();
    return diagnostic_reports_adapter::find(dirs, "orvex-desktop", pid, since);
  }

  orvex_testing::TempDir dir_{"orvex-macos-reports"};
};

TEST_F(DiagnosticReports, TheLaterOfTwoReportsOfThePidIsFound) {
  // The later one sorts first by name and lies in the second folder: the time decides.
  put(retired(), "orvex-desktop-2025-03-04-050700.ips", "segv_main.ips", kSince + 10s);
  const fs::path later = put(reports(), "orvex-desktop-2025-03-04-050600.ips", "segv_main.ips", kSince + 20s);
  const auto outcome = find(4242);
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((*outcome)->path, later);
  EXPECT_EQ((*outcome)->crash.thread, "main");

  // A file time past the wall clock's range (2262) is later still, not wrapped to before the cutoff.
  const fs::path far = reports() / "orvex-desktop-far.ips";
  orvex_testing::write_file(far, fixture("segv_main.ips"));
  set_modified(far, orvex_clock::Instant{std::chrono::sys_days(std::chrono::year{2400} / 1 / 1), 0});
  const auto farthest = find(4242);
  ASSERT_TRUE(farthest && *farthest);
  EXPECT_EQ((*farthest)->path, far);
}

TEST_F(DiagnosticReports, OnATieTheFirstFoundWins) {
  const fs::path first = put(retired(), "orvex-desktop-b.ips", "segv_main.ips", kSince);
  put(retired(), "orvex-desktop-c.ips", "segv_main.ips", kSince);
  put(reports(), "orvex-desktop-a.ips", "segv_main.ips", kSince);
  const auto outcome = find(4242);
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((*outcome)->path, first);
}

TEST_F(DiagnosticReports, OnlyRecentFilesOfThisProgramAndPidCount) {
  struct Case {
    std::string_view name;
    std::string_view fixture;
    Time modified;
    bool found;
  };
  const std::vector<Case> cases = {
      {"orvex-desktop-1.ips", "segv_main.ips", kSince - 299s, true},
      {"orvex-desktop-1.ips", "segv_main.ips", kSince - 300s, true},
      {"orvex-desktop-1.ips", "segv_main.ips", kSince - 301s, false},
      {"orvex-desktop-1.ips", "queue_images.ips", kSince, false},  // pid 77
      {"Finder-1.ips", "segv_main.ips", kSince, false},
      {"orvex-desktop.ips", "segv_main.ips", kSince, false},  // no "-" after the name
      {"orvex-desktop-1.ips.txt", "segv_main.ips", kSince, false},
      {"orvex-desktop-1.crash", "segv_main.ips", kSince, false},
      {"orvex-desktop-\xff.ips", "segv_main.ips", kSince, false},  // not UTF-8: not looked at
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(reports());
    put(reports(), c.name, c.fixture, c.modified);
    const auto outcome = find(4242);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->has_value(), c.found);
  }
}

TEST_F(DiagnosticReports, MissingFoldersAreNoError) {
  EXPECT_EQ(find(4242), Outcome(std::optional<Found>()));
  const fs::path path = put(reports(), "orvex-desktop-1.ips", "segv_main.ips", kSince);
  const auto outcome = find(4242);  // "Retired" still missing
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((*outcome)->path, path);
}

TEST_F(DiagnosticReports, TroubleBecomesNotesThatCountOnlyWithoutAMatch) {
  put(retired(), "orvex-desktop-one.ips", "one_line.ips", kSince);
  EXPECT_EQ(find(4242),
            Outcome(std::unexpected(std::string("orvex-desktop-one.ips: not a crash report (one line only)"))));

  fs::create_directories(reports() / "orvex-desktop-dir.ips");  // cannot be read as a file
  const fs::path latin1 = reports() / "orvex-desktop-latin1.ips";
  orvex_testing::write_file(latin1, "{}\n{\"pid\": 4242, \"threads\": [{\"name\": \"caf\xe9\"}]}");
  set_modified(latin1, kSince);
  const fs::path not_a_folder = dir_.path() / "plain-file";
  orvex_testing::write_file(not_a_folder, "x");

  const std::vector<fs::path> dirs = {retired(), reports(), not_a_folder};
  const auto outcome = diagnostic_reports_adapter::find(dirs, "orvex-desktop", 4242, kSince);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            fmt::format("orvex-desktop-one.ips: not a crash report (one line only); {}: Is a "
                        "directory; {}: the file is not UTF-8 text; {}: Not a directory",
                        (reports() / "orvex-desktop-dir.ips").string(), latin1.string(), not_a_folder.string()));

  const fs::path path = put(reports(), "orvex-desktop-ok.ips", "segv_main.ips", kSince);
  const auto found = diagnostic_reports_adapter::find(dirs, "orvex-desktop", 4242, kSince);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->path, path);
}

TEST_F(DiagnosticReports, ASinceAtTheStartOfTimeHasNoCutoff) {
  put(reports(), "orvex-desktop-1.ips", "segv_main.ips", Time{} + 1s);
  const auto outcome = find(4242, Time::min());
  ASSERT_TRUE(outcome && *outcome);
}

TEST(MacosReportFolders, ThisPlatformCollectsNone) {
  EXPECT_TRUE(diagnostic_reports_adapter::default_dirs().empty());
  EXPECT_EQ(find_macos_report({}, "orvex-desktop", 1, report::Timestamp{}),
            Outcome(std::unexpected(std::string("not collected on this platform"))));
}

// ---- the evidence text ----

class AttachMacosReport : public DiagnosticReports {
 protected:
  fs::path report_path() const { return dir_.path() / "crashes/crash-20250304-050607-0badcafe.json"; }
  void SetUp() override { orvex_testing::write_file(report_path(), "{}"); }
};

TEST_F(AttachMacosReport, DescribesEachOutcome) {
  const auto dirs = folders();
  EXPECT_EQ(attach_macos_report(report_path(), dirs, Outcome(std::optional<Found>()), 42),
            fmt::format("not found for pid 42 in {}, {}", retired().string(), reports().string()));
  EXPECT_EQ(attach_macos_report(report_path(), dirs, Outcome(std::unexpected(std::string("why"))), 42),
            "could not be collected: why");
  EXPECT_FALSE(fs::exists(report_path().parent_path() / "crash-20250304-050607-0badcafe.macos.ips"));
}

TEST_F(AttachMacosReport, CopiesAFoundReportBesideOurs) {
  const fs::path source = put(reports(), "orvex-desktop-1.ips", "segv_main.ips", kSince);
  const auto dirs = folders();
  const auto outcome = find(4242);
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(attach_macos_report(report_path(), dirs, outcome, 4242),
            fmt::format("attached as crash-20250304-050607-0badcafe.macos.ips (from {})", source.string()));
  const fs::path copy = report_path().parent_path() / "crash-20250304-050607-0badcafe.macos.ips";
  EXPECT_EQ(orvex_fs::read_file(copy), orvex_fs::read_file(source));
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AttachMacosReport, AReportGoneBeforeTheCopyIsSaidSo) {
  const fs::path source = put(reports(), "orvex-desktop-1.ips", "segv_main.ips", kSince);
  const auto dirs = folders();
  const auto outcome = find(4242);
  ASSERT_TRUE(outcome && *outcome);
  fs::remove(source);
  const std::string text = attach_macos_report(report_path(), dirs, outcome, 4242);
  EXPECT_TRUE(text.starts_with(fmt::format("found at {} but could not be copied: ", source.string()))) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvex_crash_reports
