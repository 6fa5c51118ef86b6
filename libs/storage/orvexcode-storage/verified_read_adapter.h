// Verified file access, reading side: opening a file below a root folder without following any
// symbolic link on the way. The walk opens "/" and then every folder one step at a time relative
// to the previous one with O_NOFOLLOW, so a link or a non-folder planted anywhere on the path is
// refused ("SessionPathUnsafe") instead of followed. Every call is blocking.
#pragma once

#include <fcntl.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "libs/platform/fs/fd.h"
#include "libs/storage/orvexcode-storage/error.h"
#include "libs/storage/orvexcode-storage/files.h"
#include "libs/storage/orvexcode-storage/path_parts.h"

namespace orvexcode_storage::verified_read_adapter {

using error::StorageError;
using orvex_fs::Fd;

// Opens `path`, a file below `root`, for reading. A path outside the root, a link or non-folder
// on the way, a link at the file or a file that is not regular or has a second link is
// "SessionPathUnsafe"; a missing file or folder is `Io` ENOENT.
std::expected<Fd, StorageError> open(files::Files& files, const std::filesystem::path& root,
                                     const std::filesystem::path& path);

namespace unix {

// Open flags of one folder step.
inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// Open flags for reading a document and probing an existing target.
inline constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The error of a failed call: ENOTDIR and ELOOP (what O_NOFOLLOW answers at a link) are
// "SessionPathUnsafe", EROFS says that the disk is read-only, everything else is `Io` with that
// error.
StorageError io(int errno_value);

// The error of a failed mode change: the read-only disk's as `io` says it, any other
// "PrivateStatePermissionsUnsupported" (a file system without owner permissions).
StorageError mode_change_error(int errno_value);

// A name for the *at calls: EINVAL for one holding a zero byte.
std::expected<std::string, StorageError> name_of(std::string_view name);

// Forces the open folder `folder` to stable storage through a duplicate of its descriptor.
std::expected<void, StorageError> sync_folder(files::Files& files, int folder);

// Walks from "/" to `root` and on to `relative` below it. With `create`, missing folders are made
// owner-only (0700); of the folders that exist, only the root is ever changed (see
// `tightened_root`), and every one below it on the way must pass `checked_private`: a folder the
// person made read-only stays so.
std::expected<Fd, StorageError> directory(files::Files& files, const std::filesystem::path& root,
                                          const path_parts::Parts& relative, bool create);

// Walks `relative` below the open folder `folder`; with `create`, as `directory` does below the
// root, `folder` being the root.
std::expected<Fd, StorageError> relative_directory(files::Files& files, Fd folder, const path_parts::Parts& relative,
                                                   bool create);

// One folder step: opens `name` below `folder` as a folder, making it owner-only (0700) first
// when it is missing and `create` is set.
std::expected<Fd, StorageError> child(files::Files& files, int folder, std::string_view name, bool create);

// Makes the open folder, just made, owner-only (0700) and checks that the mode took.
std::expected<void, StorageError> private_directory(files::Files& files, int folder);

// The store's own root, on the way to a write: a root open to others loses their bits (its
// owner's stay as they are, so that a read-only root stays read-only) and the mode is checked to
// have taken; one of another user's that is open to others is "PrivateStateUnsafe".
std::expected<void, StorageError> tightened_root(files::Files& files, int folder);

// An existing folder below the root, on the way to a write: it must be this user's and closed to
// everyone else ("PrivateStateUnsafe"); it is never changed.
std::expected<void, StorageError> checked_private(files::Files& files, int folder);

}  // namespace unix

}  // namespace orvexcode_storage::verified_read_adapter
