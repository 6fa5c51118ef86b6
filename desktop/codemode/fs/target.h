// What the file commands share: the resolution of a path argument, the opening of what it
// resolved to without following links, and the messages that name it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/codemode/fs/fs.h"
#include "desktop/codemode/fs/guard.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/inside.h"

namespace orvex_codemode_host::fs {

// A path argument as the operations use it: the resolved path, and the text replies and messages
// show for it (bytes that are not UTF-8 replaced by U+FFFD).
struct Target {
  std::filesystem::path path;
  std::string text;
};

// Resolves a path argument with the policy's path resolution; its message, code "fs", when that
// fails. A path that names a link leading nowhere (or to itself) stands for the link: its folder
// is resolved and its own name kept. When the policy's check of the running call resolved the
// argument (`orvex_policy::sets::checked_path`), that resolution is the target, as it was judged:
// a link swapped in since is then refused where the operation meets it, never followed.
Result<Target> resolve(std::string_view given);

// Resolves a path argument that names an entry to act on itself, never through it (what removing
// and moving act on): its folder is resolved and its own name kept, so a link stands for the link
// wherever it leads. Messages, and a resolution the check made, as `resolve`.
Result<Target> resolve_entry(std::string_view given);

// The resolved path's folder as text, for the messages about making it.
std::string parent_text(const Target& target);

// "<what> <path>: <the system's error>", code "fs".
ApiError failure(std::string_view what, std::string_view path, int error);

// The entry of a resolved path, reached from "/" without following links; the errno when a folder
// on the way cannot be opened (or, with `create`, made).
std::expected<orvex_fs::Entry, int> entry_of(const Target& target,
                                             orvex_fs::MissingFolders missing = orvex_fs::MissingFolders::refuse);

// `entry_of` under the guard in force (none: no guard): the folder the entry lies in is judged, and
// before any missing folder is made, so is the deepest one that exists. "<what> <path>: <error>"
// when the entry cannot be reached.
Result<orvex_fs::Entry> guarded_entry_of(const Guard* guard, const Target& target, orvex_fs::MissingFolders missing,
                                         std::string_view what, std::string_view path);

// The error to answer for an entry that an O_NOFOLLOW step refused with `error` (ELOOP, or ENOTDIR
// for a folder): a link there that leads nowhere stands for itself, and answers what following it
// gives ("No such file or directory"); a link that leads somewhere was put there after the path
// was resolved and stays refused (ELOOP). Any other error is answered as it is.
int link_error(const orvex_fs::Entry& entry, int error);

// The entry's metadata; with `follow`, as a link leading nowhere gives it (see `link_error`).
// Answers 0 or the errno.
int stat_entry(const orvex_fs::Entry& entry, bool follow, struct stat& out);

// The entry of a resolved path and its metadata (with `follow` as `stat_entry` takes it).
struct Found {
  orvex_fs::Entry entry;
  struct stat st;
};

// The resolved path's entry and metadata; "cannot stat <path>: <error>" when either cannot be had.
// Under a guard, the entry's folder and the entry are judged.
Result<Found> stat_target(const Target& target, bool follow, const Guard* guard = nullptr);

// Opens the entry's file with `flags` (O_NOFOLLOW and O_CLOEXEC added; a file it creates gets
// 0666 narrowed by the file-creation mask). Errors as `link_error`, but for an open that may create
// the file: following a link there would create its target, so any link answers ELOOP.
std::expected<orvex_fs::Fd, int> open_file(const orvex_fs::Entry& entry, int flags);

// A file open for reading, with the entry it was opened through.
struct Opened {
  orvex_fs::Entry entry;
  orvex_fs::Fd file;
};

// Opens the resolved file for reading; "cannot read <path>: <error>" when that fails, and
// `not_regular` for anything but a regular file (a pipe, a device or a socket), which has no size
// or lines to read and may never end. Under a guard, the folder and the open file are judged.
Result<Opened> open_for_reading(const Target& target, const Guard* guard = nullptr);

// The refusal of a read or a write of something that is not a regular file, with the mode it has:
// "<path> is not a regular file (a named pipe)".
ApiError not_regular(std::string_view path, mode_t mode);

// Whether an existing entry of this mode is one that reads and writes refuse: neither a regular
// file, a folder (refused as such) nor a link (a link that leads nowhere stands for itself).
bool special(mode_t mode);

// Replaces the entry's file with `bytes` whole and atomically (`write_file_atomic_at`), keeping
// the permission bits of the file it replaces; "cannot write <path>: <error>" when that fails.
Result<void> replace_whole(const Target& target, const orvex_fs::Entry& entry, std::string_view bytes);

}  // namespace orvex_codemode_host::fs
