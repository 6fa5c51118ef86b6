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
// "SessionPathUnsafe", everything else `Io` with that error.
StorageError io(int errno_value);

// A name for the *at calls: EINVAL for one holding a zero byte.
std::expected<std::string, StorageError> name_of(std::string_view name);

// Forces the open folder `folder` to stable storage through a duplicate of its descriptor.
std::expected<void, StorageError> sync_folder(files::Files& files, int folder);

// Walks from "/" to `root` and on to `relative` below it; with `create`, missing folders are made
// (0700) and the root and every folder below it on the way are made owner-only.
std::expected<Fd, StorageError> directory(files::Files& files, const std::filesystem::path& root,
                                          const path_parts::Parts& relative, bool create);

// Walks `relative` below the open folder `folder`.
std::expected<Fd, StorageError> relative_directory(files::Files& files, Fd folder, const path_parts::Parts& relative,
                                                   bool create);

// One folder step: opens `name` below `folder` as a folder, making it (0700) first when it is
// missing and `create` is set.
std::expected<Fd, StorageError> child(files::Files& files, int folder, std::string_view name, bool create);

// Makes the open folder owner-only (0700) and checks that the mode took.
std::expected<void, StorageError> private_directory(files::Files& files, int folder);

}  // namespace unix

}  // namespace orvexcode_storage::verified_read_adapter
