#include "desktop/crash-reports/report.h"

#include <sched.h>
#include <sys/utsname.h>

#include <array>
#include <limits>
#include <span>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/process/executable.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_crash_reports::report {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

struct Civil {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<seconds> time;
  std::uint32_t nanos;
};

Civil civil_of(Timestamp t) {
  const auto secs = std::chrono::floor<seconds>(t.at);
  const auto days = std::chrono::floor<std::chrono::days>(secs);
  return {std::chrono::year_month_day(days), std::chrono::hh_mm_ss<seconds>(secs - days),
          static_cast<std::uint32_t>((t.at - secs).count())};
}

std::string rfc3339(Timestamp t, std::string_view zone) { return orvex_clock::utc_fraction_text(t.at, zone); }

// Whether the text holds anything but white space.
bool has_content(std::string_view s) {
  if (!orvex_json::valid_utf8(s)) return true;  // bytes that are no character are no white space either
  for (std::size_t i = 0; i < s.size();) {
    const auto [c, n] = orvex_json::decode_utf8_at(s, i);
    if (!orvex_text::is_white_space(c)) return true;
    i += n;
  }
  return false;
}

void make_valid(std::string& s) {
  if (!orvex_json::valid_utf8(s)) s = orvex_json::lossy_utf8(s);
}

void make_valid(std::optional<std::string>& s) {
  if (s) make_valid(*s);
}

}  // namespace

std::string rfc3339_z(Timestamp t) { return rfc3339(t, "Z"); }

std::string rfc3339_offset(Timestamp t) { return rfc3339(t, "+00:00"); }

std::optional<Timestamp> parse_timestamp(std::string_view text) {
  // Read as a WallTime, which counts nanoseconds as a Timestamp does: an instant beyond its range
  // (a file may name any year) is refused there instead of overflowing the count.
  const auto at = orvex_clock::read_rfc3339(text);
  if (!at) return std::nullopt;
  return Timestamp{std::chrono::time_point_cast<nanoseconds>(*at)};
}

std::string plain_utc(Timestamp t) {
  const Civil c = civil_of(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", static_cast<int>(c.date.year()),
                     static_cast<unsigned>(c.date.month()), static_cast<unsigned>(c.date.day()),
                     c.time.hours().count(), c.time.minutes().count(), c.time.seconds().count());
}

namespace {

struct KindRow {
  CrashKind kind;
  std::string_view word;
  std::string_view label;
};

constexpr std::array<KindRow, 3> kKinds{{
    {CrashKind::Panic, "backend_panic", "Backend panic"},
    {CrashKind::JsError, "js_error", "Frontend error"},
    {CrashKind::NativeCrash, "native_crash", "Hard crash"},
}};

}  // namespace

std::string_view word(CrashKind kind) {
  for (const auto& row : kKinds) {
    if (row.kind == kind) return row.word;
  }
  return {};
}

std::string_view label(CrashKind kind) {
  for (const auto& row : kKinds) {
    if (row.kind == kind) return row.label;
  }
  return {};
}

std::optional<CrashKind> kind_from_word(std::string_view w) {
  for (const auto& row : kKinds) {
    if (row.word == w) return row.kind;
  }
  return std::nullopt;
}

std::string new_report_id() { return orvex_hash::Uuid::new_v4().to_string(); }

CrashReport CrashReport::create(AppInfo app_info, CrashKind kind, ErrorInfo error, CrashContext context) {
  static const orvex_clock::SystemClock system;
  return create(std::move(app_info), kind, std::move(error), std::move(context), system);
}

CrashReport CrashReport::create(AppInfo app_info, CrashKind kind, ErrorInfo error, CrashContext context,
                                const orvex_clock::Clock& clock) {
  CrashReport r;
  r.id = new_report_id();
  r.version = "1.0";
  r.timestamp = Timestamp{std::chrono::time_point_cast<nanoseconds>(clock.now())};
  r.crash_type = kind;
  r.app_info = std::move(app_info);
  r.system_info = machine_adapter::here();
  r.error = std::move(error);
  r.context = std::move(context);
  r.acknowledged = false;
  return r;
}

CrashSummary CrashReport::summary(std::string file_path) const {
  return CrashSummary{id, timestamp, crash_type, error.message, std::move(file_path), acknowledged, error.thread};
}

std::string CrashReport::to_plain_text() const {
  std::string out;
  out.reserve(512 + error.message.size() + (error.backtrace ? error.backtrace->size() : 0));
  auto line = [&out](std::string_view head, std::string_view text) {
    out.append(head);
    out.append(text);
    out.push_back('\n');
  };
  out.append("=== ");
  out.append(app_info.name);
  out.append(" crash report ===\n\n");
  line("Report:    ", id);
  line("When:      ", plain_utc(timestamp));
  line("Kind:      ", label(crash_type));
  line("Version:   ", fmt::format("{} ({} build)", app_info.version, app_info.build_type));
  line("Up for:    ", fmt::format("{} seconds", app_info.uptime_seconds));
  line("Machine:   ", fmt::format("{} {} on {}, {} cores", system_info.os_name, system_info.os_version,
                                  system_info.arch, system_info.cpu_count));
  out.push_back('\n');

  line("--- What happened ---\n", error.message);
  if (error.thread) line("on thread '", *error.thread + "'");
  if (error.location) line("at ", *error.location);
  out.push_back('\n');

  auto section = [&out](std::string_view title, const std::optional<std::string>& body) {
    if (!body || !has_content(*body)) return;
    out.append("--- ");
    out.append(title);
    out.append(" ---\n");
    out.append(*body);
    out.append("\n\n");
  };
  section("Backtrace", error.backtrace);
  section("JavaScript stack", error.js_stack);

  if (!context.metadata.empty()) {
    out.append("--- Context ---\n");
    for (const auto& [key, value] : context.metadata) {
      out.append(key);
      out.append(": ");
      out.append(value);
      out.push_back('\n');
    }
    out.push_back('\n');
  }
  if (!context.recent_logs.empty()) {
    out.append("--- The log, just before ---\n");
    for (const auto& l : context.recent_logs) {
      out.append(l);
      out.push_back('\n');
    }
  }
  return out;
}

CrashReport with_valid_text(CrashReport r) {
  make_valid(r.id);
  make_valid(r.version);
  make_valid(r.app_info.name);
  make_valid(r.app_info.version);
  make_valid(r.app_info.build_type);
  make_valid(r.system_info.os_name);
  make_valid(r.system_info.os_version);
  make_valid(r.system_info.arch);
  make_valid(r.error.message);
  make_valid(r.error.location);
  make_valid(r.error.thread);
  make_valid(r.error.backtrace);
  make_valid(r.error.js_stack);
  for (auto& l : r.context.recent_logs) make_valid(l);
  bool keys_valid = true;
  for (auto& [key, value] : r.context.metadata) {
    keys_valid = keys_valid && orvex_json::valid_utf8(key);
    make_valid(value);
  }
  if (!keys_valid) {
    // Replacing bytes of a key may change its place in the order, or make it equal to another:
    // rebuild the map (a later key of equal text wins, as a repeated insert would).
    std::map<std::string, std::string> fixed;
    for (auto& [key, value] : r.context.metadata) fixed.insert_or_assign(orvex_json::lossy_utf8(key), std::move(value));
    r.context.metadata = std::move(fixed);
  }
  return r;
}

std::expected<CrashReport, orvex_json::Error> from_json(std::string_view text) {
  return orvex_json::from_text<CrashReport>(text);
}

}  // namespace orvex_crash_reports::report

namespace orvex_crash_reports::machine_adapter {

std::string os_version_of(const std::filesystem::path& os_release) {
  const auto text = orvex_fs::read_file(os_release);
  if (!text) return "unknown";
  const std::string valid = orvex_json::lossy_utf8(*text);
  std::string_view rest = valid;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view l = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    constexpr std::string_view kKey = "VERSION_ID=";
    if (!l.starts_with(kKey)) continue;
    std::string_view value = orvex_text::trim(l.substr(kKey.size()));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = orvex_text::trim(value.substr(1, value.size() - 2));
    }
    return value.empty() ? "unknown" : std::string(value);
  }
  return "unknown";
}

report::SystemInfo here() {
  report::SystemInfo info;
  struct utsname names {};
  if (::uname(&names) == 0) {
    info.os_name = orvex_text::ascii_lower(orvex_json::lossy_utf8(names.sysname));
    info.arch = orvex_json::lossy_utf8(names.machine);
  }
  if (info.os_name.empty()) info.os_name = "linux";
  if (info.arch.empty()) info.arch = "unknown";
  info.os_version = os_version_of("/etc/os-release");
  if (info.os_version == "unknown") info.os_version = os_version_of("/usr/lib/os-release");
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    info.cpu_count = static_cast<std::uint64_t>(CPU_COUNT(&set));
  } else {
    info.cpu_count = std::thread::hardware_concurrency();
  }
  return info;
}

}  // namespace orvex_crash_reports::machine_adapter

namespace orvex_crash_reports::process_adapter {

bool running_as(std::uint32_t pid, std::string_view name) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  const auto exe = orvex_process::executable_of(static_cast<pid_t>(pid));
  if (!exe) return false;
  const std::string file = orvex_json::lossy_utf8(std::filesystem::path(*exe).filename().native());
  return file.find(name) != std::string::npos;
}

}  // namespace orvex_crash_reports::process_adapter
