#include "desktop/crash-reports/report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/json.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/nginx.h"

namespace orvex_crash_reports::report {
namespace {

using namespace std::chrono_literals;

// 2025-03-04 05:06:07 UTC and the given fraction.
Timestamp at(std::chrono::nanoseconds fraction = 0ns) {
  return Timestamp{std::chrono::sys_days(std::chrono::year{2025} / 3 / 4) + 5h + 6min + 7s + fraction};
}

CrashReport full_report() {
  CrashReport r;
  r.id = "0f8e3c2a-5b1d-4c7e-9a6f-3d2b1c0e9f8a";
  r.timestamp = at(120ms);
  r.crash_type = CrashKind::Panic;
  r.app_info = {"Orvex", "1.4.2", "release", 93};
  r.system_info = {"linux", "12", "x86_64", 8};
  r.error = {"index out of range", "desktop/chat/send.cpp:41:7", "orvex-engine-3", "frame a\nframe b\n\n",
             "at f (app.js:1:2)"};
  r.context.recent_logs = {"first line", "second line"};
  r.context.metadata = {{"previous-pid", "4242"}, {"contained", "the command chat.send"}, {"evidence.log", "none"}};
  return r;
}

CrashReport minimal_report() {
  CrashReport r;
  r.id = "11111111-2222-4333-8444-555555555555";
  r.timestamp = at();
  r.crash_type = CrashKind::JsError;
  r.app_info = {"Orvex", "1.4.2", "release", 0};
  r.system_info = {"linux", "unknown", "aarch64", 0};
  r.error.message = "boom";
  return r;
}

constexpr std::string_view kFullJson = R"json({
  "id": "0f8e3c2a-5b1d-4c7e-9a6f-3d2b1c0e9f8a",
  "version": "1.0",
  "timestamp": "2025-03-04T05:06:07.120Z",
  "crash_type": "backend_panic",
  "app_info": {
    "name": "Orvex",
    "version": "1.4.2",
    "build_type": "release",
    "uptime_seconds": 93
  },
  "system_info": {
    "os_name": "linux",
    "os_version": "12",
    "arch": "x86_64",
    "cpu_count": 8
  },
  "error": {
    "message": "index out of range",
    "location": "desktop/chat/send.cpp:41:7",
    "thread": "orvex-engine-3",
    "backtrace": "frame a\nframe b\n\n",
    "js_stack": "at f (app.js:1:2)"
  },
  "context": {
    "recent_logs": [
      "first line",
      "second line"
    ],
    "metadata": {
      "contained": "the command chat.send",
      "evidence.log": "none",
      "previous-pid": "4242"
    }
  },
  "acknowledged": false
})json";

constexpr std::string_view kMinimalJson = R"json({
  "id": "11111111-2222-4333-8444-555555555555",
  "version": "1.0",
  "timestamp": "2025-03-04T05:06:07Z",
  "crash_type": "js_error",
  "app_info": {
    "name": "Orvex",
    "version": "1.4.2",
    "build_type": "release",
    "uptime_seconds": 0
  },
  "system_info": {
    "os_name": "linux",
    "os_version": "unknown",
    "arch": "aarch64",
    "cpu_count": 0
  },
  "error": {
    "message": "boom"
  },
  "context": {
    "recent_logs": [],
    "metadata": {}
  },
  "acknowledged": false
})json";

std::string pretty(const CrashReport& r) { return orvex_json::to_pretty_string(orvex_json::to_value(r)); }

TEST(CrashReportJson, GoldenFormsAndReadingBack) {
  struct Case {
    const char* name;
    CrashReport report;
    std::string_view json;
  };
  const Case cases[] = {
      {"every field, metadata written in key order", full_report(), kFullJson},
      {"absent optionals are left out, empty lists and maps stay", minimal_report(), kMinimalJson},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pretty(c.report), c.json);
    auto back = from_json(c.json);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, c.report);
  }
}

// The minimal golden text with one edit applied.
std::string edited(std::string_view from, std::string_view to) {
  std::string text(kMinimalJson);
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(CrashReportJson, ReadingIsStrictWhereItMatters) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"without acknowledged", edited(",\n  \"acknowledged\": false", ""), true},
      {"acknowledged true", edited("\"acknowledged\": false", "\"acknowledged\": true"), true},
      {"an unknown key is skipped", edited("\"version\": \"1.0\",", "\"version\": \"1.0\", \"extra\": [1],"), true},
      {"optional given as null", edited("\"message\": \"boom\"", "\"message\": \"boom\", \"thread\": null"), true},
      {"the other kind words", edited("\"js_error\"", "\"native_crash\""), true},
      {"a timestamp with another offset", edited("07Z", "07+02:00"), true},
      {"without context", edited(",\n  \"context\": {\n    \"recent_logs\": [],\n    \"metadata\": {}\n  }", ""),
       false},
      {"without metadata", edited(",\n    \"metadata\": {}", ""), false},
      {"without the error message", edited("\"message\": \"boom\"", "\"thread\": \"t\""), false},
      {"an unknown kind word", edited("\"js_error\"", "\"panic\""), false},
      {"a kind word as a one-key object", edited("\"js_error\"", "{\"js_error\": null}"), false},
      {"a wrongly typed value", edited("\"uptime_seconds\": 0", "\"uptime_seconds\": \"0\""), false},
      {"a negative count", edited("\"cpu_count\": 0", "\"cpu_count\": -1"), false},
      {"a timestamp that is not RFC 3339", edited("2025-03-04T05:06:07Z", "2025-03-04 05:06:07"), false},
      {"a key given twice", edited("\"version\": \"1.0\",", "\"version\": \"1.0\", \"version\": \"1.0\","), false},
      {"malformed JSON", edited("\"acknowledged\": false\n}", "\"acknowledged\": false"), false},
  };
  for (const Case& c : cases) {
    auto r = from_json(c.text);
    EXPECT_EQ(r.has_value(), c.readable) << c.name << (r ? std::string() : ": " + r.error().to_string());
  }
  auto without_flag = from_json(cases[0].text);
  ASSERT_TRUE(without_flag);
  EXPECT_FALSE(without_flag->acknowledged);
  auto shifted = from_json(cases[5].text);
  ASSERT_TRUE(shifted);
  EXPECT_EQ(rfc3339_z(shifted->timestamp), "2025-03-04T03:06:07Z");
}

TEST(CrashReportJson, TimestampsKeepTheirPrecision) {
  struct Case {
    std::chrono::nanoseconds fraction;
    std::string_view z;
  };
  const Case cases[] = {
      {0ns, "2025-03-04T05:06:07Z"},
      {120ms, "2025-03-04T05:06:07.120Z"},
      {1us, "2025-03-04T05:06:07.000001Z"},
      {123456us, "2025-03-04T05:06:07.123456Z"},
      {1ns, "2025-03-04T05:06:07.000000001Z"},
      {999999999ns, "2025-03-04T05:06:07.999999999Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rfc3339_z(at(c.fraction)), c.z);
    std::string offset(c.z.substr(0, c.z.size() - 1));
    offset.append("+00:00");
    EXPECT_EQ(rfc3339_offset(at(c.fraction)), offset);
    EXPECT_EQ(parse_timestamp(c.z), at(c.fraction)) << c.z;
    EXPECT_EQ(parse_timestamp(offset), at(c.fraction)) << offset;
  }
  EXPECT_EQ(plain_utc(at(999ms)), "2025-03-04 05:06:07 UTC");
  EXPECT_FALSE(parse_timestamp("2025-03-04T05:06:07"));
}

TEST(CrashReportJson, TimestampsBeyondTheRangeOfNanosecondsDoNotRead) {
  EXPECT_FALSE(parse_timestamp("4052-01-05T09:15:00.250+00:00"));
  EXPECT_FALSE(parse_timestamp("1600-01-01T00:00:00Z"));
  EXPECT_TRUE(parse_timestamp("2262-01-01T00:00:00Z"));
  EXPECT_TRUE(parse_timestamp("1678-01-01T00:00:00Z"));
  const auto report_at = [](std::string_view timestamp) {
    return std::string(R"({"id":"x","version":"1.0","timestamp":")") + std::string(timestamp) +
           R"(","crash_type":"backend_panic",)"
           R"("app_info":{"name":"a","version":"b","build_type":"release","uptime_seconds":0},)"
           R"("system_info":{"os_name":"linux","os_version":"12","arch":"x86_64","cpu_count":1},)"
           R"("error":{"message":"m"},"context":{"recent_logs":[],"metadata":{}}})";
  };
  EXPECT_TRUE(from_json(report_at("2025-03-04T05:06:07Z")));
  const auto far = from_json(report_at("9999-12-31T23:59:59Z"));
  ASSERT_FALSE(far);
  EXPECT_NE(far.error().message.find("expected an RFC 3339 date and time"), std::string::npos) << far.error().message;
}

TEST(CrashSummaryJson, ThreadIsLastAndOnlyWhenPresent) {
  CrashReport with = full_report();
  CrashReport without = full_report();
  without.error.thread.reset();
  EXPECT_EQ(orvex_json::to_json(with.summary("/h/.orvex-desktop/crashes/crash-x.json")),
            R"({"id":"0f8e3c2a-5b1d-4c7e-9a6f-3d2b1c0e9f8a","timestamp":"2025-03-04T05:06:07.120Z",)"
            R"("crashType":"backend_panic","message":"index out of range",)"
            R"("filePath":"/h/.orvex-desktop/crashes/crash-x.json","acknowledged":false,"thread":"orvex-engine-3"})");
  EXPECT_EQ(orvex_json::to_json(without.summary("p")),
            R"({"id":"0f8e3c2a-5b1d-4c7e-9a6f-3d2b1c0e9f8a","timestamp":"2025-03-04T05:06:07.120Z",)"
            R"("crashType":"backend_panic","message":"index out of range","filePath":"p","acknowledged":false})");
  const CrashSummary s = with.summary("p");
  auto back = orvex_json::from_text<CrashSummary>(orvex_json::to_json(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(CrashKindWords, WordsLabelsAndDisplay) {
  struct Case {
    CrashKind kind;
    std::string_view word;
    std::string_view label;
  };
  const Case cases[] = {
      {CrashKind::Panic, "backend_panic", "Backend panic"},
      {CrashKind::JsError, "js_error", "Frontend error"},
      {CrashKind::NativeCrash, "native_crash", "Hard crash"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(word(c.kind), c.word);
    EXPECT_EQ(label(c.kind), c.label);
    EXPECT_EQ(fmt::format("{}", c.kind), c.label);
    EXPECT_EQ(kind_from_word(c.word), c.kind);
  }
  EXPECT_FALSE(kind_from_word("Backend panic"));
  EXPECT_FALSE(kind_from_word(""));
}

TEST(CrashReportPlainText, EverySection) {
  EXPECT_EQ(full_report().to_plain_text(),
            "=== Orvex crash report ===\n"
            "\n"
            "Report:    0f8e3c2a-5b1d-4c7e-9a6f-3d2b1c0e9f8a\n"
            "When:      2025-03-04 05:06:07 UTC\n"
            "Kind:      Backend panic\n"
            "Version:   1.4.2 (release build)\n"
            "Up for:    93 seconds\n"
            "Machine:   linux 12 on x86_64, 8 cores\n"
            "\n"
            "--- What happened ---\n"
            "index out of range\n"
            "on thread 'orvex-engine-3'\n"
            "at desktop/chat/send.cpp:41:7\n"
            "\n"
            "--- Backtrace ---\n"
            "frame a\nframe b\n\n"  // as stored, trailing line feeds kept
            "\n\n"
            "--- JavaScript stack ---\n"
            "at f (app.js:1:2)\n\n"
            "--- Context ---\n"
            "contained: the command chat.send\n"
            "evidence.log: none\n"
            "previous-pid: 4242\n"
            "\n"
            "--- The log, just before ---\n"
            "first line\n"
            "second line\n");
}

TEST(CrashReportPlainText, SectionsOnlyWhenTheyHoldSomething) {
  const std::string head =
      "=== Orvex crash report ===\n\n"
      "Report:    11111111-2222-4333-8444-555555555555\n"
      "When:      2025-03-04 05:06:07 UTC\n"
      "Kind:      Frontend error\n"
      "Version:   1.4.2 (release build)\n"
      "Up for:    0 seconds\n"
      "Machine:   linux unknown on aarch64, 0 cores\n\n"
      "--- What happened ---\nboom\n\n";
  struct Case {
    const char* name;
    std::optional<std::string> backtrace;
    std::optional<std::string> js_stack;
    std::string_view tail;
  };
  const Case cases[] = {
      {"none", std::nullopt, std::nullopt, ""},
      {"white space only: spaces, line feeds, tab, U+3000, U+2028", std::string(" \n\t\n\xE3\x80\x80\xE2\x80\xA8 "),
       std::string("\n\n"), ""},
      {"empty", std::string(), std::string(), ""},
      {"a stack with text", std::nullopt, std::string("  at x\n"), "--- JavaScript stack ---\n  at x\n\n\n"},
  };
  for (const Case& c : cases) {
    CrashReport r = minimal_report();
    r.error.backtrace = c.backtrace;
    r.error.js_stack = c.js_stack;
    EXPECT_EQ(r.to_plain_text(), head + std::string(c.tail)) << c.name;
  }
}

TEST(CrashReportCreate, FillsIdTimeMachineAndFlag) {
  orvex_clock::ManualClock clock(orvex_clock::WallTime(at(250ms).at.time_since_epoch()));
  ErrorInfo error;
  error.message = "m";
  error.thread = "t";
  CrashContext context;
  context.metadata["k"] = "v";
  const AppInfo app{"Orvex", "1.0.0", "release", 5};
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    const CrashReport r = CrashReport::create(app, CrashKind::NativeCrash, error, context, clock);
    ASSERT_EQ(r.id.size(), 36u);
    for (std::size_t p : {8u, 13u, 18u, 23u}) EXPECT_EQ(r.id[p], '-');
    EXPECT_EQ(r.id[14], '4');                             // version 4
    EXPECT_NE(std::string_view("89ab").find(r.id[19]), std::string_view::npos);  // RFC 4122 variant
    EXPECT_EQ(r.id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    ids.insert(r.id);
    EXPECT_EQ(r.version, "1.0");
    EXPECT_EQ(r.timestamp, at(250ms));
    EXPECT_EQ(r.crash_type, CrashKind::NativeCrash);
    EXPECT_EQ(r.app_info, app);
    EXPECT_EQ(r.system_info, machine_adapter::here());
    EXPECT_EQ(r.error, error);
    EXPECT_EQ(r.context, context);
    EXPECT_FALSE(r.acknowledged);
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST(CrashReportText, InvalidUtf8IsReplacedSoTheRecordReadsBack) {
  CrashReport r = minimal_report();
  r.error.message = "bad \xFF byte";
  r.error.thread = std::string("th\xC3");
  r.context.recent_logs = {"ok", "\xE2\x82"};
  r.context.metadata = {{"z\xFF", "v\xFE"}, {"a", "fine"}};
  const CrashReport fixed = with_valid_text(r);
  EXPECT_EQ(fixed.error.message, "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(fixed.error.thread, "th\xEF\xBF\xBD");
  EXPECT_EQ(fixed.context.recent_logs[1], "\xEF\xBF\xBD");
  EXPECT_EQ(fixed.context.metadata.at("z\xEF\xBF\xBD"), "v\xEF\xBF\xBD");
  EXPECT_EQ(fixed.context.metadata.at("a"), "fine");
  auto back = from_json(pretty(fixed));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, fixed);
  EXPECT_EQ(with_valid_text(full_report()), full_report());
}

class OsRelease : public ::testing::Test {
 protected:
  std::filesystem::path file(std::string_view text) {
    const auto path = dir_.path() / "os-release";
    orvex_testing::write_file(path, text);
    return path;
  }
  orvex_testing::TempDir dir_{"orvex-os-release"};
};

TEST_F(OsRelease, VersionIdTrimmedAndUnquoted) {
  struct Case {
    std::string_view text;
    std::string_view version;
  };
  const Case cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12"},
      {"VERSION_ID=\"  14.5\"\n", "14.5"},
      {"VERSION_ID=  14.5\n", "14.5"},
      {"VERSION_ID='22.04'", "22.04"},
      {"ID=debian\nVERSION_CODENAME=trixie\n", "unknown"},
      {"NOT_VERSION_ID=3\n", "unknown"},
      {"VERSION_ID=\"\"\n", "unknown"},
      {"", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(machine_adapter::os_version_of(file(c.text)), c.version) << c.text;
  EXPECT_EQ(machine_adapter::os_version_of(dir_.path() / "missing"), "unknown");
}

TEST(MachineAdapter, DescribesThisMachine) {
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  const SystemInfo info = machine_adapter::here();
  EXPECT_EQ(info.os_name, "linux");
  EXPECT_EQ(info.arch, names.machine);
  EXPECT_FALSE(info.os_version.empty());
  EXPECT_GT(info.cpu_count, 0u);
}

TEST(ProcessAdapter, RunningAsLooksAtTheExecutable) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_TRUE(process_adapter::running_as(self, exe));
  EXPECT_TRUE(process_adapter::running_as(self, exe.substr(1, 4)));
  EXPECT_TRUE(process_adapter::running_as(self, ""));
  EXPECT_FALSE(process_adapter::running_as(self, "no-such-program-name"));
  EXPECT_FALSE(process_adapter::running_as(0, ""));
  EXPECT_FALSE(process_adapter::running_as(4'000'000'000u, ""));

  // A process that has ended but is not reaped yet (a zombie) runs nothing any more.
  auto child = orvex_process::spawn({.program = "/bin/true"});
  ASSERT_TRUE(child);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  const std::string stat = fmt::format("/proc/{}/stat", *child);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto text = orvex_fs::read_file(stat);
    ASSERT_TRUE(text);
    if (text->find(") Z ") != std::string::npos) break;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(process_adapter::running_as(static_cast<std::uint32_t>(*child), ""));
  ASSERT_TRUE(orvex_process::wait_for(*child));
  EXPECT_FALSE(process_adapter::running_as(static_cast<std::uint32_t>(*child), ""));
}

}  // namespace
}  // namespace orvex_crash_reports::report
