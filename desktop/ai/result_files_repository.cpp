#include "desktop/ai/result_files_repository.h"

#include <sys/stat.h>

#include <array>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/log/log.h"

namespace orvex_ai::result_files_repository {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kExtensions{{
    {"video/mp4", "mp4"},
    {"video/webm", "webm"},
    {"video/quicktime", "mov"},
    {"audio/mpeg", "mp3"},
    {"audio/mp3", "mp3"},
    {"audio/wav", "wav"},
    {"audio/wave", "wav"},
    {"audio/x-wav", "wav"},
    {"audio/ogg", "ogg"},
    {"audio/flac", "flac"},
}};

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A kept file's name: a job id ("ai-…") and one of the extensions kept files have.
bool kept_name(std::string_view name) {
  if (!name.starts_with("ai-")) return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext == "bin") return true;
  for (const auto& [type, known] : kExtensions) {
    if (known == ext) return true;
  }
  return false;
}

void prune(const std::filesystem::path& folder, const orvex_clock::Clock& clock) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  const orvex_clock::WallTime cutoff = clock.now() - kKeptFor;
  for (const std::filesystem::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!kept_name(name)) continue;
    struct stat info{};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // As instants: a file time past the wall clock's range is later than the cutoff, not wrapped.
    if (orvex_clock::instant_of(info.st_mtim) < orvex_clock::instant_of(cutoff)) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

}  // namespace

std::string_view extension(std::string_view media_type) {
  for (const auto& [type, ext] : kExtensions) {
    if (type == media_type) return ext;
  }
  return "bin";
}

std::optional<std::filesystem::path> folder(orvex_host::host::Host& host) {
  const std::filesystem::path parent = host.settings().path().parent_path();
  if (parent.empty()) return std::nullopt;
  return parent / "ai-results";
}

std::optional<std::filesystem::path> kept_file_in(const std::filesystem::path& folder, std::string_view job_id,
                                                  std::string_view media_type) {
  if (!plain_name(job_id)) return std::nullopt;
  return folder / (std::string(job_id) + "." + std::string(extension(media_type)));
}

std::optional<std::filesystem::path> kept_file(orvex_host::host::Host& host, std::string_view job_id,
                                               std::string_view media_type) {
  const std::optional<std::filesystem::path> in = folder(host);
  if (!in) return std::nullopt;
  return kept_file_in(*in, job_id, media_type);
}

void keep_in(const std::filesystem::path& folder, std::string_view job_id, std::string_view media_type,
             std::string_view bytes, const orvex_clock::Clock& clock) {
  const std::optional<std::filesystem::path> file = kept_file_in(folder, job_id, media_type);
  if (!file) return;
  if (std::expected<void, std::error_code> made = orvex_fs::ensure_private_folder(folder, orvex_fs::ExistingFolder::tighten);
      !made) {
    ORVEX_LOG_WARN(kLogTarget, "[orvex-ai] keeping {}: {}", job_id, made.error().message());
  } else {
    orvex_fs::sweep_leftovers(*file);
    if (std::expected<void, orvex_fs::ReplaceError> written = orvex_fs::write_file_atomic(*file, bytes, 0600); !written) {
      ORVEX_LOG_WARN(kLogTarget, "[orvex-ai] keeping {}: {}", job_id, written.error().error.message());
    }
  }
  prune(folder, clock);
}

void keep(orvex_host::host::Host& host, std::string_view job_id, std::string_view media_type, std::string_view bytes) {
  const std::optional<std::filesystem::path> in = folder(host);
  if (!in) return;
  keep_in(*in, job_id, media_type, bytes, orvex_clock::SystemClock());
}

std::optional<std::string> read_in(const std::filesystem::path& folder, std::string_view job_id,
                                   std::string_view media_type) {
  const std::optional<std::filesystem::path> file = kept_file_in(folder, job_id, media_type);
  if (!file) return std::nullopt;
  std::expected<std::string, std::error_code> bytes = orvex_fs::read_file(*file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read(orvex_host::host::Host& host, std::string_view job_id, std::string_view media_type) {
  const std::optional<std::filesystem::path> in = folder(host);
  if (!in) return std::nullopt;
  return read_in(*in, job_id, media_type);
}

}  // namespace orvex_ai::result_files_repository
