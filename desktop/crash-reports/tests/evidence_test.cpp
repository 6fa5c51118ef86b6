#include "desktop/crash-reports/evidence.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/crash-reports/crash_repository.h"
#include "desktop/crash-reports/report.h"
#include "desktop/crash-reports/reporter.h"
#include "desktop/telemetry/logging.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/log/log.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/nginx.h"

namespace orvex_crash_reports::evidence {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using crash_repository::PendingMarker;
using crash_repository::SessionMarker;
using report::CrashKind;
using report::CrashReport;
using report::Timestamp;
using Lines = std::vector<std::string>;

const fs::path kData = fs::path(ORVEX_SOURCE_DIR) / "desktop/crash-reports/tests/data";

// Above the largest pid Linux hands out (2^22): never a real process, never this one.
constexpr std::uint32_t kDeadPid = 4'194'400;

constexpr std::string_view kUncleanEnd =
    "the previous run ended without shutting down cleanly, and this system keeps no crash report to say why: "
    "it was force-quit, killed or lost power";

// 2025-03-04 05:06:07 UTC plus `later`.
Timestamp at(std::chrono::nanoseconds later = 0ns) {
  return Timestamp{std::chrono::sys_days(std::chrono::year{2025} / 3 / 4) + 5h + 6min + 7s + later};
}

std::string text_of(const fs::path& p) {
  auto t = orvex_fs::read_file(p);
  EXPECT_TRUE(t) << p;
  return t ? *t : std::string();
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The segv_main.ips fixture (EXC_BAD_ACCESS (SIGSEGV) on 'main' in a ← b ← c ← d) for `pid`.
std::string ips_for(std::uint32_t pid) {
  std::string text = text_of(kData / "segv_main.ips");
  const std::string from = "\"pid\": 4242";
  text.replace(text.find(from), from.size(), fmt::format("\"pid\": {}", pid));
  return text;
}

void set_modified(const fs::path& path, Timestamp t) {
  const auto ns = t.at.time_since_epoch().count();
  const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// What a look answered: true or false, or none for an error.
std::optional<bool> answered(const crash_repository::Result<bool>& result) {
  if (!result) return std::nullopt;
  return *result;
}

ips::MacosCrash segv_crash() {
  return ips::MacosCrash{"EXC_BAD_ACCESS (SIGSEGV)", "main", {"a", "b", "c", "d"}, kDeadPid};
}

// A crash folder, a macOS report folder, a clock and a fake process probe in a temp folder.
class Evidence : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "crashes"; }
  fs::path macos_dir() const { return dir_.path() / "DiagnosticReports"; }

  Env env() {
    Env e;
    e.crash_folder = folder();
    e.process_name = "orvex-desktop";
    e.macos_report_dirs = {macos_dir()};
    e.process_probe = [this](std::uint32_t pid, std::string_view name) {
      return name == "orvex-desktop" && live_.contains(pid);
    };
    e.previous_log = previous_log_;
    e.app_info = [] { return report::AppInfo{"Orvex", "1.2.3", "release", 5}; };
    e.clock = &clock_;
    return e;
  }

  // macOS's report of `pid`, written at `modified`.
  fs::path drop_ips(std::uint32_t pid, Timestamp modified, std::string_view name = "orvex-desktop-1.ips") {
    const fs::path path = macos_dir() / name;
    orvex_testing::write_file(path, ips_for(pid));
    set_modified(path, modified);
    return path;
  }

  // Saves a report of `kind` stamped `when`, as a run would have.
  report::CrashSummary save_report(CrashKind kind, Timestamp when, std::string message) {
    report::ErrorInfo error{
        .message = std::move(message), .location = {}, .thread = "worker-3", .backtrace = {}, .js_stack = {}};
    orvex_clock::ManualClock then(std::chrono::time_point_cast<std::chrono::system_clock::duration>(when.at));
    auto r = CrashReport::create({"Orvex", "1.2.2", "release", 1}, kind, error, {}, then);
    auto path = crash_repository::save(folder(), r);
    EXPECT_TRUE(path) << path.error().to_string();
    return r.summary(crash_repository::display(*path));
  }

  void write_session(std::uint32_t pid, Timestamp started, std::string version = "1.2.2") {
    ASSERT_TRUE(crash_repository::write_session(folder(), SessionMarker{pid, started, std::move(version)}));
  }

  // What install does with the markers.
  std::optional<report::CrashSummary> account() {
    auto pending = crash_repository::take_pending(folder());
    EXPECT_TRUE(pending);
    auto sessions = crash_repository::sessions(folder());
    EXPECT_TRUE(sessions);
    return account_for_earlier_runs(env(), pending ? *pending : std::nullopt,
                                    sessions ? *sessions : std::vector<SessionMarker>{});
  }

  // The reports of the crash folder, newest first.
  std::vector<std::pair<fs::path, CrashReport>> reports() {
    std::vector<std::pair<fs::path, CrashReport>> out;
    auto files = crash_repository::files(folder());
    EXPECT_TRUE(files);
    for (const auto& f : *files) {
      auto r = crash_repository::read_file(f);
      EXPECT_TRUE(r) << f;
      if (r) out.emplace_back(f, *r);
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.second.timestamp > b.second.timestamp; });
    return out;
  }

  fs::path beside(const fs::path& report_path, std::string_view extension) {
    fs::path p = report_path;
    return p.replace_extension(extension);
  }

  orvex_testing::TempDir dir_{"orvex-evidence"};
  orvex_clock::ManualClock clock_{std::chrono::time_point_cast<std::chrono::system_clock::duration>(at(1h).at)};
  std::set<std::uint32_t> live_;
  std::optional<PreviousLog> previous_log_ = PreviousLog(Lines{"l1", "l2", "l3"});
};

// ---- reading the previous log ----

TEST_F(Evidence, ThePreviousLogIsItsTailOrWhyThereIsNone) {
  const fs::path log = dir_.path() / "orvex.log";
  EXPECT_EQ(read_previous_log(log), PreviousLog(fmt::format("there is no log at {}", log.string())));

  std::string older;
  for (int i = 0; i < 1500; ++i) older += fmt::format("old {}\n", i);
  std::string current;
  for (int i = 0; i < 1000; ++i) current += fmt::format("new {}\n", i);
  orvex_testing::write_file(fs::path(log.string() + ".1"), older);
  orvex_testing::write_file(log, current);
  const auto read = read_previous_log(log);
  const auto* lines = std::get_if<Lines>(&read);
  ASSERT_NE(lines, nullptr);
  ASSERT_EQ(lines->size(), kPreviousLogLines);
  EXPECT_EQ(lines->front(), "old 500");
  EXPECT_EQ(lines->back(), "new 999");
}

// ---- which runs were unclean ----

TEST_F(Evidence, PreviousRunsAreTheMarkersOfRunsNoLongerGoing) {
  const std::uint32_t self = 100;
  const SessionMarker a{201, at(), "1.0"};
  const SessionMarker b{202, at(1min), "1.1"};
  const SessionMarker own{self, at(2min), "1.2"};
  const SessionMarker alive{203, at(3min), "1.2"};
  const PendingMarker of_a{"V8 ran out of memory (heap)", "2025-03-04T05:06:08+00:00", 201};
  const PendingMarker of_none{"test abort", "2025-03-04T05:06:09+00:00", 999};  // between a's and b's starts
  const PendingMarker of_none_last{"test abort", "2025-03-04T05:08:00+00:00", 999};
  const PendingMarker of_none_untimed{"test abort", "not a time", 999};
  live_ = {203};

  struct Case {
    std::string_view name;
    std::vector<SessionMarker> sessions;
    std::optional<PendingMarker> pending;
    std::vector<PreviousRun> runs;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}},
      {"a dead run", {a}, {}, {{a, {}}}},
      {"this run and a live instance", {own, alive}, {}, {}},
      {"order kept, the living left out", {a, alive, b, own}, {}, {{a, {}}, {b, {}}}},
      {"pending joins the run of its pid", {a, b}, of_a, {{a, of_a}, {b, {}}}},
      // A marker is never joined to a run of another pid: it is a run of its own, in time order.
      {"pending of no run is its own run, before the runs that started later", {a, b}, of_none,
       {{a, {}}, {{}, of_none}, {b, {}}}},
      {"pending of no run, written last", {a, b}, of_none_last, {{a, {}}, {b, {}}, {{}, of_none_last}}},
      {"pending of no run with an unreadable time goes last", {a, b}, of_none_untimed,
       {{a, {}}, {b, {}}, {{}, of_none_untimed}}},
      {"pending alone is a run", {}, of_none, {{{}, of_none}}},
      {"pending alone beside this run's marker", {own}, of_none, {{{}, of_none}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(previous_runs(c.sessions, c.pending, self, env()), c.runs);
  }
}

// ---- the account of a run ----

TEST(EvidenceDescribe, TheBestKnownAccountComesFirst) {
  const PendingMarker pending{"V8 ran out of memory (heap limit)", "2025-03-04T05:06:08+00:00", kDeadPid};
  const diagnostic_reports_adapter::Found found{"/r/orvex-desktop-1.ips", segv_crash()};
  const diagnostic_reports_adapter::Found threadless{"/r/orvex-desktop-2.ips", {"SIGABRT", {}, {}, kDeadPid}};
  const report::CrashSummary panic{.id = "p",
                                   .timestamp = at(),
                                   .crash_type = CrashKind::Panic,
                                   .message = "boom",
                                   .file_path = "/c/p.json",
                                   .acknowledged = false,
                                   .thread = "worker-3"};
  const report::CrashSummary js{.id = "j",
                                .timestamp = at(),
                                .crash_type = CrashKind::JsError,
                                .message = "x is undefined",
                                .file_path = "/c/j.json",
                                .acknowledged = false,
                                .thread = std::nullopt};
  using Outcome = diagnostic_reports_adapter::Outcome;
  const Outcome not_found{std::optional<diagnostic_reports_adapter::Found>()};
  const std::string headline = "macOS recorded EXC_BAD_ACCESS (SIGSEGV) on thread 'main' in a \u2190 b \u2190 c";

  struct Case {
    std::string_view name;
    std::optional<PendingMarker> pending;
    Outcome macos;
    std::optional<report::CrashSummary> record;
    report::ErrorInfo error;
  };
  const std::vector<Case> cases = {
      {"an announced end comes first",
       pending,
       found,
       panic,
       {"the app went down without unwinding on the previous run: V8 ran out of memory (heap limit)",
        "a",
        "main",
        "a\nb\nc\nd",
        {}}},
      {"then macOS's report",
       {},
       found,
       panic,
       {"the previous run crashed: " + headline, "a", "main", "a\nb\nc\nd", {}}},
      {"a report without thread or frames",
       {},
       threadless,
       panic,
       {"the previous run crashed: macOS recorded SIGABRT", {}, "worker-3", "", {}}},
      {"then the run's own report",
       {},
       not_found,
       panic,
       {"the previous run ended after a backend panic it did not survive: boom", {}, "worker-3", {}, {}}},
      {"a frontend error",
       {},
       Outcome(std::unexpected(std::string("why"))),
       js,
       {"the previous run ended after a frontend error it did not survive: x is undefined", {}, {}, {}, {}}},
      {"nothing known", {}, not_found, {}, {std::string(kUncleanEnd), {}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PreviousRun run{SessionMarker{kDeadPid, at(), "1.0"}, c.pending};
    const RunFacts facts{kDeadPid, at(), PreviousLog(Lines{}), c.record, c.macos};
    EXPECT_EQ(describe(run, facts), c.error);
  }
}

// ---- the log beside the report ----

TEST_F(Evidence, TheLogIsAttachedBesideTheReport) {
  const fs::path report_path = folder() / "crash-20250304-050607-0badcafe.json";
  orvex_testing::write_file(report_path, "{}");
  const fs::path log_path = folder() / "crash-20250304-050607-0badcafe.previous.log";
  struct Case {
    std::string_view name;
    PreviousLog log;
    std::string text;
    std::optional<std::string> written;
  };
  const std::vector<Case> cases = {
      {"a text", PreviousLog(std::string("there is no log at /x")), "unavailable: there is no log at /x", {}},
      {"no lines", PreviousLog(Lines{}), "the log was empty", {}},
      {"lines", PreviousLog(Lines{"one", "", "three"}),
       "3 lines attached as crash-20250304-050607-0badcafe.previous.log", "one\n\nthree\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_path);
    EXPECT_EQ(attach_log(report_path, c.log), c.text);
    EXPECT_EQ(fs::exists(log_path), c.written.has_value());
    if (c.written) {
      EXPECT_EQ(text_of(log_path), *c.written);
      EXPECT_EQ(mode_of(log_path), 0600u);
    }
  }
  const std::string failed = attach_log(dir_.path() / "gone/crash-x.json", PreviousLog(Lines{"a", "b"}));
  EXPECT_TRUE(failed.starts_with("2 lines read but not attached: ")) << failed;
}

// ---- filing the reports ----

TEST_F(Evidence, AnUncleanEndIsFiledOnceWithItsLog) {
  fs::create_directories(macos_dir());
  write_session(kDeadPid, at(), "1.2.2");
  const auto answer = account();
  ASSERT_TRUE(answer);

  const auto stored = reports();
  ASSERT_EQ(stored.size(), 1u);
  const auto& [path, r] = stored.front();
  EXPECT_EQ(*answer, r.summary(crash_repository::display(path)));
  EXPECT_EQ(r.crash_type, CrashKind::NativeCrash);
  EXPECT_EQ(r.timestamp, Timestamp{clock_.now()});
  EXPECT_EQ(r.app_info, (report::AppInfo{"Orvex", "1.2.3", "release", 5}));
  EXPECT_EQ(r.error, (report::ErrorInfo{std::string(kUncleanEnd), {}, {}, {}, {}}));
  EXPECT_EQ(r.context.recent_logs, (Lines{"l1", "l2", "l3"}));
  const std::string log_name = beside(path, "previous.log").filename().string();
  const std::map<std::string, std::string> metadata = {
      {"evidence.last-crash-record", "none written during that run"},
      {"evidence.log", "3 lines attached as " + log_name},
      {"evidence.macos-report", fmt::format("not found for pid {} in {}", kDeadPid, macos_dir().string())},
      {"previous-pid", fmt::format("{}", kDeadPid)},
      {"previous-started-at", "2025-03-04T05:06:07+00:00"},
      {"previous-version", "1.2.2"},
  };
  EXPECT_EQ(r.context.metadata, metadata);
  EXPECT_EQ(text_of(beside(path, "previous.log")), "l1\nl2\nl3\n");
  EXPECT_TRUE(crash_repository::sessions(folder())->empty());

  // Accounted for: the next start files nothing more.
  EXPECT_FALSE(account());
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(Evidence, OnlyTheLastHundredsOfLinesGoIntoTheReportButAllAreAttached) {
  Lines many;
  for (int i = 0; i < 450; ++i) many.push_back(fmt::format("line {}", i));
  previous_log_ = PreviousLog(many);
  write_session(kDeadPid, at());
  ASSERT_TRUE(account());
  const auto stored = reports();
  ASSERT_EQ(stored.size(), 1u);
  const auto& recent = stored.front().second.context.recent_logs;
  ASSERT_EQ(recent.size(), Reporter::kRecentLogLines);
  EXPECT_EQ(recent.front(), "line 250");
  EXPECT_EQ(recent.back(), "line 449");
  EXPECT_EQ(stored.front().second.context.metadata.at("evidence.log"),
            "450 lines attached as " + beside(stored.front().first, "previous.log").filename().string());
}

TEST_F(Evidence, TheRunsOwnLastReportExplainsItsEnd) {
  save_report(CrashKind::JsError, at(-1s), "before the run started");
  const auto js = save_report(CrashKind::JsError, at(10s), "x is undefined");
  save_report(CrashKind::Panic, at(5s), "an older panic of the run");
  save_report(CrashKind::NativeCrash, at(20s), "evidence filed for another run");
  write_session(kDeadPid, at());
  const auto answer = account();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->message, "the previous run ended after a frontend error it did not survive: x is undefined");
  EXPECT_EQ(answer->thread, "worker-3");
  const auto r = crash_repository::find(folder(), answer->id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->report.context.metadata.at("evidence.last-crash-record"),
            fmt::format("{} (Frontend error): x is undefined", js.id));
}

// Leaves the pending marker of the run `pid`, written at `marked`.
void write_pending_of(const fs::path& folder, std::uint32_t pid, Timestamp marked, std::string message) {
  const PendingMarker pending{std::move(message), report::rfc3339_offset(marked), pid};
  ASSERT_TRUE(crash_repository::write_bytes_atomically(folder / "pending-crash.json", orvex_json::to_json(pending)));
}

TEST_F(Evidence, OnlyTheMostRecentOfTwoRunsGetsTheLog) {
  previous_log_ = PreviousLog(Lines{"x", "y"});
  write_session(kDeadPid, at(), "1.0");
  write_session(kDeadPid - 1, at(1min), "1.1");
  write_pending_of(folder(), kDeadPid - 1, at(2min), "test abort");
  clock_.advance(1s);
  const auto answer = account();
  ASSERT_TRUE(answer);

  const auto stored = reports();
  ASSERT_EQ(stored.size(), 2u);
  std::map<std::string, std::map<std::string, std::string>> by_version;
  for (const auto& [path, r] : stored) by_version[r.context.metadata.at("previous-version")] = r.context.metadata;
  EXPECT_EQ(by_version["1.0"].at("evidence.log"), "unavailable: the log has moved on since that run");
  EXPECT_FALSE(by_version["1.0"].contains("evidence.announced"));
  const auto newest = std::find_if(stored.begin(), stored.end(), [](const auto& s) {
    return s.second.context.metadata.at("previous-version") == "1.1";
  });
  ASSERT_NE(newest, stored.end());
  EXPECT_EQ(answer->id, newest->second.id);
  EXPECT_EQ(by_version["1.1"].at("evidence.log"),
            "2 lines attached as " + beside(newest->first, "previous.log").filename().string());
  EXPECT_EQ(by_version["1.1"].at("evidence.announced"), "test abort");
  EXPECT_EQ(newest->second.error.message, "the app went down without unwinding on the previous run: test abort");
  EXPECT_TRUE(crash_repository::sessions(folder())->empty());
}

// A marker whose pid matches no session left (its own was lost) is filed as a report of its own,
// never as the account of another run; whichever of the two ended last gets the log.
TEST_F(Evidence, AMarkerOfNoRunLeftIsFiledOnItsOwn) {
  struct Case {
    std::string_view name;
    Timestamp marked;
    bool marker_is_latest;
  };
  for (const Case c : {Case{"written after the other run started", at(2min), true},
                       Case{"written before the other run started", at(-1min), false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    previous_log_ = PreviousLog(Lines{"x", "y"});
    write_session(kDeadPid, at(), "1.0");
    write_pending_of(folder(), kDeadPid - 7, c.marked, "test abort");
    const auto answer = account();
    ASSERT_TRUE(answer);

    std::map<std::string, std::pair<fs::path, CrashReport>> by_pid;
    for (const auto& stored : reports()) by_pid[stored.second.context.metadata.at("previous-pid")] = stored;
    ASSERT_EQ(by_pid.size(), 2u);
    const auto& [session_path, session_run] = by_pid.at(std::to_string(kDeadPid));
    const auto& [marker_path, marker_run] = by_pid.at(std::to_string(kDeadPid - 7));
    EXPECT_EQ(session_run.error.message, kUncleanEnd);
    EXPECT_FALSE(session_run.context.metadata.contains("evidence.announced"));
    EXPECT_EQ(session_run.context.metadata.at("previous-version"), "1.0");
    EXPECT_EQ(marker_run.error.message, "the app went down without unwinding on the previous run: test abort");
    EXPECT_EQ(marker_run.context.metadata.at("evidence.announced"), "test abort");
    EXPECT_FALSE(marker_run.context.metadata.contains("previous-version"));

    const auto& latest = c.marker_is_latest ? marker_run : session_run;
    const auto& latest_path = c.marker_is_latest ? marker_path : session_path;
    const auto& earlier = c.marker_is_latest ? session_run : marker_run;
    EXPECT_EQ(answer->id, latest.id);
    EXPECT_EQ(latest.context.metadata.at("evidence.log"),
              "2 lines attached as " + beside(latest_path, "previous.log").filename().string());
    EXPECT_EQ(earlier.context.metadata.at("evidence.log"), "unavailable: the log has moved on since that run");
    EXPECT_TRUE(crash_repository::sessions(folder())->empty());
  }
}

TEST_F(Evidence, AnAnnouncedEndWithoutSessionIsSearchedFromItsTime) {
  const PendingMarker pending{"V8 ran out of memory (heap limit)", "2025-03-04T05:06:07.250+00:00", kDeadPid};
  fs::create_directories(folder());
  ASSERT_TRUE(crash_repository::write_bytes_atomically(folder() / "pending-crash.json", orvex_json::to_json(pending)));
  const fs::path ips = drop_ips(kDeadPid, at(-299s));  // within the slack before the marker's time
  previous_log_.reset();
  const auto answer = account();
  ASSERT_TRUE(answer);
  const auto r = crash_repository::find(folder(), answer->id);
  ASSERT_TRUE(r);
  EXPECT_EQ(
      r->report.error,
      (report::ErrorInfo{"the app went down without unwinding on the previous run: V8 ran out of memory (heap limit)",
                         "a",
                         "main",
                         "a\nb\nc\nd",
                         {}}));
  const auto& m = r->report.context.metadata;
  EXPECT_EQ(m.at("marked-at"), "2025-03-04T05:06:07.250+00:00");
  EXPECT_EQ(m.at("previous-started-at"), "2025-03-04T05:06:07.250+00:00");
  EXPECT_FALSE(m.contains("previous-version"));
  const fs::path copy = beside(r->path, "macos.ips");
  EXPECT_EQ(m.at("evidence.macos-report"),
            fmt::format("attached as {} (from {})", copy.filename().string(), ips.string()));
  EXPECT_EQ(text_of(copy), ips_for(kDeadPid));
  EXPECT_EQ(m.at("evidence.log"), "unavailable: this app does not offer its log");
  EXPECT_FALSE(fs::exists(folder() / "pending-crash.json"));
}

TEST_F(Evidence, ARunWhoseStartIsUnknownIsSearchedFromADayBack) {
  const PendingMarker pending{"test abort", "not a time", kDeadPid};
  fs::create_directories(folder());
  ASSERT_TRUE(crash_repository::write_bytes_atomically(folder() / "pending-crash.json", orvex_json::to_json(pending)));
  const auto answer = account();
  ASSERT_TRUE(answer);
  const auto r = crash_repository::find(folder(), answer->id);
  ASSERT_TRUE(r);
  const Timestamp day_back{Timestamp{clock_.now()}.at - 24h};
  EXPECT_EQ(r->report.context.metadata.at("previous-started-at"), report::rfc3339_offset(day_back));
  EXPECT_EQ(r->report.context.metadata.at("marked-at"), "not a time");
}

TEST_F(Evidence, NothingIsFiledForThisRunOrALiveInstance) {
  write_session(static_cast<std::uint32_t>(::getpid()), at());
  write_session(kDeadPid, at(1s));
  live_ = {kDeadPid};
  EXPECT_FALSE(account());
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(crash_repository::sessions(folder())->size(), 2u);  // both runs are going on
}

// ---- looking again for macOS's report ----

class LookAgain : public Evidence {
 protected:
  void SetUp() override {
    fs::create_directories(macos_dir());
    write_session(kDeadPid, at());
    const auto answer = account();
    ASSERT_TRUE(answer);
    id_ = answer->id;
    path_ = crash_repository::find(folder(), id_)->path;
  }

  // Rewrites the stored report with `change` applied.
  template <class F>
  void edit(F change) {
    auto r = crash_repository::read_file(path_);
    ASSERT_TRUE(r);
    change(*r);
    ASSERT_TRUE(crash_repository::write_bytes_atomically(path_, crash_repository::to_json(*r)));
  }

  std::string id_;
  fs::path path_;
};

TEST_F(LookAgain, AReportWrittenLaterIsAttachedAndExplainsTheEnd) {
  EXPECT_EQ(answered(look_again_for_macos_report(env(), id_)), false);  // nothing yet
  const fs::path ips = drop_ips(kDeadPid, at(30s));
  EXPECT_EQ(answered(look_again_for_macos_report(env(), id_)), true);

  const auto r = crash_repository::read_file(path_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error,
            (report::ErrorInfo{"the previous run crashed: " + segv_crash().headline(), "a", "main", "a\nb\nc\nd", {}}));
  const fs::path copy = beside(path_, "macos.ips");
  EXPECT_EQ(r->context.metadata.at("evidence.macos-report"),
            fmt::format("attached as {} (from {})", copy.filename().string(), ips.string()));
  EXPECT_EQ(text_of(copy), ips_for(kDeadPid));

  // Once attached, it is never searched again.
  const std::string before = text_of(path_);
  EXPECT_EQ(answered(look_again_for_macos_report(env(), id_)), false);
  EXPECT_EQ(text_of(path_), before);
}

TEST_F(LookAgain, ABetterAccountIsKept) {
  edit([](CrashReport& r) { r.error.message = "the app went down without unwinding on the previous run: oom"; });
  drop_ips(kDeadPid, at(30s));
  EXPECT_EQ(answered(look_again_for_macos_report(env(), id_)), true);
  const auto r = crash_repository::read_file(path_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error,
            (report::ErrorInfo{"the app went down without unwinding on the previous run: oom", {}, {}, {}, {}}));
  EXPECT_TRUE(r->context.metadata.at("evidence.macos-report").starts_with("attached as "));
}

TEST_F(LookAgain, AReportLackingWhatTheSearchNeedsIsLeftAlone) {
  drop_ips(kDeadPid, at(30s));
  struct Case {
    std::string_view name;
    std::function<void(CrashReport&)> change;
  };
  const std::vector<Case> cases = {
      {"no macOS evidence", [](CrashReport& r) { r.context.metadata.erase("evidence.macos-report"); }},
      {"collected before",
       [](CrashReport& r) { r.context.metadata["evidence.macos-report"] = "could not be collected: x"; }},
      {"no pid", [](CrashReport& r) { r.context.metadata.erase("previous-pid"); }},
      {"a pid that is no number", [](CrashReport& r) { r.context.metadata["previous-pid"] = "12x"; }},
      {"a pid past 32 bits", [](CrashReport& r) { r.context.metadata["previous-pid"] = "4294967296"; }},
      {"no start", [](CrashReport& r) { r.context.metadata.erase("previous-started-at"); }},
      {"a start that is no time", [](CrashReport& r) { r.context.metadata["previous-started-at"] = "yesterday"; }},
  };
  const std::string original = text_of(path_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(crash_repository::write_bytes_atomically(path_, original));
    edit(c.change);
    const std::string before = text_of(path_);
    EXPECT_EQ(answered(look_again_for_macos_report(env(), id_)), false);
    EXPECT_EQ(text_of(path_), before);
  }
  const auto missing = look_again_for_macos_report(env(), "no-such-id");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, crash_repository::ErrorKind::NotFound);
}

// ---- the reporter's own evidence ----

// The per-user folder of the reporters below: their crash folder is ~/.orvex-evidence-test/crashes.
constexpr std::string_view kFolderName = "orvex-evidence-test";

// HOME pointed into a temp folder for the test's reporters, put back afterwards.
class ReporterEvidence : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) home_ = home;
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (home_) {
      ::setenv("HOME", home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  fs::path crash_folder() const { return dir_.path() / ".orvex-evidence-test/crashes"; }
  fs::path log_path() const { return dir_.path() / ".orvex-desktop/orvex.log"; }

  std::optional<report::CrashSummary> account(const Reporter& reporter) {
    auto pending = crash_repository::take_pending(reporter.crash_folder());
    auto sessions = crash_repository::sessions(reporter.crash_folder());
    EXPECT_TRUE(pending && sessions);
    return account_for_earlier_runs(reporter, pending ? *pending : std::nullopt,
                                    sessions ? *sessions : std::vector<SessionMarker>{});
  }

  orvex_testing::TempDir dir_{"orvex-evidence-home"};
  std::optional<std::string> home_;
};

// A run of this program in a child process: it starts the process log and its crash session, logs,
// and then ends cleanly or is killed.
[[noreturn]] void run_child(std::string_view scenario) {
  orvex_telemetry::logging::install();
  const Reporter reporter(kFolderName, "Orvex", "1.0.0");
  reporter.begin_session();
  ORVEX_LOG_INFO("orvex_desktop", "working on it");
  orvex_telemetry::logging::log().flush();
  if (scenario == "clean") {
    reporter.end_session();
    ::_exit(0);
  }
  ::raise(SIGKILL);
  ::_exit(99);
}

[[maybe_unused]] const bool child_ran = [] {
  if (const char* scenario = std::getenv("ORVEX_EVIDENCE_CHILD")) run_child(scenario);
  return false;
}();

TEST_F(ReporterEvidence, AKilledRunIsFiledWithItsLogAndACleanOneIsNot) {
  char self[4096];
  const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  self[len] = '\0';

  struct Case {
    std::string_view scenario;
    bool killed;
  };
  for (const Case c : {Case{"clean", false}, Case{"killed", true}}) {
    SCOPED_TRACE(c.scenario);
    fs::remove_all(crash_folder());
    fs::remove(log_path());
    auto child = orvex_process::spawn({.program = self,
                                       .env = {{"ORVEX_EVIDENCE_CHILD", std::string(c.scenario)},
                                               {"HOME", dir_.path().string()},
                                               {"VAVOVEZ_ER_LOG", log_path().string()}}});
    ASSERT_TRUE(child) << child.error().message();
    const auto status = orvex_process::wait_for(*child);
    ASSERT_TRUE(status);
    if (c.killed) {
      ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
    } else {
      ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }

    // The next start: the log read before anything else, then the reporter accounts for the run.
    const PreviousLog previous = read_previous_log(log_path());
    const Reporter reporter = Reporter(kFolderName, "Orvex", "1.0.1").with_previous_log(previous);
    ASSERT_EQ(reporter.crash_folder(), crash_folder());
    const auto answer = account(reporter);
    const auto files = crash_repository::files(crash_folder());
    ASSERT_TRUE(files);
    if (!c.killed) {
      EXPECT_FALSE(answer);
      EXPECT_TRUE(files->empty());
      continue;
    }
    ASSERT_TRUE(answer);
    ASSERT_EQ(files->size(), 1u);
    const auto r = crash_repository::read_file(files->front());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->crash_type, CrashKind::NativeCrash);
    EXPECT_EQ(r->error.message, kUncleanEnd);
    EXPECT_EQ(r->app_info.version, "1.0.1");
    const auto& m = r->context.metadata;
    EXPECT_EQ(m.at("previous-pid"), fmt::format("{}", *child));
    EXPECT_EQ(m.at("previous-version"), "1.0.0");
    EXPECT_EQ(m.at("evidence.macos-report"), "could not be collected: not collected on this platform");
    const auto* lines = std::get_if<Lines>(&previous);
    ASSERT_NE(lines, nullptr);
    ASSERT_FALSE(lines->empty());
    fs::path attached = files->front();
    attached.replace_extension("previous.log");
    EXPECT_EQ(m.at("evidence.log"),
              fmt::format("{} lines attached as {}", lines->size(), attached.filename().string()));
    const std::string log_text = text_of(attached);
    EXPECT_NE(log_text.find("orvex_desktop working on it\n"), std::string::npos) << log_text;
    EXPECT_EQ(r->context.recent_logs, *lines);
    EXPECT_TRUE(crash_repository::sessions(crash_folder())->empty());

    // Linux keeps no report of its own to look for later.
    EXPECT_EQ(answered(look_again_for_macos_report(reporter, answer->id)), false);
  }
}

// ---- the thread that looks again ----

TEST(EvidenceLookAgainLater, LooksAgainOnceMoreOnlyWhenNothingWasFound) {
  using Answer = std::optional<crash_repository::Result<bool>>;
  struct Case {
    std::string_view name;
    std::vector<Answer> answers;  // what each look answers, in turn
    std::vector<std::chrono::seconds> sleeps;
    std::vector<std::pair<orvex_log::Level, std::string>> logged;
  };
  const auto io_error = crash_repository::Error::io(std::make_error_code(std::errc::permission_denied));
  const std::vector<Case> cases = {
      {"found at once", {true}, {20s}, {{orvex_log::Level::info, "crash r1: macOS's crash report is now attached"}}},
      {"found the second time",
       {false, true},
       {20s, 120s},
       {{orvex_log::Level::info, "crash r1: macOS's crash report is now attached"}}},
      {"never found", {false, false}, {20s, 120s}, {}},
      {"an error",
       {std::unexpected(io_error)},
       {20s},
       {{orvex_log::Level::warn, "crash r1: could not look again for macOS's report: Permission denied"}}},
      {"no reporter", {std::nullopt}, {20s}, {}},
  };
  auto& captured = orvex_testing::captured_log();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    captured.take();
    std::vector<std::chrono::seconds> slept;
    std::size_t looks = 0;
    look_again_later(
        "r1",
        [&](std::string_view id) -> Answer {
          EXPECT_EQ(id, "r1");
          return c.answers.at(looks++);
        },
        [&](std::chrono::seconds s) { slept.push_back(s); });
    EXPECT_EQ(looks, c.answers.size());
    EXPECT_EQ(slept, c.sleeps);
    std::vector<std::pair<orvex_log::Level, std::string>> logged;
    for (auto& line : captured.take()) {
      if (line.target == "orvex_crash_reports::evidence") logged.emplace_back(line.level, line.text);
    }
    EXPECT_EQ(logged, c.logged);
  }
}

TEST(EvidenceLookAgainLater, RunsOnAThreadOfItsOwn) {
  // Shared with the detached thread, which may still be inside set_value when the test ends.
  auto looked = std::make_shared<std::promise<std::string>>();
  auto done = looked->get_future();
  auto started = start_looking_again(
      "r2",
      [looked](std::string_view) -> std::optional<crash_repository::Result<bool>> {
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        looked->set_value(name);
        return std::nullopt;
      },
      [](std::chrono::seconds) {});
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(done.get(), "orvex-crash-evi");  // the system keeps the first 15 bytes of "orvex-crash-evidence"
}

}  // namespace
}  // namespace orvex_crash_reports::evidence
