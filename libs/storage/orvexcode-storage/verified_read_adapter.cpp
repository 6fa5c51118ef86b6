#include "libs/storage/orvexcode-storage/verified_read_adapter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace orvexcode_storage::verified_read_adapter {

namespace unix {

StorageError io(int errno_value) {
  if (errno_value == ENOTDIR || errno_value == ELOOP) return StorageError::invalid_key(error::texts::kPathUnsafe);
  return StorageError::io(errno_value);
}

StorageError mode_change_error(int errno_value) {
  if (errno_value == EROFS) return io(errno_value);
  return StorageError::invalid_key(error::texts::kPermissionsUnsupported);
}

std::expected<std::string, StorageError> name_of(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::unexpected(StorageError::io(EINVAL));
  return std::string(name);
}

std::expected<void, StorageError> sync_folder(files::Files& files, int folder) {
  auto copy = files.duplicate(folder);
  if (!copy) return std::unexpected(io(copy.error()));
  if (const int error = files.sync(copy->get()); error != 0) return std::unexpected(io(error));
  return {};
}

std::expected<Fd, StorageError> child(files::Files& files, int folder, std::string_view name, bool create) {
  auto c_name = name_of(name);
  if (!c_name) return std::unexpected(std::move(c_name.error()));
  auto opened = files.open_at(folder, c_name->c_str(), kFolderFlags, 0);
  if (opened) return std::move(*opened);
  if (opened.error() != ENOENT || !create) return std::unexpected(io(opened.error()));
  const int made = files.make_folder_at(folder, c_name->c_str(), 0700);
  if (made != 0 && made != EEXIST) return std::unexpected(io(made));
  if (made == 0) {
    // The new entry lives in the parent: force it to disk before anything is put inside.
    if (auto synced = sync_folder(files, folder); !synced) return std::unexpected(std::move(synced.error()));
  }
  auto reopened = files.open_at(folder, c_name->c_str(), kFolderFlags, 0);
  if (!reopened) return std::unexpected(io(reopened.error()));
  if (made == 0) {
    // Made here: owner-only, whatever the file-creation mask left of 0700.
    if (auto made_private = private_directory(files, reopened->get()); !made_private) {
      return std::unexpected(std::move(made_private.error()));
    }
  }
  return std::move(*reopened);
}

std::expected<void, StorageError> private_directory(files::Files& files, int folder) {
  if (const int error = files.change_mode(folder, 0700); error != 0) {
    return std::unexpected(mode_change_error(error));
  }
  auto status = files.status(folder);
  if (!status) return std::unexpected(io(status.error()));
  if ((status->st_mode & 0777) != 0700)
    return std::unexpected(StorageError::invalid_key(error::texts::kPermissionsUnsupported));
  return {};
}

std::expected<void, StorageError> tightened_root(files::Files& files, int folder) {
  auto status = files.status(folder);
  if (!status) return std::unexpected(io(status.error()));
  const mode_t mode = status->st_mode & 07777;
  if ((mode & 077) == 0) return {};
  if (status->st_uid != ::geteuid()) return std::unexpected(StorageError::invalid_key(error::texts::kPrivateUnsafe));
  if (const int error = files.change_mode(folder, mode & ~mode_t{077}); error != 0) {
    return std::unexpected(mode_change_error(error));
  }
  auto now = files.status(folder);
  if (!now) return std::unexpected(io(now.error()));
  if ((now->st_mode & 077) != 0)
    return std::unexpected(StorageError::invalid_key(error::texts::kPermissionsUnsupported));
  return {};
}

std::expected<void, StorageError> checked_private(files::Files& files, int folder) {
  auto status = files.status(folder);
  if (!status) return std::unexpected(io(status.error()));
  if (status->st_uid != ::geteuid() || (status->st_mode & 077) != 0) {
    return std::unexpected(StorageError::invalid_key(error::texts::kPrivateUnsafe));
  }
  return {};
}

std::expected<Fd, StorageError> relative_directory(files::Files& files, Fd folder, const path_parts::Parts& relative,
                                                   bool create) {
  if (create) {
    if (auto root = tightened_root(files, folder.get()); !root) return std::unexpected(std::move(root.error()));
  }
  for (const std::string& part : relative) {
    if (!path_parts::is_name(part)) return std::unexpected(StorageError::invalid_key(error::texts::kPathUnsafe));
    auto next = child(files, folder.get(), part, create);
    if (!next) return std::unexpected(std::move(next.error()));
    folder = std::move(*next);
    if (create) {
      if (auto checked = checked_private(files, folder.get()); !checked) {
        return std::unexpected(std::move(checked.error()));
      }
    }
  }
  return folder;
}

std::expected<Fd, StorageError> directory(files::Files& files, const std::filesystem::path& root,
                                          const path_parts::Parts& relative, bool create) {
  std::filesystem::path absolute = root;
  if (!root.is_absolute()) {
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    if (error) return std::unexpected(StorageError(StorageError::Io{error}));
    absolute = cwd / root;
  }
  // macOS reaches /var, /tmp and /etc through links into /private; Linux has no such aliases, so
  // the root is walked as given.
  auto top = files.open_at(AT_FDCWD, "/", kFolderFlags, 0);
  if (!top) return std::unexpected(io(top.error()));
  Fd folder = std::move(*top);
  const path_parts::Parts parts = path_parts::split(absolute);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i == 0 && parts[i] == path_parts::kRootMarker) continue;
    if (!path_parts::is_name(parts[i])) return std::unexpected(StorageError::invalid_key(error::texts::kPathUnsafe));
    auto next = child(files, folder.get(), parts[i], create);
    if (!next) return std::unexpected(std::move(next.error()));
    folder = std::move(*next);
  }
  return relative_directory(files, std::move(folder), relative, create);
}

}  // namespace unix

std::expected<Fd, StorageError> open(files::Files& files, const std::filesystem::path& root,
                                     const std::filesystem::path& path) {
  const auto relative = path_parts::strip_prefix(path_parts::split(path), path_parts::split(root));
  if (!relative) return std::unexpected(StorageError::invalid_key(error::texts::kPathUnsafe));
  const auto folder_parts = path_parts::parent(*relative);
  if (!folder_parts) return std::unexpected(StorageError::invalid_key(error::texts::kMissingParent));
  const auto name = path_parts::file_name(*relative);
  if (!name) return std::unexpected(StorageError::invalid_key(error::texts::kMissingFilename));

  auto folder = unix::directory(files, root, *folder_parts, false);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto c_name = unix::name_of(*name);
  if (!c_name) return std::unexpected(std::move(c_name.error()));
  auto file = files.open_at(folder->get(), c_name->c_str(), unix::kReadFlags, 0);
  if (!file) return std::unexpected(unix::io(file.error()));
  auto status = files.status(file->get());
  if (!status) return std::unexpected(unix::io(status.error()));
  // A reader accepts a file with no link left (removed since it was opened); a writer demands one.
  if (!S_ISREG(status->st_mode) || status->st_nlink > 1)
    return std::unexpected(StorageError::invalid_key(error::texts::kPathUnsafe));
  return std::move(*file);
}

}  // namespace orvexcode_storage::verified_read_adapter
