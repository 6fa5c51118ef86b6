#include "desktop/ai/asset_files_repository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_ai::asset_files_repository {

namespace {

constexpr std::string_view kManifest = "assets.json";

std::string errno_text(int number) { return std::error_code(number, std::generic_category()).message(); }

// Whether a folder on the way from `root` to `parts` is a symbolic link.
bool link_on_the_way(const std::filesystem::path& root, const std::vector<std::filesystem::path>& parts) {
  std::filesystem::path at = root;
  for (const std::filesystem::path& part : parts) {
    at /= part;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(at, error);
    if (error) return false;
    if (std::filesystem::is_symlink(status)) return true;
  }
  return false;
}

// The one mutex of each manifest folder in this process.
std::shared_ptr<std::mutex> folder_mutex(const std::filesystem::path& folder) {
  static std::mutex guard;
  static std::map<std::string, std::shared_ptr<std::mutex>> mutexes;
  const std::lock_guard lock(guard);
  std::shared_ptr<std::mutex>& slot = mutexes[folder.lexically_normal().string()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

}  // namespace

bool taken(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::expected<void, WriteError> write_new(const std::filesystem::path& root, const std::filesystem::path& relative,
                                          std::string_view bytes) {
  const std::filesystem::path target = root / relative;
  std::vector<std::filesystem::path> parts;
  for (const std::filesystem::path& part : relative.parent_path()) {
    if (part != ".") parts.push_back(part);
  }
  const std::string name = relative.filename().string();
  const std::filesystem::path folder = target.parent_path();
  const int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return std::unexpected(WriteError{WriteError::Kind::failed, "create " + folder.string() + ": " + errno_text(errno)});
  const orvex_fs::Fd root_folder(root_fd);
  std::expected<orvex_fs::Fd, int> opened =
      orvex_fs::open_folder_at(root_folder.get(), parts, orvex_fs::MissingFolders::create, 0777);
  if (!opened) {
    if (link_on_the_way(root, parts)) return std::unexpected(WriteError{WriteError::Kind::outside, {}});
    return std::unexpected(WriteError{WriteError::Kind::failed, "create " + folder.string() + ": " + errno_text(opened.error())});
  }
  const int fd = ::openat(opened->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return std::unexpected(WriteError{WriteError::Kind::exists, {}});
    return std::unexpected(WriteError{WriteError::Kind::failed, "write " + target.string() + ": " + errno_text(errno)});
  }
  const orvex_fs::Fd file(fd);
  if (!orvex_fs::write_all(file.get(), bytes) || ::fsync(file.get()) != 0) {
    const int failure = errno;
    ::unlinkat(opened->get(), name.c_str(), 0);
    return std::unexpected(WriteError{WriteError::Kind::failed, "write " + target.string() + ": " + errno_text(failure)});
  }
  return {};
}

void take_back(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
}

std::expected<void, std::string> append_manifest(const std::filesystem::path& folder, const orvex_json::Value& entry) {
  const std::filesystem::path manifest = folder / kManifest;
  const std::shared_ptr<std::mutex> mutex = folder_mutex(folder);
  const std::lock_guard in_process(*mutex);
  // The folder itself is locked: it is the workspace's, where a lock file would stay for its owner
  // to find, and it is never replaced, so every process locks the same inode.
  std::expected<orvex_fs::FileLock, std::error_code> across = orvex_fs::FileLock::acquire_on(folder);
  if (!across) return std::unexpected("write " + manifest.string() + ": " + across.error().message());
  orvex_fs::sweep_leftovers(manifest);
  std::expected<std::optional<std::string>, std::error_code> text = orvex_fs::read_if_present(manifest);
  if (!text) return std::unexpected(manifest.string() + " cannot be read: " + text.error().message());
  orvex_json::Value document(orvex_json::Object{{"assets", orvex_json::Value(orvex_json::Array{})}});
  if (*text) {
    std::expected<orvex_json::Value, orvex_json::Error> parsed = orvex_json::read(**text);
    if (!parsed) return std::unexpected(manifest.string() + " is not JSON: " + parsed.error().to_string());
    document = std::move(*parsed);
  }
  orvex_json::Object* object = document.is_object() ? &document.as_object() : nullptr;
  orvex_json::Value* assets = object == nullptr ? nullptr : object->find("assets");
  if (assets == nullptr || !assets->is_array()) return std::unexpected(manifest.string() + " has no assets list");
  assets->as_array().push_back(entry);
  std::string out = orvex_json::to_pretty_string(document);
  out.push_back('\n');
  const int folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return std::unexpected("write " + manifest.string() + ": " + errno_text(errno));
  const orvex_fs::Fd open_folder(folder_fd);
  // A manifest that exists keeps its permission bits; a new one is a plain new file.
  if (std::expected<void, orvex_fs::ReplaceError> written =
          orvex_fs::write_file_atomic_at(open_folder.get(), std::string(kManifest), out, std::nullopt);
      !written) {
    return std::unexpected("write " + manifest.string() + ": " + written.error().error.message());
  }
  return {};
}

}  // namespace orvex_ai::asset_files_repository
