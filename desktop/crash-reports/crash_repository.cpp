#include "desktop/crash-reports/crash_repository.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/utf8.h"

namespace orvex_crash_reports::crash_repository {

namespace fs = std::filesystem;
using report::CrashReport;
using report::CrashSummary;

namespace {

constexpr std::string_view kPendingFile = "pending-crash.json";
constexpr std::size_t kIdPrefixBytes = 8;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Deletes a file (never a folder, unlike std::filesystem::remove).
bool remove_file(const fs::path& path) { return ::unlink(path.c_str()) == 0; }

// Whether the folder's metadata can be read; a folder that cannot be is read as empty.
bool readable(const fs::path& folder) {
  std::error_code ec;
  (void)fs::status(folder, ec);
  return !ec;
}

struct Entry {
  std::string name;  // valid UTF-8
  fs::path path;
};

// The entries of a folder whose names are valid UTF-8 and pass `keep`, in byte order of their
// names. Errors reading the folder or an entry are answered.
template <class Keep>
Result<std::vector<Entry>> entries(const fs::path& folder, Keep keep) {
  std::vector<Entry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(Error::io(ec, "could not read " + display(folder)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(Error::io(ec, "could not read " + display(folder)));
    std::string name = it->path().filename().native();
    if (!orvex_json::valid_utf8(name) || !keep(std::string_view(name))) continue;
    out.push_back({std::move(name), it->path()});
  }
  if (ec) return std::unexpected(Error::io(ec, "could not read " + display(folder)));
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// A name that a temporary file of an atomic replacement has: "<target>.part", or the
// "<target>.tmp-XXXXXX" of orvex_fs::write_file_atomic.
bool being_written(std::string_view name) {
  if (name.ends_with(".part")) return true;
  const std::size_t dot = name.rfind(".tmp-");
  return dot != std::string_view::npos && name.size() - dot == 11;
}

Error write_error(const orvex_fs::ReplaceError& e, const fs::path& path) {
  return Error::io(e.error, "could not write " + display(path));
}

// Whether a file of the folder named `name` is one this repository writes whole: reports and
// their attachments, the pending marker, session markers.
bool written_here(std::string_view name) {
  return name.starts_with("crash-") || name == kPendingFile ||
         (name.starts_with("session-") && name.ends_with(".json"));
}

Result<void> make_folder(const fs::path& folder) {
  return open_folder(folder, orvex_fs::ExistingFolder::keep);
}

template <class T>
std::string pretty(const T& record) {
  return orvex_json::to_pretty_string(orvex_json::to_value(record));
}

Result<std::string> read_text(const fs::path& path) {
  auto text = orvex_fs::read_file(path, kFileBytes);
  if (!text) return std::unexpected(Error::io(text.error(), "could not read " + display(path)));
  return std::move(*text);
}

}  // namespace

Error Error::io(std::error_code code, std::string doing) { return Error{ErrorKind::Io, code, std::move(doing)}; }

Error Error::invalid_data(std::string message) { return Error{ErrorKind::InvalidData, {}, std::move(message)}; }

Error Error::not_found(std::string message) { return Error{ErrorKind::NotFound, {}, std::move(message)}; }

std::string Error::to_string() const {
  if (kind != ErrorKind::Io) return message;
  if (message.empty()) return code.message();
  std::string out = message;
  out.append(": ");
  out.append(code.message());
  return out;
}

fs::path logs_dir(std::string_view name) {
  const char* home = std::getenv("HOME");
  std::string hidden = ".";
  hidden.append(name);
  if (home == nullptr || *home == '\0') {
    hidden.append("/logs");
    return fs::path(std::move(hidden));
  }
  return fs::path(home) / hidden;
}

std::string display(const fs::path& path) { return orvex_json::lossy_utf8(path.native()); }

std::string file_name_for(const CrashReport& report) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(report.timestamp.at);
  const auto days = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss<std::chrono::seconds> time(secs - days);
  std::string_view id = report.id;
  const bool cut_inside_character =
      id.size() > kIdPrefixBytes && (static_cast<unsigned char>(id[kIdPrefixBytes]) & 0xC0) == 0x80;
  if (id.size() >= kIdPrefixBytes && !cut_inside_character) id = id.substr(0, kIdPrefixBytes);
  std::string name = fmt::format("crash-{:04}{:02}{:02}-{:02}{:02}{:02}-", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 time.hours().count(), time.minutes().count(), time.seconds().count());
  // An id is ours (a UUID), but a record read back from a file could carry anything: it must
  // never name a file outside the folder.
  for (char c : id) name.push_back(c == '/' || c == '\0' ? '_' : c);
  name.append(".json");
  return name;
}

std::string to_json(const CrashReport& report) { return pretty(report::with_valid_text(report)); }

Result<void> write_bytes_atomically(const fs::path& path, std::string_view bytes) {
  if (auto written = orvex_fs::write_file_atomic(path, bytes, 0600); !written) {
    return std::unexpected(write_error(written.error(), path));
  }
  return {};
}

Result<void> open_folder(const fs::path& folder, orvex_fs::ExistingFolder existing) {
  if (auto made = orvex_fs::ensure_private_folder(folder, existing); !made) {
    return std::unexpected(Error::io(made.error(), "could not create " + display(folder)));
  }
  (void)orvex_fs::sweep_leftovers_in(folder, &written_here);
  return {};
}

Result<fs::path> save(const fs::path& folder, const CrashReport& report) {
  if (auto made = make_folder(folder); !made) return std::unexpected(std::move(made.error()));
  fs::path path = folder / file_name_for(report);
  if (auto written = write_bytes_atomically(path, to_json(report)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  (void)prune(folder, kKeptReports, path);
  return path;
}

Result<CrashReport> read_file(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = report::from_json(*text);
  if (!parsed) return std::unexpected(Error::invalid_data(parsed.error().to_string()));
  return std::move(*parsed);
}

Result<std::vector<fs::path>> files(const fs::path& folder) {
  if (!readable(folder)) return std::vector<fs::path>{};
  auto found = entries(folder, [](std::string_view name) {
    return name.starts_with("crash-") && name.ends_with(".json");
  });
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<fs::path> out;
  out.reserve(found->size());
  for (auto& e : *found) out.push_back(std::move(e.path));
  return out;
}

Result<std::vector<CrashSummary>> list(const fs::path& folder) {
  auto paths = files(folder);
  if (!paths) return std::unexpected(std::move(paths.error()));
  std::vector<CrashSummary> out;
  out.reserve(paths->size());
  for (const auto& path : *paths) {
    auto report = read_file(path);
    if (!report) continue;  // left where it is: a later version may read it
    out.push_back(report->summary(display(path)));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CrashSummary& a, const CrashSummary& b) { return a.timestamp > b.timestamp; });
  return out;
}

Result<FoundReport> find(const fs::path& folder, std::string_view id) {
  auto paths = files(folder);
  if (!paths) return std::unexpected(std::move(paths.error()));
  for (auto& path : *paths) {
    auto report = read_file(path);
    if (report && report->id == id) return FoundReport{std::move(path), std::move(*report)};
  }
  std::string message = "no crash report ";
  message.append(id);
  return std::unexpected(Error::not_found(std::move(message)));
}

Result<void> annotate_at(const fs::path& path, std::string_view key, std::string_view value) {
  auto report = read_file(path);
  if (!report) return std::unexpected(std::move(report.error()));
  report->context.metadata.insert_or_assign(std::string(key), std::string(value));
  return write_bytes_atomically(path, to_json(*report));
}

Result<fs::path> copy_beside(const fs::path& report_path, std::string_view extension, const fs::path& source) {
  auto bytes = read_text(source);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  fs::path target = report_path;
  if (extension.empty()) {
    target.replace_extension();
  } else {
    std::string dotted = ".";
    dotted.append(extension);
    target.replace_extension(dotted);
  }
  if (auto written = write_bytes_atomically(target, *bytes); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return target;
}

std::vector<fs::path> siblings(const fs::path& report_path) {
  const fs::path folder = report_path.parent_path();
  const fs::path stem = report_path.stem();
  if (folder.empty() || stem.empty()) return {};
  std::string prefix = display(stem);
  prefix.push_back('.');
  auto found = entries(folder, [&prefix](std::string_view name) {
    if (!name.starts_with(prefix)) return false;
    if (name.size() >= 5 && (name.ends_with(".json") || being_written(name))) return false;
    return true;
  });
  std::vector<fs::path> out;
  if (!found) return out;
  out.reserve(found->size());
  for (auto& e : *found) out.push_back(std::move(e.path));
  return out;
}

Result<std::vector<Attachment>> attachments(const fs::path& folder, std::string_view id) {
  auto found = find(folder, id);
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<Attachment> out;
  for (const auto& path : siblings(found->path)) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    out.push_back({display(path.filename()), display(path), ec ? 0 : static_cast<std::uint64_t>(size)});
  }
  std::sort(out.begin(), out.end(), [](const Attachment& a, const Attachment& b) { return a.name < b.name; });
  return out;
}

bool remove_with_attachments(const fs::path& report_path) {
  for (const auto& path : siblings(report_path)) (void)remove_file(path);
  return remove_file(report_path);
}

Result<std::size_t> clear(const fs::path& folder) {
  auto paths = files(folder);
  if (!paths) return std::unexpected(std::move(paths.error()));
  std::size_t removed = 0;
  for (const auto& path : *paths) removed += remove_with_attachments(path) ? 1 : 0;
  (void)orvex_fs::sweep_leftovers_in(folder, &written_here);
  return removed;
}

namespace {

// A report file as pruning orders it.
struct Aged {
  fs::path path;
  std::string second;  // the "%Y%m%d-%H%M%S" of its name (what a name of another form has there)
  std::optional<report::Timestamp> made;  // the time inside, read only where the second ties
};

// Newest first: by the second of the name, then by the time inside, then by name.
bool newer(const Aged& a, const Aged& b) {
  if (a.second != b.second) return a.second > b.second;
  if (a.made != b.made) return a.made > b.made;  // an unreadable file (none) is the oldest
  return a.path > b.path;
}

}  // namespace

Result<std::size_t> prune(const fs::path& folder, std::size_t keep, const fs::path& spare) {
  auto paths = files(folder);
  if (!paths) return std::unexpected(std::move(paths.error()));
  constexpr std::size_t kSecondAt = std::string_view("crash-").size();
  constexpr std::size_t kSecondSize = std::string_view("20250304-050607").size();
  std::vector<Aged> reports;
  bool spared = false;
  for (auto& path : *paths) {
    if (!spare.empty() && path == spare) {
      spared = true;
      continue;
    }
    std::string second = path.filename().native().substr(kSecondAt, kSecondSize);
    reports.push_back({std::move(path), std::move(second), std::nullopt});
  }
  if (spared) keep = keep > 0 ? keep - 1 : 0;
  if (reports.size() <= keep) return 0;
  std::sort(reports.begin(), reports.end(), newer);
  // Names tell the second a report was made in; many reports of one second straddling the cut
  // are told apart by the time inside (a random id in the name says nothing of their order).
  if (keep > 0 && reports[keep - 1].second == reports[keep].second) {
    const std::string tied = reports[keep].second;
    auto first = reports.begin() + static_cast<std::ptrdiff_t>(keep);
    auto last = first;
    while (first != reports.begin() && std::prev(first)->second == tied) --first;
    while (last != reports.end() && last->second == tied) ++last;
    for (auto it = first; it != last; ++it) {
      if (auto read = read_file(it->path)) it->made = read->timestamp;
    }
    std::sort(first, last, newer);
  }
  std::size_t removed = 0;
  for (std::size_t i = keep; i < reports.size(); ++i) removed += remove_with_attachments(reports[i].path) ? 1 : 0;
  return removed;
}

Result<void> write_pending(const fs::path& folder, std::string_view message) {
  static const orvex_clock::SystemClock system;
  return write_pending(folder, message, system);
}

Result<void> write_pending(const fs::path& folder, std::string_view message, const orvex_clock::Clock& clock) {
  if (auto made = make_folder(folder); !made) return made;
  const PendingMarker marker{
      orvex_json::lossy_utf8(message),  // an exception's text may hold any bytes; the marker must read back
      report::rfc3339_offset(report::Timestamp{std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.now())}),
      static_cast<std::uint32_t>(::getpid())};
  return write_bytes_atomically(folder / kPendingFile, pretty(marker));
}

Result<std::optional<PendingMarker>> take_pending(const fs::path& folder) {
  const fs::path path = folder / kPendingFile;
  if (!readable(path)) return std::optional<PendingMarker>{};
  auto text = read_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  (void)remove_file(path);
  auto marker = orvex_json::from_text<PendingMarker>(*text);
  if (!marker) return std::unexpected(Error::invalid_data(marker.error().to_string()));
  return std::optional<PendingMarker>(std::move(*marker));
}

namespace {

fs::path session_path(const fs::path& folder, std::uint32_t pid) {
  return folder / fmt::format("session-{}.json", pid);
}

}  // namespace

Result<void> write_session(const fs::path& folder, const SessionMarker& marker) {
  if (auto made = make_folder(folder); !made) return made;
  SessionMarker valid = marker;
  if (!orvex_json::valid_utf8(valid.version)) valid.version = orvex_json::lossy_utf8(valid.version);
  return write_bytes_atomically(session_path(folder, marker.pid), pretty(valid));
}

Result<void> remove_session(const fs::path& folder, std::uint32_t pid) {
  const fs::path path = session_path(folder, pid);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(Error::io(last_error(), "could not remove " + display(path)));
  }
  return {};
}

Result<std::vector<SessionMarker>> sessions(const fs::path& folder) {
  if (!readable(folder)) return std::vector<SessionMarker>{};
  auto found = entries(folder, [](std::string_view name) {
    return name.size() >= 8 && name.starts_with("session-") && name.ends_with(".json");
  });
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<SessionMarker> out;
  for (const auto& e : *found) {
    auto text = orvex_fs::read_file(e.path, kFileBytes);
    std::expected<SessionMarker, orvex_json::Error> marker =
        text ? orvex_json::from_text<SessionMarker>(*text)
             : std::unexpected(orvex_json::Error{text.error().message(), std::nullopt});
    if (!marker) {
      (void)remove_file(e.path);
      continue;
    }
    out.push_back(std::move(*marker));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const SessionMarker& a, const SessionMarker& b) { return a.started_at < b.started_at; });
  return out;
}

}  // namespace orvex_crash_reports::crash_repository
