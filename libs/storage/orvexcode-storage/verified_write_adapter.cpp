#include "libs/storage/orvexcode-storage/verified_write_adapter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "libs/platform/fs/os_error.h"
#include "libs/platform/log/log.h"
#include "libs/storage/orvexcode-storage/path_parts.h"
#include "libs/storage/orvexcode-storage/temporaries.h"
#include "libs/storage/orvexcode-storage/verified_read_adapter.h"

namespace orvexcode_storage::verified_write_adapter {

namespace {

namespace read = verified_read_adapter;
using read::unix::io;

constexpr int kTemporaryFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr int kLeaseCreateFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kLeaseReopenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

StorageError unsafe() { return StorageError::invalid_key(error::texts::kPathUnsafe); }
StorageError unsupported() { return StorageError::invalid_key(error::texts::kPermissionsUnsupported); }

bool lone_regular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// Gives the open file mode 0600 and checks the bits of `mask` afterwards.
std::expected<void, StorageError> make_owner_only(files::Files& files, int fd, mode_t mask) {
  if (const int error = files.change_mode(fd, 0600); error != 0) {
    return std::unexpected(read::unix::mode_change_error(error));
  }
  auto status = files.status(fd);
  if (!status) return std::unexpected(io(status.error()));
  if ((status->st_mode & mask) != 0600) return std::unexpected(unsupported());
  return {};
}

// The steps of an install between making the temporary (`made` is its first status) and renaming
// it; the caller cleans up when one fails.
std::expected<void, StorageError> fill_and_rename(files::Files& files, const Parent& parent,
                                                  const std::string& temporary, int fd, const struct stat& made,
                                                  std::string_view bytes, bool private_policy) {
  if (!lone_regular(made)) return std::unexpected(unsafe());
  // Both policies leave the new document owner-only; the policy only judges an existing target.
  if (auto owner_only = make_owner_only(files, fd, 07777); !owner_only) return owner_only;
  if (const std::error_code written = files::write_all(files, fd, bytes)) {
    return std::unexpected(StorageError(StorageError::Io{written}));
  }
  if (const int error = files.sync(fd); error != 0) return std::unexpected(io(error));
  // The target may have been replaced while the bytes were written.
  if (auto target = target_with_policy(files, parent.folder.get(), parent.name, private_policy); !target) {
    return target;
  }
  auto now = files.status_at(parent.folder.get(), temporary.c_str());
  if (!now) return std::unexpected(io(now.error()));
  if (now->st_dev != made.st_dev || now->st_ino != made.st_ino || now->st_nlink != 1) {
    return std::unexpected(StorageError::contended());
  }
  if (const int error =
          files.rename_at(parent.folder.get(), temporary.c_str(), parent.folder.get(), parent.name.c_str());
      error != 0) {
    return std::unexpected(io(error));
  }
  return read::unix::sync_folder(files, parent.folder.get());
}

}  // namespace

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    files_ = other.files_;
    fd_ = std::move(other.fd_);
  }
  return *this;
}

void Lease::release() noexcept {
  if (!fd_) return;
  if (const int error = files_->lock(fd_.get(), LOCK_UN); error != 0) {
    ORVEX_LOG_WARN(kLogTarget, "Unable to unlock verified storage lease before closing descriptor error={}",
                   orvex_fs::os_error_text(error));
  }
  fd_.close();
}

std::expected<Parent, StorageError> parent(files::Files& files, const std::filesystem::path& root,
                                           const std::filesystem::path& path) {
  const auto relative = path_parts::strip_prefix(path_parts::split(path), path_parts::split(root));
  if (!relative) return std::unexpected(unsafe());
  auto name = path_parts::file_name(*relative);
  if (!name) return std::unexpected(StorageError::invalid_key(error::texts::kMissingFilename));
  const auto folder_parts = path_parts::parent(*relative);
  if (!folder_parts) return std::unexpected(StorageError::invalid_key(error::texts::kMissingParent));
  auto c_name = read::unix::name_of(*name);
  if (!c_name) return std::unexpected(std::move(c_name.error()));
  auto folder = read::unix::directory(files, root, *folder_parts, true);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return Parent{std::move(*folder), std::move(*c_name)};
}

std::expected<void, StorageError> regular(files::Files& files, int fd) {
  auto status = files.status(fd);
  if (!status) return std::unexpected(io(status.error()));
  if (!lone_regular(*status)) return std::unexpected(unsafe());
  return {};
}

std::expected<void, StorageError> target_with_policy(files::Files& files, int folder, const std::string& name,
                                                     bool private_policy) {
  auto target = files.open_at(folder, name.c_str(), read::unix::kReadFlags, 0);
  if (!target) {
    if (target.error() == ENOENT) return {};
    return std::unexpected(io(target.error()));
  }
  if (auto lone = regular(files, target->get()); !lone) return lone;
  auto status = files.status(target->get());
  if (!status) return std::unexpected(io(status.error()));
  if (private_policy) {
    if ((status->st_mode & 0777) != 0600)
      return std::unexpected(StorageError::invalid_key(error::texts::kPrivateUnsafe));
  } else if ((status->st_mode & 0222) == 0) {
    return std::unexpected(StorageError::io(EACCES));
  }
  return {};
}

std::expected<void, StorageError> install_with_policy(files::Files& files, const orvex_clock::Clock& clock,
                                                      const std::filesystem::path& root,
                                                      const std::filesystem::path& path, std::string_view bytes,
                                                      bool private_policy) {
  auto split = parent(files, root, path);
  if (!split) return std::unexpected(std::move(split.error()));
  if (auto target = target_with_policy(files, split->folder.get(), split->name, private_policy); !target) {
    return target;
  }
  const std::string temporary = temporaries::verified_name(clock);
  auto file = files.open_at(split->folder.get(), temporary.c_str(), kTemporaryFlags, 0600);
  if (!file) return std::unexpected(io(file.error()));
  auto made = files.status(file->get());
  if (!made) return std::unexpected(io(made.error()));  // closed and left: it cannot be told apart

  auto done = fill_and_rename(files, *split, temporary, file->get(), *made, bytes, private_policy);
  file->close();
  if (!done) {
    // Remove the temporary only while its name still leads to the file made here: a file someone
    // else put in its place is not ours to delete. After the rename the name is gone.
    auto now = files.status_at(split->folder.get(), temporary.c_str());
    if (now && now->st_dev == made->st_dev && now->st_ino == made->st_ino) {
      files.unlink_at(split->folder.get(), temporary.c_str());
    }
  }
  return done;
}

std::expected<void, StorageError> install(files::Files& files, const orvex_clock::Clock& clock,
                                          const std::filesystem::path& root, const std::filesystem::path& path,
                                          std::string_view bytes) {
  return install_with_policy(files, clock, root, path, bytes, false);
}

std::expected<void, StorageError> install_private(files::Files& files, const orvex_clock::Clock& clock,
                                                  const std::filesystem::path& root, const std::filesystem::path& path,
                                                  std::string_view bytes) {
  return install_with_policy(files, clock, root, path, bytes, true);
}

std::expected<Lease, StorageError> lease(files::Files& files, const std::filesystem::path& root,
                                         const std::filesystem::path& path, bool nonblocking) {
  auto split = parent(files, root, path);
  if (!split) return std::unexpected(std::move(split.error()));
  auto file = files.open_at(split->folder.get(), split->name.c_str(), kLeaseCreateFlags, 0600);
  if (!file && file.error() == EEXIST) {
    file = files.open_at(split->folder.get(), split->name.c_str(), kLeaseReopenFlags, 0);
  }
  if (!file) return std::unexpected(io(file.error()));
  if (auto lone = regular(files, file->get()); !lone) return std::unexpected(std::move(lone.error()));
  if (auto owner_only = make_owner_only(files, file->get(), 0777); !owner_only) {
    return std::unexpected(std::move(owner_only.error()));
  }
  const int operation = LOCK_EX | (nonblocking ? LOCK_NB : 0);
  int error = 0;
  do {
    error = files.lock(file->get(), operation);
  } while (error == EINTR);
  if (error == EWOULDBLOCK) return std::unexpected(StorageError::contended());
  if (error != 0) return std::unexpected(io(error));
  return Lease(files, std::move(*file));
}

}  // namespace orvexcode_storage::verified_write_adapter
