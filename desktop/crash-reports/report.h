// One stored crash: the record kept as a JSON file in the crash folder, its list entry, how a new
// one is filled in and how it reads as plain text; and the two probes the records need (what
// machine this is, whether a process still runs a program).
//
// JSON forms (pretty files are written by crash_repository):
//   CrashReport  {"id", "version", "timestamp", "crash_type", "app_info", "system_info", "error",
//                 "context", "acknowledged"}; every key but "acknowledged" is required when read,
//                 unknown keys are skipped, a key given twice is refused
//   CrashSummary {"id", "timestamp", "crashType", "message", "filePath", "acknowledged",
//                 "thread" (left out when absent)}
// Both have record descriptions, so orvex_json::to_value / to_json / from_text work on them.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/json.h"

namespace orvex_crash_reports::report {

// ---------------------------------------------------------------------------------------------
// Time of a report: a UTC instant to the nanosecond.

struct Timestamp {
  std::chrono::sys_time<std::chrono::nanoseconds> at{};

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// RFC 3339 in UTC ending in "Z": "2025-03-04T05:06:07Z", with a fraction of 3, 6 or 9 digits when
// the time has one ("2025-03-04T05:06:07.120Z", "...07.000001Z", "...07.000000001Z").
std::string rfc3339_z(Timestamp t);
// The same with the offset written "+00:00" (pending markers, previous-run evidence).
std::string rfc3339_offset(Timestamp t);
// RFC 3339 text with any offset, as its UTC instant; nothing for anything else, and nothing for an
// instant a Timestamp cannot hold (before 1677 or after 2262).
std::optional<Timestamp> parse_timestamp(std::string_view text);
// "%Y-%m-%d %H:%M:%S UTC", e.g. "2025-03-04 05:06:07 UTC" (the fraction is dropped).
std::string plain_utc(Timestamp t);

// ---------------------------------------------------------------------------------------------
// Records.

// What kind of crash a report records.
enum class CrashKind : std::uint8_t {
  Panic,        // "backend_panic", "Backend panic": our own code failed (Reporter::record_panic)
  JsError,      // "js_error", "Frontend error": a web view of the interface reported an error
  NativeCrash,  // "native_crash", "Hard crash": an earlier run ended without shutting down cleanly
};

// The JSON word of a kind.
std::string_view word(CrashKind kind);
// The display label of a kind ("Backend panic", "Frontend error", "Hard crash").
std::string_view label(CrashKind kind);
// The kind a JSON word names; exactly the three words are known.
std::optional<CrashKind> kind_from_word(std::string_view word);

struct AppInfo {
  std::string name;
  std::string version;
  std::string build_type = "release";
  std::uint64_t uptime_seconds = 0;

  friend bool operator==(const AppInfo&, const AppInfo&) = default;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<AppInfo>("AppInfo", field("name", &AppInfo::name),
                                       field("version", &AppInfo::version),
                                       field("build_type", &AppInfo::build_type),
                                       field("uptime_seconds", &AppInfo::uptime_seconds));
  }
};

struct SystemInfo {
  std::string os_name;     // "linux"
  std::string os_version;  // the distribution's version, or "unknown"
  std::string arch;        // the machine's processor architecture ("x86_64", "aarch64")
  std::uint64_t cpu_count = 0;

  friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<SystemInfo>("SystemInfo", field("os_name", &SystemInfo::os_name),
                                          field("os_version", &SystemInfo::os_version),
                                          field("arch", &SystemInfo::arch),
                                          field("cpu_count", &SystemInfo::cpu_count));
  }
};

struct ErrorInfo {
  std::string message;
  std::optional<std::string> location;   // "file:line:column" for a panic
  std::optional<std::string> thread;     // the name of the thread that failed
  std::optional<std::string> backtrace;  // one frame per line
  std::optional<std::string> js_stack;   // the script stack a web page sent

  friend bool operator==(const ErrorInfo&, const ErrorInfo&) = default;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ErrorInfo>("ErrorInfo", field("message", &ErrorInfo::message),
                                         field("location", &ErrorInfo::location),
                                         field("thread", &ErrorInfo::thread),
                                         field("backtrace", &ErrorInfo::backtrace),
                                         field("js_stack", &ErrorInfo::js_stack));
  }
};

struct CrashContext {
  std::vector<std::string> recent_logs;            // oldest first
  std::map<std::string, std::string> metadata;     // kept and written in byte order of the keys

  friend bool operator==(const CrashContext&, const CrashContext&) = default;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<CrashContext>("CrashContext",
                                            field("recent_logs", &CrashContext::recent_logs),
                                            field("metadata", &CrashContext::metadata));
  }
};

struct CrashSummary;

struct CrashReport {
  std::string id;                  // random version 4 UUID, lower-case, hyphenated
  std::string version = "1.0";     // the record format's version
  Timestamp timestamp;
  CrashKind crash_type = CrashKind::Panic;
  AppInfo app_info;
  SystemInfo system_info;
  ErrorInfo error;
  CrashContext context;
  bool acknowledged = false;

  // A new report: a fresh id, version "1.0", the clock's current time, this machine's facts
  // (machine_adapter::here) and not acknowledged; the rest as given.
  static CrashReport create(AppInfo app_info, CrashKind kind, ErrorInfo error, CrashContext context);
  static CrashReport create(AppInfo app_info, CrashKind kind, ErrorInfo error, CrashContext context,
                            const orvex_clock::Clock& clock);

  // The list entry of this report, stored at `file_path` (the path as displayed).
  CrashSummary summary(std::string file_path) const;

  // The report as the person reads it.
  std::string to_plain_text() const;

  friend bool operator==(const CrashReport&, const CrashReport&) = default;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<CrashReport>(
        "CrashReport", field("id", &CrashReport::id), field("version", &CrashReport::version),
        field("timestamp", &CrashReport::timestamp), field("crash_type", &CrashReport::crash_type),
        field("app_info", &CrashReport::app_info), field("system_info", &CrashReport::system_info),
        field("error", &CrashReport::error), field("context", &CrashReport::context),
        field("acknowledged", &CrashReport::acknowledged, false));
  }
};

struct CrashSummary {
  std::string id;
  Timestamp timestamp;
  CrashKind crash_type = CrashKind::Panic;
  std::string message;
  std::string file_path;
  bool acknowledged = false;
  std::optional<std::string> thread;

  friend bool operator==(const CrashSummary&, const CrashSummary&) = default;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<CrashSummary>(
        "CrashSummary", field("id", &CrashSummary::id), field("timestamp", &CrashSummary::timestamp),
        field("crashType", &CrashSummary::crash_type), field("message", &CrashSummary::message),
        field("filePath", &CrashSummary::file_path), field("acknowledged", &CrashSummary::acknowledged),
        field("thread", &CrashSummary::thread));
  }
};

// A fresh random (version 4) UUID, lower-case and hyphenated: 36 characters.
std::string new_report_id();

// The report with every text made valid UTF-8 (each invalid stretch replaced by U+FFFD), so that
// what is written can always be read back. Texts that are valid already are left as they are.
CrashReport with_valid_text(CrashReport report);

// A report read from JSON text; fails on malformed JSON, a missing required key, a value of the
// wrong type or an unknown kind word.
std::expected<CrashReport, orvex_json::Error> from_json(std::string_view text);

}  // namespace orvex_crash_reports::report

namespace orvex_crash_reports::machine_adapter {

// This machine: os_name "linux", os_version from /etc/os-release, arch from uname, cpu_count the
// processors this process may run on (0 when that cannot be learned). Never fails.
report::SystemInfo here();

// The distribution's version named by an os-release file: its VERSION_ID (quotes removed, white
// space trimmed), or "unknown" when the file cannot be read or names none.
std::string os_version_of(const std::filesystem::path& os_release);

}  // namespace orvex_crash_reports::machine_adapter

namespace orvex_crash_reports::process_adapter {

// Whether the process `pid` runs now and the file name of the executable it runs contains `name`
// (an empty name is contained in any). Any trouble learning that answers false.
bool running_as(std::uint32_t pid, std::string_view name);

}  // namespace orvex_crash_reports::process_adapter

// ---------------------------------------------------------------------------------------------
// JSON forms of the time and the kind.

namespace orvex_json {

template <>
struct Codec<orvex_crash_reports::report::Timestamp> {
  static std::string_view expecting() { return "an RFC 3339 date and time"; }
  static bool decode(Value&& v, orvex_crash_reports::report::Timestamp& out, Failure& f) {
    if (!v.is_string()) return fail_type(f, v, expecting());
    auto t = orvex_crash_reports::report::parse_timestamp(v.as_string());
    if (!t) return fail_value(f, v, expecting());
    out = *t;
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, orvex_crash_reports::report::Timestamp t) {
    s.string(orvex_crash_reports::report::rfc3339_z(t));
  }
};

template <>
struct Codec<orvex_crash_reports::report::CrashKind> {
  static std::string_view expecting() { return "one of `backend_panic`, `js_error`, `native_crash`"; }
  static bool decode(Value&& v, orvex_crash_reports::report::CrashKind& out, Failure& f) {
    if (!v.is_string()) return fail_type(f, v, "a string");
    auto kind = orvex_crash_reports::report::kind_from_word(v.as_string());
    if (!kind) return fail_value(f, v, expecting());
    out = *kind;
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, orvex_crash_reports::report::CrashKind k) {
    s.string(orvex_crash_reports::report::word(k));
  }
};

}  // namespace orvex_json

// The display form of a kind is its label.
template <>
struct fmt::formatter<orvex_crash_reports::report::CrashKind> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(orvex_crash_reports::report::CrashKind k, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(orvex_crash_reports::report::label(k), ctx);
  }
};
