#include "desktop/crash-reports/os_crash_reports.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

#include "desktop/crash-reports/crash_repository.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"

namespace orvex_crash_reports::ips {
namespace {

using orvex_json::Value;

// The frames that tell why a process died. The first rule whose text some frame contains names the
// cause. Rules 5 and 6 recognise a C++ exception that could not unwind: the throw that found no
// handler (or met a noexcept frame) calls the runtime's terminate routine, which aborts.
struct CauseRule {
  std::string_view frame_contains;
  std::string_view cause;
};
constexpr std::string_view kNoUnwind = "an exception in the app's own code could not unwind";
constexpr std::array<CauseRule, 6> kCauses{{
    {"FatalProcessOutOfMemory", "V8 ran out of memory"},
    {"FatalOOM", "V8 ran out of memory"},
    {"___chkstk", "stack overflow"},
    {"stack_overflow", "stack overflow"},
    {"__cxa_throw", kNoUnwind},  // the runtime's throw entry point
    {"__terminate", kNoUnwind},  // std::__terminate / __cxxabiv1::__terminate: abort on a throw
}};

const std::string* text_at(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  return v ? v->if_string() : nullptr;
}

std::optional<std::uint64_t> unsigned_at(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->to_u64();
}

const orvex_json::Array* list_at(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  return v ? v->if_array() : nullptr;
}

std::optional<std::string> exception_of(const Value& body) {
  const Value* exception = body.find("exception");
  if (!exception || !exception->is_object()) return std::nullopt;
  const std::string* type = text_at(*exception, "type");
  const std::string* signal = text_at(*exception, "signal");
  if (type && signal) return fmt::format("{} ({})", *type, *signal);
  if (type) return *type;
  if (signal) return *signal;
  return std::string("an exception");
}

std::string frame_text(const Value& frame, const orvex_json::Array* images) {
  if (!frame.is_object()) return "<unknown>";
  if (const std::string* symbol = text_at(frame, "symbol")) return *symbol;
  const auto index = unsigned_at(frame, "imageIndex");
  if (index && images && *index < images->size()) {
    const Value& image = (*images)[*index];
    if (const std::string* name = image.is_object() ? text_at(image, "name") : nullptr) {
      std::string out = "<";
      out.append(*name).append(">");
      return out;
    }
  }
  return "<unknown>";
}

}  // namespace

std::expected<MacosCrash, std::string> parse(std::string_view file_name, std::string_view content) {
  const std::size_t feed = content.find('\n');
  if (feed == std::string_view::npos) {
    return std::unexpected(fmt::format("{}: not a crash report (one line only)", file_name));
  }
  if (auto header = orvex_json::read(content.substr(0, feed)); !header) {
    return std::unexpected(fmt::format("{}: the header is not JSON: {}", file_name, header.error().to_string()));
  }
  auto read = orvex_json::read(content.substr(feed + 1));
  if (!read) {
    return std::unexpected(fmt::format("{}: the report is not JSON: {}", file_name, read.error().to_string()));
  }
  const Value& body = *read;

  MacosCrash crash;
  crash.exception = exception_of(body);

  const auto faulting = unsigned_at(body, "faultingThread");
  const orvex_json::Array* threads = list_at(body, "threads");
  if (faulting && threads && *faulting < threads->size()) {
    const Value& thread = (*threads)[*faulting];
    const std::string* name = thread.is_object() ? text_at(thread, "name") : nullptr;
    const std::string* queue = thread.is_object() ? text_at(thread, "queue") : nullptr;
    crash.thread = name ? *name : queue ? *queue : fmt::format("#{}", *faulting);
    if (const orvex_json::Array* frames = thread.is_object() ? list_at(thread, "frames") : nullptr) {
      const orvex_json::Array* images = list_at(body, "usedImages");
      const std::size_t kept = std::min(frames->size(), kMaxFrames);
      crash.frames.reserve(kept);
      for (std::size_t i = 0; i < kept; ++i) crash.frames.push_back(frame_text((*frames)[i], images));
    }
  }

  if (const auto pid = unsigned_at(body, "pid"); pid && *pid <= std::numeric_limits<std::uint32_t>::max()) {
    crash.pid = static_cast<std::uint32_t>(*pid);
  }
  return crash;
}

std::string MacosCrash::headline() const {
  std::string out = "macOS recorded ";
  out.append(exception ? std::string_view(*exception) : std::string_view("a crash"));
  if (thread) out.append(" on thread '").append(*thread).append("'");
  if (!frames.empty()) {
    out.append(" in ");
    const std::size_t shown = std::min<std::size_t>(frames.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
      if (i > 0) out.append(" \u2190 ");
      out.append(frames[i]);
    }
  }
  if (const auto why = cause()) out.append(" (").append(*why).append(")");
  return out;
}

std::optional<std::string_view> MacosCrash::cause() const {
  for (const CauseRule& rule : kCauses) {
    for (const std::string& frame : frames) {
      if (frame.find(rule.frame_contains) != std::string::npos) return rule.cause;
    }
  }
  return std::nullopt;
}

}  // namespace orvex_crash_reports::ips

namespace orvex_crash_reports::diagnostic_reports_adapter {
namespace {

namespace fs = std::filesystem;
using crash_repository::display;

// As an instant: a file time past the wall clock's range (2262) is later, not wrapped.
std::optional<orvex_clock::Instant> modified_at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return orvex_clock::instant_of(st.st_mtim);
}

void note(std::string& notes, std::string_view text) {
  if (!notes.empty()) notes.append("; ");
  notes.append(text);
}

struct Candidate {
  Found found;
  orvex_clock::Instant modified;
};

// The report files of one folder that may be ours, in byte order of their names.
std::vector<fs::path> report_files(const fs::path& folder, std::string_view prefix, std::string& notes) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) note(notes, fmt::format("{}: {}", display(folder), ec.message()));
    return out;
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (orvex_json::valid_utf8(name) && name.starts_with(prefix) && name.ends_with(".ips")) {
      out.push_back(it->path());
    }
  }
  if (ec) note(notes, fmt::format("{}: {}", display(folder), ec.message()));
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return out;
}

}  // namespace

std::vector<std::filesystem::path> default_dirs() {
#if defined(__APPLE__)
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  const std::filesystem::path reports = std::filesystem::path(home) / "Library/Logs/DiagnosticReports";
  return {reports / "Retired", reports};
#else
  return {};
#endif
}

Outcome find(std::span<const std::filesystem::path> folders, std::string_view process_name, std::uint32_t pid,
             std::chrono::system_clock::time_point since) {
  std::string prefix(process_name);
  prefix.push_back('-');
  using TimePoint = std::chrono::system_clock::time_point;
  // The earliest modification time that counts (no bound when `since` is too early to go back from).
  const TimePoint cutoff = since.time_since_epoch() >= TimePoint::min().time_since_epoch() + kSlack
                               ? since - kSlack
                               : TimePoint::min();

  std::string notes;
  std::optional<Candidate> best;
  for (const auto& folder : folders) {
    for (const auto& path : report_files(folder, prefix, notes)) {
      const auto modified = modified_at(path);
      if (!modified || *modified < orvex_clock::instant_of(cutoff)) continue;
      auto content = orvex_fs::read_file(path);
      if (!content) {
        note(notes, fmt::format("{}: {}", display(path), content.error().message()));
        continue;
      }
      if (!orvex_json::valid_utf8(*content)) {
        note(notes, fmt::format("{}: the file is not UTF-8 text", display(path)));
        continue;
      }
      auto crash = ips::parse(path.filename().string(), *content);
      if (!crash) {
        note(notes, crash.error());
        continue;
      }
      if (crash->pid != pid) continue;
      if (!best || *modified > best->modified) best = Candidate{Found{path, std::move(*crash)}, *modified};
    }
  }
  if (best) return std::optional<Found>(std::move(best->found));
  if (!notes.empty()) return std::unexpected(std::move(notes));
  return std::optional<Found>();
}

}  // namespace orvex_crash_reports::diagnostic_reports_adapter

namespace orvex_crash_reports {

diagnostic_reports_adapter::Outcome find_macos_report(std::span<const std::filesystem::path> folders,
                                                      std::string_view process_name, std::uint32_t pid,
                                                      report::Timestamp since) {
  if (folders.empty()) return std::unexpected(std::string(kNotCollected));
  const auto at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(since.at);
  return diagnostic_reports_adapter::find(folders, process_name, pid, at);
}

std::string attach_macos_report(const std::filesystem::path& report_path,
                                std::span<const std::filesystem::path> folders,
                                const diagnostic_reports_adapter::Outcome& outcome, std::uint32_t pid) {
  using crash_repository::display;
  if (!outcome) return fmt::format("could not be collected: {}", outcome.error());
  if (!*outcome) {
    std::string text = fmt::format("not found for pid {} in ", pid);
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (i > 0) text.append(", ");
      text.append(display(folders[i]));
    }
    return text;
  }
  const std::filesystem::path& source = (*outcome)->path;
  auto copy = crash_repository::copy_beside(report_path, "macos.ips", source);
  if (!copy) return fmt::format("found at {} but could not be copied: {}", display(source), copy.error().to_string());
  return fmt::format("attached as {} (from {})", display(copy->filename()), display(source));
}

}  // namespace orvex_crash_reports
