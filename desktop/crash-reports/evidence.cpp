#include "desktop/crash-reports/evidence.h"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "desktop/crash-reports/support.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/thread/thread.h"

namespace orvex_crash_reports::evidence {
namespace {

namespace fs = std::filesystem;
using crash_repository::display;
using crash_repository::PendingMarker;
using crash_repository::SessionMarker;
using report::CrashKind;
using report::Timestamp;

constexpr std::string_view kTarget = "orvex_crash_reports::evidence";
constexpr std::string_view kThreadName = "orvex-crash-evidence";

constexpr std::string_view kMacosKey = "evidence.macos-report";
constexpr std::string_view kUncleanEnd = "the previous run ended without shutting down cleanly";

// The account of a run that left no note and of which the system recorded nothing. macOS may
// still write its report after the next start; Linux keeps no such report, so the last
// possibility does not apply there.
#if defined(__APPLE__)
constexpr std::string_view kUncleanEndSentence =
    "the previous run ended without shutting down cleanly, and macOS wrote no crash report for it: it was "
    "force-quit, killed or lost power, or the report had not been written yet";
#else
constexpr std::string_view kUncleanEndSentence =
    "the previous run ended without shutting down cleanly, and this system keeps no crash report to say "
    "why: it was force-quit, killed or lost power";
#endif

const orvex_clock::Clock& clock_of(const Env& env) {
  static const orvex_clock::SystemClock system;
  return env.clock ? *env.clock : system;
}

Timestamp now(const Env& env) {
  return Timestamp{std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_of(env).now())};
}

std::string joined_lines(std::span<const std::string> lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

const ips::MacosCrash* found_crash(const diagnostic_reports_adapter::Outcome& outcome) {
  return outcome && *outcome ? &(*outcome)->crash : nullptr;
}

std::uint32_t pid_of(const PreviousRun& run) { return run.session ? run.session->pid : run.pending->pid; }

Timestamp start_of(const PreviousRun& run, const Env& env) {
  if (run.session) return run.session->started_at;
  if (auto marked = report::parse_timestamp(run.pending->created_at)) return *marked;
  return Timestamp{now(env).at - kUnknownStartBack};
}

// The newest report of the crash folder written since `start` that is not itself evidence of an
// earlier run. An unreadable folder counts as empty.
std::optional<report::CrashSummary> last_crash_record(const fs::path& folder, Timestamp start) {
  auto summaries = crash_repository::list(folder);
  if (!summaries) return std::nullopt;
  for (auto& summary : *summaries) {  // newest first
    if (summary.timestamp >= start && summary.crash_type != CrashKind::NativeCrash) return std::move(summary);
  }
  return std::nullopt;
}

std::map<std::string, std::string> metadata_of(const PreviousRun& run, const RunFacts& facts) {
  std::map<std::string, std::string> metadata;
  metadata.emplace("previous-pid", fmt::format("{}", facts.pid));
  metadata.emplace("previous-started-at", report::rfc3339_offset(facts.start));
  if (run.session) metadata.emplace("previous-version", run.session->version);
  if (run.pending) {
    metadata.emplace("marked-at", run.pending->created_at);
    metadata.emplace("evidence.announced", run.pending->message);
  }
  metadata.emplace("evidence.last-crash-record",
                   facts.last_crash_record
                       ? fmt::format("{} ({}): {}", facts.last_crash_record->id, facts.last_crash_record->crash_type,
                                     facts.last_crash_record->message)
                       : std::string("none written during that run"));
  return metadata;
}

// Rewrites the report file; a failure is answered.
crash_repository::Result<void> rewrite(const fs::path& path, const report::CrashReport& report) {
  return crash_repository::write_bytes_atomically(path, crash_repository::to_json(report));
}

// Files the report of one run; answers its summary when it was saved. The run's session marker is
// removed either way.
std::optional<report::CrashSummary> record_one(const Env& env, const PreviousRun& run, PreviousLog log) {
  RunFacts facts{
      .pid = pid_of(run), .start = start_of(run, env), .log = std::move(log), .last_crash_record = {}, .macos = {}};
  facts.macos = find_macos_report(env.macos_report_dirs, env.process_name, facts.pid, facts.start);
  facts.last_crash_record = last_crash_record(env.crash_folder, facts.start);

  report::CrashContext context;
  context.metadata = metadata_of(run, facts);
  if (const auto* lines = std::get_if<std::vector<std::string>>(&facts.log)) {
    const std::size_t from = lines->size() > Reporter::kRecentLogLines ? lines->size() - Reporter::kRecentLogLines : 0;
    context.recent_logs.assign(lines->begin() + static_cast<std::ptrdiff_t>(from), lines->end());
  }

  auto report = report::CrashReport::create(env.app_info ? env.app_info() : report::AppInfo{}, CrashKind::NativeCrash,
                                            describe(run, facts), std::move(context), clock_of(env));
  std::optional<report::CrashSummary> summary;
  if (auto saved = crash_repository::save(env.crash_folder, report)) {
    report.context.metadata.insert_or_assign(
        std::string(kMacosKey), attach_macos_report(*saved, env.macos_report_dirs, facts.macos, facts.pid));
    report.context.metadata.insert_or_assign("evidence.log", attach_log(*saved, facts.log));
    (void)rewrite(*saved, report);  // the report as first saved stays valid without these texts
    summary = report.summary(display(*saved));
  }
  if (run.session) (void)crash_repository::remove_session(env.crash_folder, run.session->pid);
  return summary;
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return pid;
}

}  // namespace

Env Env::of(const Reporter& reporter) {
  return Env{.crash_folder = reporter.crash_folder(),
             .process_name = reporter.process_name(),
             .macos_report_dirs = reporter.macos_report_dirs(),
             .process_probe = reporter.process_probe(),
             .previous_log = reporter.previous_log(),
             .app_info = [&reporter] { return reporter.app_info(); },
             .clock = nullptr};
}

PreviousLog read_previous_log(const std::filesystem::path& log_path) {
  if (!support_adapter::exists(log_path)) return fmt::format("there is no log at {}", display(log_path));
  return support_adapter::log_tail(log_path, kPreviousLogLines);
}

std::vector<PreviousRun> previous_runs(std::span<const SessionMarker> sessions, std::optional<PendingMarker> pending,
                                       std::uint32_t this_pid, const Env& env) {
  std::vector<PreviousRun> runs;
  for (const SessionMarker& session : sessions) {
    if (session.pid == this_pid) continue;
    if (env.process_probe && env.process_probe(session.pid, env.process_name)) continue;  // a live instance
    runs.push_back(PreviousRun{.session = session, .pending = {}});
  }
  if (!pending) return runs;
  auto owner =
      std::find_if(runs.begin(), runs.end(), [&](const PreviousRun& r) { return r.session->pid == pending->pid; });
  if (owner != runs.end()) {
    owner->pending = std::move(pending);
    return runs;
  }
  // A marker of no session left is a run of its own (its session marker was lost): it goes before
  // the first run that started after it was written, since that run came later.
  auto later = runs.end();
  if (const auto marked = report::parse_timestamp(pending->created_at)) {
    later = std::find_if(runs.begin(), runs.end(),
                         [&](const PreviousRun& r) { return r.session->started_at > *marked; });
  }
  runs.insert(later, PreviousRun{.session = {}, .pending = std::move(pending)});
  return runs;
}

report::ErrorInfo describe(const PreviousRun& run, const RunFacts& facts) {
  const ips::MacosCrash* macos = found_crash(facts.macos);
  const auto& record = facts.last_crash_record;
  report::ErrorInfo error;
  if (run.pending) {
    error.message = "the app went down without unwinding on the previous run: ";
    error.message.append(run.pending->message);
  } else if (macos) {
    error.message = "the previous run crashed: ";
    error.message.append(macos->headline());
  } else if (record) {
    error.message = fmt::format("the previous run ended after a {} it did not survive: {}",
                                orvex_text::ascii_lower(report::label(record->crash_type)), record->message);
  } else {
    error.message = kUncleanEndSentence;
  }
  if (macos) {
    if (!macos->frames.empty()) error.location = macos->frames.front();
    error.backtrace = joined_lines(macos->frames);
  }
  if (macos && macos->thread) {
    error.thread = macos->thread;
  } else if (record) {
    error.thread = record->thread;
  }
  return error;
}

std::string attach_log(const std::filesystem::path& report_path, const PreviousLog& log) {
  if (const auto* why = std::get_if<std::string>(&log)) return fmt::format("unavailable: {}", *why);
  const auto& lines = std::get<std::vector<std::string>>(log);
  if (lines.empty()) return "the log was empty";
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() + 1;
  std::string content;
  content.reserve(size);
  for (const auto& line : lines) content.append(line).push_back('\n');
  fs::path target = report_path;
  target.replace_extension("previous.log");
  if (auto written = crash_repository::write_bytes_atomically(target, content); !written) {
    return fmt::format("{} lines read but not attached: {}", lines.size(), written.error().to_string());
  }
  return fmt::format("{} lines attached as {}", lines.size(), display(target.filename()));
}

std::optional<report::CrashSummary> record(const Env& env, std::span<const PreviousRun> runs) {
  std::optional<report::CrashSummary> last;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    PreviousLog log = std::string("the log has moved on since that run");
    if (i + 1 == runs.size()) {
      log = env.previous_log ? *env.previous_log : PreviousLog(std::string("this app does not offer its log"));
    }
    if (auto summary = record_one(env, runs[i], std::move(log))) last = std::move(summary);
  }
  return last;
}

std::optional<report::CrashSummary> account_for_earlier_runs(const Env& env, std::optional<PendingMarker> pending,
                                                             std::span<const SessionMarker> sessions) {
  const auto runs = previous_runs(sessions, std::move(pending), static_cast<std::uint32_t>(::getpid()), env);
  return record(env, runs);
}

std::optional<report::CrashSummary> account_for_earlier_runs(const Reporter& reporter,
                                                             std::optional<PendingMarker> pending,
                                                             std::span<const SessionMarker> sessions) {
  return account_for_earlier_runs(Env::of(reporter), std::move(pending), sessions);
}

crash_repository::Result<bool> look_again_for_macos_report(const Env& env, std::string_view id) {
  auto found = crash_repository::find(env.crash_folder, id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [path, report] = *found;
  auto& metadata = report.context.metadata;

  const auto before = metadata.find(std::string(kMacosKey));
  if (before == metadata.end() || !before->second.starts_with("not found")) return false;
  const auto pid_text = metadata.find("previous-pid");
  const auto pid = pid_text == metadata.end() ? std::nullopt : parse_pid(pid_text->second);
  if (!pid) return false;
  const auto start_text = metadata.find("previous-started-at");
  const auto start = start_text == metadata.end() ? std::nullopt : report::parse_timestamp(start_text->second);
  if (!start) return false;

  const auto outcome = find_macos_report(env.macos_report_dirs, env.process_name, *pid, *start);
  const ips::MacosCrash* macos = found_crash(outcome);
  if (!macos) return false;

  std::string text = attach_macos_report(path, env.macos_report_dirs, outcome, *pid);
  if (report.error.message.starts_with(kUncleanEnd)) {
    report.error.message = "the previous run crashed: ";
    report.error.message.append(macos->headline());
    if (macos->thread) report.error.thread = macos->thread;
    report.error.location = macos->frames.empty() ? std::nullopt : std::optional(macos->frames.front());
    report.error.backtrace = joined_lines(macos->frames);
  }
  metadata.insert_or_assign(std::string(kMacosKey), std::move(text));
  if (auto written = rewrite(path, report); !written) return std::unexpected(std::move(written.error()));
  return true;
}

crash_repository::Result<bool> look_again_for_macos_report(const Reporter& reporter, std::string_view id) {
  return look_again_for_macos_report(Env::of(reporter), id);
}

void look_again_later(std::string_view id, const LookAgain& look, const Sleep& sleep, LookAgainWaits waits) {
  for (const auto wait : {waits.first, waits.second}) {
    sleep(wait);
    const auto answer = look(id);
    if (!answer) return;  // no reporter installed
    if (!*answer) {
      ORVEX_LOG_WARN(kTarget, "crash {}: could not look again for macOS's report: {}", id, answer->error().to_string());
      return;
    }
    if (**answer) {
      ORVEX_LOG_INFO(kTarget, "crash {}: macOS's crash report is now attached", id);
      return;
    }
  }
}

std::expected<void, std::string> start_looking_again(std::string id) {
  return start_looking_again(
      std::move(id),
      [](std::string_view report_id) -> std::optional<crash_repository::Result<bool>> {
        const Reporter* reporter = installed();
        if (!reporter) return std::nullopt;
        return look_again_for_macos_report(*reporter, report_id);
      },
      [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); });
}

std::expected<void, std::string> start_looking_again(std::string id, LookAgain look, Sleep sleep,
                                                     LookAgainWaits waits) {
  try {
    std::thread thread = orvex_thread::start(kThreadName, [id = std::move(id), look = std::move(look),
                                                           sleep = std::move(sleep), waits] {
      look_again_later(id, look, sleep, waits);
    });
    thread.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
  return {};
}

}  // namespace orvex_crash_reports::evidence
