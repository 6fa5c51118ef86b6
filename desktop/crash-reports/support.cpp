#include "desktop/crash-reports/support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "desktop/crash-reports/crash_repository.h"
#include "libs/platform/text/redact.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/json.h"
#include "libs/platform/json/utf8.h"

namespace orvex_crash_reports::support {
namespace {

constexpr std::string_view kIndexName = "crashes.json";
constexpr std::string_view kFolderPrefix = "crashes/";

SupportEntry unavailable(std::string why) {
  orvex_json::Object index;
  index.push_back("crashes", orvex_json::Array{});
  index.push_back("unavailable", std::move(why));
  return {std::string(kIndexName), pretty(orvex_json::Value(std::move(index)))};
}

std::string redacted_text(std::string_view bytes, std::span<const std::string> secrets) {
  return redact::redact_with(orvex_json::lossy_utf8(bytes), secrets);
}

std::string in_folder(std::string_view name) {
  std::string out(kFolderPrefix);
  out.append(name);
  return out;
}

}  // namespace

std::string pretty(const orvex_json::Value& value) {
  try {
    return orvex_json::to_pretty_string(value);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::vector<SupportEntry> crash_entries(const std::optional<std::filesystem::path>& folder,
                                        std::span<const std::string> secrets, std::size_t limit) {
  namespace repo = crash_repository;
  if (!folder) return {unavailable("the crash reporter was not installed")};
  auto summaries = repo::list(*folder);
  // The repository's error names the folder already: "could not read <folder>: <the system's text>".
  if (!summaries) return {unavailable(summaries.error().to_string())};

  const std::size_t in_full = std::min(limit, summaries->size());
  std::vector<SupportEntry> entries;
  {
    orvex_json::Array crashes;
    crashes.reserve(summaries->size());
    for (const report::CrashSummary& summary : *summaries) crashes.push_back(orvex_json::to_value(summary));
    orvex_json::Object index;
    index.push_back("folder", repo::display(*folder));
    index.push_back("crashes", std::move(crashes));
    index.push_back("carriedInFull", in_full);
    entries.push_back({std::string(kIndexName), redacted_text(pretty(orvex_json::Value(std::move(index))), secrets)});
  }

  for (std::size_t i = 0; i < in_full; ++i) {
    const std::string& id = (*summaries)[i].id;
    if (auto found = repo::find(*folder, id)) {
      const std::string text = pretty(orvex_json::to_value(found->report));
      entries.push_back({in_folder(repo::display(found->path.filename())), redacted_text(text, secrets)});
    }
    auto attached = repo::attachments(*folder, id);
    if (!attached) continue;
    for (const repo::Attachment& attachment : *attached) {
      auto bytes = orvex_fs::read_file(attachment.path, crash_repository::kFileBytes);
      if (!bytes) continue;
      // The system's own crash reports (".ips") go byte for byte, for the tools that read them.
      if (attachment.name.ends_with(".ips")) {
        entries.push_back({in_folder(attachment.name), std::move(*bytes)});
      } else {
        entries.push_back({in_folder(attachment.name), redacted_text(*bytes, secrets)});
      }
    }
  }
  return entries;
}

}  // namespace orvex_crash_reports::support

namespace orvex_crash_reports::support_adapter {
namespace {

constexpr std::string_view kTarget = "orvex_crash_reports::support";

// The last `keep` lines of a file, up to its first line that is not UTF-8 text; how many lines
// were read in all goes to `read`. Only the file's last `kLogTailBytes` are read, without their
// first line, which may be cut; `whole` tells whether that was all of the file.
void read_lines(const std::filesystem::path& path, std::size_t keep, std::deque<std::string>& out,
                std::size_t& read, bool& whole) {
  read = 0;
  whole = true;
  auto tail = orvex_fs::read_tail_lines(path, kLogTailBytes);
  if (!tail) {
    if (tail.error() != std::errc::no_such_file_or_directory && tail.error() != std::errc::not_a_directory) {
      // Straight into the log: the previous run's log is read before the log's facade is there.
      orvex_telemetry::logging::log().say(
          "warn", kTarget, fmt::format("the log {} is not read: {}", path.string(), tail.error().message()));
    }
    return;
  }
  whole = tail->whole;
  std::string_view text = tail->text;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A line ended by "\r\n" loses both; a last line without a line feed keeps its "\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!orvex_json::valid_utf8(line)) break;
    ++read;
    if (keep == 0) continue;
    if (out.size() == keep) out.pop_front();
    out.emplace_back(line);
  }
}

// Little-endian fields of the zip format.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentral = 0x06054b50;
constexpr std::uint32_t kVersionNeeded = 20;         // 2.0: Deflate
constexpr std::uint32_t kMadeBy = (3u << 8) | 20u;   // Unix, so that names are taken as UTF-8
constexpr std::uint32_t kUtf8Names = 0x0800;         // general purpose flag: names are UTF-8
constexpr std::uint32_t kDeflate = 8;
constexpr std::uint32_t kDosTime = 0;                             // 00:00:00
constexpr std::uint32_t kDosDate = (0u << 9) | (1u << 5) | 1u;    // 1980-01-01
// Sizes and offsets from here on need Zip64, which this writer does not make.
constexpr std::uint64_t kLimit32 = std::numeric_limits<std::uint32_t>::max();

// Raw Deflate at the default level.
std::expected<std::string, std::error_code> deflate_bytes(std::string_view bytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  const uLong bound = deflateBound(&z, static_cast<uLong>(bytes.size()));
  if (bound > std::numeric_limits<uInt>::max()) {
    deflateEnd(&z);
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  std::string out(bound, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // With room for the bound, one call finishes the stream.
  if (status != Z_STREAM_END) return std::unexpected(std::make_error_code(std::errc::io_error));
  return out;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

class ZipFile {
 public:
  explicit ZipFile(int fd) : fd_(fd) {}
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;
  ~ZipFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::expected<void, std::error_code> add(const support::SupportEntry& entry) {
    if (entry.name.size() > 0xFFFF) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    if (count_ == 0xFFFF || entry.bytes.size() >= kLimit32 || offset_ >= kLimit32)
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    auto packed = deflate_bytes(entry.bytes);
    if (!packed) return std::unexpected(packed.error());
    if (packed->size() >= kLimit32) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    const auto crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(entry.bytes.data()), entry.bytes.size()));
    const auto packed_size = static_cast<std::uint32_t>(packed->size());
    const auto size = static_cast<std::uint32_t>(entry.bytes.size());
    const auto name_size = static_cast<std::uint32_t>(entry.name.size());

    std::string header;
    header.reserve(30 + entry.name.size());
    put32(header, kLocalHeader);
    put16(header, kVersionNeeded);
    put16(header, kUtf8Names);
    put16(header, kDeflate);
    put16(header, kDosTime);
    put16(header, kDosDate);
    put32(header, crc);
    put32(header, packed_size);
    put32(header, size);
    put16(header, name_size);
    put16(header, 0);  // no extra field
    header.append(entry.name);

    put32(central_, kCentralHeader);
    put16(central_, kMadeBy);
    put16(central_, kVersionNeeded);
    put16(central_, kUtf8Names);
    put16(central_, kDeflate);
    put16(central_, kDosTime);
    put16(central_, kDosDate);
    put32(central_, crc);
    put32(central_, packed_size);
    put32(central_, size);
    put16(central_, name_size);
    put16(central_, 0);  // extra field
    put16(central_, 0);  // comment
    put16(central_, 0);  // disk number
    put16(central_, 0);  // internal attributes
    put32(central_, 0);  // external attributes: no permission bits
    put32(central_, static_cast<std::uint32_t>(offset_));
    central_.append(entry.name);

    if (!orvex_fs::write_all(fd_, header) || !orvex_fs::write_all(fd_, *packed))
      return std::unexpected(last_error());
    offset_ += header.size() + packed->size();
    ++count_;
    return {};
  }

  std::expected<std::uint64_t, std::error_code> finish() {
    if (offset_ >= kLimit32 || central_.size() >= kLimit32 || offset_ + central_.size() >= kLimit32)
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    std::string end;
    put32(end, kEndOfCentral);
    put16(end, 0);  // this disk
    put16(end, 0);  // the disk where the central directory starts
    put16(end, count_);
    put16(end, count_);
    put32(end, static_cast<std::uint32_t>(central_.size()));
    put32(end, static_cast<std::uint32_t>(offset_));
    put16(end, 0);  // no comment
    if (!orvex_fs::write_all(fd_, central_) || !orvex_fs::write_all(fd_, end)) return std::unexpected(last_error());
    const std::uint64_t total = offset_ + central_.size() + end.size();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(last_error());
    return total;
  }

 private:
  int fd_;
  std::uint64_t offset_ = 0;
  std::uint32_t count_ = 0;
  std::string central_;
};

}  // namespace

std::vector<std::string> log_tail(const std::filesystem::path& path, std::size_t n) {
  if (n == 0) return {};
  std::deque<std::string> lines;
  std::size_t read = 0;
  bool whole = true;
  read_lines(path, n, lines, read, whole);
  if (read < n && whole) {
    std::deque<std::string> older;
    std::size_t older_read = 0;
    std::filesystem::path rotated = path;
    rotated += ".1";
    read_lines(rotated, n - read, older, older_read, whole);
    lines.insert(lines.begin(), std::make_move_iterator(older.begin()), std::make_move_iterator(older.end()));
  }
  return {std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end())};
}

std::expected<std::uint64_t, std::error_code> write_zip(const std::filesystem::path& path,
                                                        std::span<const support::SupportEntry> entries) {
  // The archive carries crash reports and logs: folders made for it are private like it. A folder
  // that exists was chosen by the person and is left as it is.
  if (path.has_parent_path()) {
    if (auto made = orvex_fs::ensure_private_folder(path.parent_path(), orvex_fs::ExistingFolder::keep); !made) {
      return std::unexpected(made.error());
    }
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  ZipFile zip(fd);
  for (const support::SupportEntry& entry : entries) {
    if (auto added = zip.add(entry); !added) return std::unexpected(added.error());
  }
  return zip.finish();
}

bool exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace orvex_crash_reports::support_adapter
