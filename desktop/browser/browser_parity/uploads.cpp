#include "desktop/browser/browser_parity/uploads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "desktop/browser/cdp/launch.h"
#include "desktop/codemode/fs/guard.h"
#include "desktop/codemode/fs/target.h"
#include "desktop/consent/paths.h"
#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "desktop/windows/api.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"

namespace orvex_browser::browser_parity::files_adapter {

namespace fs = std::filesystem;
namespace shared_code = orvex_wm_types::error::code;

namespace {

std::error_code errno_code(int error) { return {error, std::system_category()}; }

// A folder of this user's alone: a real folder (not a link), owned by this user, closed to
// everyone else.
bool is_private_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Whether `root`'s components begin `path`'s (both canonical): "/w/proj" holds "/w/proj/a" and
// itself, not "/w/proj-old".
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A path that passed every check, open at its canonical place.
struct Checked {
  fs::path canonical;
  orvex_fs::Fd file;
};

// Opens the canonical path as it was resolved: every folder from "/" and the file itself without
// following a link, so a component swapped for a link since the check is refused. Non-blocking,
// so that a pipe is opened (and then refused as no file) rather than waited on.
std::expected<orvex_fs::Fd, int> open_resolved(const fs::path& canonical) {
  std::expected<orvex_fs::Entry, int> entry = orvex_fs::open_entry(canonical);
  if (!entry) return std::unexpected(entry.error());
  const int fd =
      ::openat(entry->folder.get(), entry->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return orvex_fs::Fd(fd);
}

ApiError too_large() {
  return ApiError(shared_code::too_large,
                  "the files come to more than 10 MB; one fileUpload sends under 10 MB in total");
}

}  // namespace

fs::path scratch_folder() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / "orvex-browser";
}

ApiError io(std::string_view verb, const fs::path& path, std::string_view error) {
  std::string message = "could not ";
  message.append(verb);
  message.push_back(' ');
  message.append(orvex_json::lossy_utf8(path.native()));
  message.append(": ");
  message.append(error);
  return ApiError(code::io_error, std::move(message));
}

ApiError io(std::string_view verb, const fs::path& path, const std::error_code& error) {
  return io(verb, path, error.message());
}

namespace {

// The file made new at `file`; none when the name is taken.
std::optional<Result<fs::path>> write_new(const fs::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return std::nullopt;
    return Result<fs::path>(std::unexpected(io("write", file, errno_code(errno))));
  }
  orvex_fs::Fd owned(fd);
  if (!orvex_fs::write_all(owned.get(), bytes)) return Result<fs::path>(std::unexpected(io("write", file, errno_code(errno))));
  if (const int closed = owned.close(); closed != 0) return Result<fs::path>(std::unexpected(io("write", file, errno_code(closed))));
  return Result<fs::path>(file);
}

// How many numbered names a kept file's bytes may try.
constexpr int kNumberedNames = 1000;

}  // namespace

Result<fs::path> write_scratch(std::string_view name, std::string_view bytes, Taken taken) {
  const fs::path folder = scratch_folder();
  if (std::expected<void, std::string> made = cdp::private_folder(folder); !made) {
    return std::unexpected(io("create", folder, made.error()));
  }
  const fs::path file = folder / std::string(name);
  if (!plain_name(name)) return std::unexpected(io("write", file, errno_code(EINVAL)));
  if (std::optional<Result<fs::path>> written = write_new(file, bytes)) return std::move(*written);
  if (taken == Taken::Keep) {
    const fs::path plain(std::string{name});
    const std::string stem = plain.stem().string();
    const std::string ext = plain.extension().string();
    for (int n = 2; n <= kNumberedNames; ++n) {
      if (std::optional<Result<fs::path>> written = write_new(folder / (stem + "-" + std::to_string(n) + ext), bytes)) {
        return std::move(*written);
      }
    }
    return std::unexpected(io("write", file, errno_code(EEXIST)));
  }
  // Taken: replaced whole by a rename, whatever the entry is (a link included).
  if (auto replaced = orvex_fs::write_file_atomic(file, bytes, 0600); !replaced) {
    return std::unexpected(io("write", file, replaced.error().error));
  }
  return file;
}

Result<void> write_file(const fs::path& path, std::string_view bytes) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(io("create", parent, ec));
  }
  const fs::path folder = parent.empty() ? fs::path(".") : parent;
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io("write", path, errno_code(errno)));
  const orvex_fs::Fd open_folder(fd);
  if (auto written = orvex_fs::write_file_atomic_at(open_folder.get(), path.filename().string(), bytes, std::nullopt);
      !written) {
    return std::unexpected(io("write", path, written.error().error));
  }
  return {};
}

std::vector<fs::path> upload_roots(orvex_host::host::Host& host) {
  std::vector<fs::path> listed;
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  if (settings && settings->active_workspace) {
    for (const auto& workspace : settings->workspaces) {
      if (workspace.id != *settings->active_workspace) continue;
      for (const auto& source : workspace.sources) {
        if (!source.path.empty()) listed.emplace_back(source.path);
      }
      break;
    }
  }
  // The workspace root falls back to the home folder, which never becomes a root that way.
  const std::string root = orvex_windows::api::workspace_root(host);
  const char* home = std::getenv("HOME");
  if (home == nullptr || root != home) {
    bool known = false;
    for (const fs::path& path : listed) known = known || path == fs::path(root);
    if (!known) listed.emplace_back(root);
  }
  // Only a private scratch folder holds nothing but the tools' own files.
  if (const fs::path scratch = scratch_folder(); is_private_folder(scratch)) listed.push_back(scratch);

  std::vector<fs::path> roots;
  for (const fs::path& path : listed) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (!ec) roots.push_back(std::move(canonical));
  }
  return roots;
}

Result<std::vector<Upload>> read_uploads(std::span<const std::string> paths, std::span<const fs::path> roots,
                                         bool for_the_person) {
  if (paths.empty()) return std::unexpected(ApiError(shared_code::invalid_args, "fileUpload needs at least one path"));
  std::vector<Checked> checked;
  checked.reserve(paths.size());
  std::size_t total = 0;
  for (const std::string& given : paths) {
    const std::string shown = orvex_json::lossy_utf8(given);
    if (given.empty() || given.front() != '/') {
      return std::unexpected(ApiError(shared_code::invalid_args, shown + " is not an absolute path"));
    }
    if (given.find('\0') != std::string::npos) {
      return std::unexpected(ApiError(shared_code::not_found, shown + ": " + errno_code(EINVAL).message()));
    }
    std::error_code error;
    fs::path canonical = fs::canonical(fs::path(given), error);
    if (error) return std::unexpected(ApiError(shared_code::not_found, shown + ": " + error.message()));
    bool admitted = false;
    for (const fs::path& root : roots) admitted = admitted || inside(canonical, root);
    if (!admitted) {
      return std::unexpected(ApiError(
          code::upload_refused, shown + " is outside the files this session may upload: the workspace's folders "
                                        "and Orvex's own screenshots. Ask the person to put it in the workspace."));
    }
    if (!for_the_person) {
      if (std::optional<std::string> refused = orvex_policy::sets::own_place_refused(given, canonical)) {
        return std::unexpected(ApiError(shared_code::forbidden, std::move(*refused)));
      }
    }
    std::expected<orvex_fs::Fd, int> file = open_resolved(canonical);
    if (!file) return std::unexpected(io("read", canonical, errno_code(file.error())));
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return std::unexpected(io("read", canonical, errno_code(errno)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(ApiError(shared_code::invalid_args, shown + " is not a file"));
    // The file opened is judged too: another name of an own file (a hard link) is the file.
    if (!for_the_person) {
      // With the open file, it is judged by the mount it lies on as well (a bound own file or folder).
      if (auto refused = orvex_codemode_host::fs::Guard::of_own_places().file({canonical, shown}, st, file->get())) {
        return std::unexpected(std::move(*refused));
      }
    }
    total += static_cast<std::size_t>(st.st_size);
    if (total >= kMaxUploadBytes) return std::unexpected(too_large());
    checked.push_back(Checked{std::move(canonical), std::move(*file)});
  }

  std::vector<Upload> uploads;
  uploads.reserve(checked.size());
  std::size_t read_total = 0;
  std::array<char, 65536> buffer{};
  for (Checked& entry : checked) {
    Upload upload;
    for (;;) {
      const ssize_t n = ::read(entry.file.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io("read", entry.canonical, errno_code(errno)));
      }
      read_total += static_cast<std::size_t>(n);
      // A file that grew since its size was taken still keeps the call under the limit.
      if (read_total >= kMaxUploadBytes) return std::unexpected(too_large());
      upload.bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    upload.name = orvex_json::lossy_utf8(entry.canonical.filename().native());
    if (upload.name.empty()) upload.name = "file";
    upload.mime = std::string(mime_of(upload.name));
    uploads.push_back(std::move(upload));
  }
  return uploads;
}

std::string_view mime_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  const std::string extension = orvex_text::ascii_lower(name.substr(dot + 1));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"md", "text/plain"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"csv", "text/csv"},
      {"json", "application/json"},
      {"zip", "application/zip"},
  }};
  for (const auto& [known, type] : kTypes) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace orvex_browser::browser_parity::files_adapter
