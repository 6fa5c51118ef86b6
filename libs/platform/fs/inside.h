// Files that outside input names. Inside a folder: a relative path may not climb out of the
// folder, whether by "..", by being absolute, or through a symbolic link. At a path that a check
// resolved: reached as resolved, never through a link put in its way since.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "libs/platform/fs/fd.h"

namespace orvex_fs {

// The real path of `relative` under `root` when it exists and, with every link followed, stays
// inside the real `root`; otherwise why not ("it leads outside the folder", or the system's error).
std::expected<std::filesystem::path, std::string> resolve_inside(const std::filesystem::path& root,
                                                                 const std::filesystem::path& relative);

// Opens `relative` under `root` as `resolve_inside` finds it, with `flags` for the file itself
// (O_NOFOLLOW and O_CLOEXEC are added). The walk goes from the real root one component of the
// resolved path at a time, each opened with O_NOFOLLOW: the resolved path has no link left in it,
// so a folder on the way that was swapped for a link since is refused, never followed out of the
// folder ("it changed while it was opened"). The empty path or "." opens the folder itself.
std::expected<Fd, std::string> open_inside(const std::filesystem::path& root, const std::filesystem::path& relative,
                                           int flags);

// Reads a regular file inside `root` whole, refusing anything larger than `limit` bytes. A file
// that is not regular (a folder, a pipe, a device) is refused without blocking on it. The file is
// opened as `open_inside` does and read a piece at a time, never more than `limit` + 1 bytes.
std::expected<std::string, std::string> read_inside(const std::filesystem::path& root,
                                                     const std::filesystem::path& relative, std::uintmax_t limit);

// Entries of resolved paths. A path that a check resolved (absolute, every link followed, no "." or
// "..") must be acted on as resolved: its folders are opened from "/" one component at a time with
// O_NOFOLLOW, so a folder on the way that was swapped for a link after the check is refused (the
// system's ELOOP or ENOTDIR), never followed somewhere else. The work on the entry itself then goes
// through the *at calls with its folder and its name, again without following a link.

// Whether the walk to an entry makes the folders that are missing on the way.
enum class MissingFolders : std::uint8_t { refuse, create };

// Opens the folder that `parts` names below the open folder `start`, each component with
// O_PATH | O_DIRECTORY | O_NOFOLLOW; no parts opens `start` itself anew. With `create` a missing
// component is made (mkdirat with `mode`, narrowed by the file-creation mask; one that someone
// else made meanwhile is as good) and then opened the same way. Answers the folder, or the errno
// of the first component that failed.
std::expected<Fd, int> open_folder_at(int start, std::span<const std::filesystem::path> parts,
                                      MissingFolders missing = MissingFolders::refuse, mode_t mode = 0777);

// An entry of a resolved path: its folder, open as `open_folder_at` opens it, and its own name for
// the *at calls. The root "/" is the root folder itself, named ".".
struct Entry {
  Fd folder;
  std::string name;
};

// The entry of `resolved`, which must be absolute without "." or ".." components (EINVAL
// otherwise): its folder is opened from "/" as `open_folder_at` does, making the missing ones with
// `create`. Answers the errno of the step that failed.
std::expected<Entry, int> open_entry(const std::filesystem::path& resolved,
                                     MissingFolders missing = MissingFolders::refuse);

// The deepest folder on the way to `resolved` (absolute, as `open_entry` takes it) that exists, opened
// as `open_folder_at` opens it, and how many of the path's components it stands for: the folder in
// which a walk that makes the missing ones would make the first. The whole path when it all exists
// and is a folder. The errno of a step that failed for another reason than a missing name.
struct Existing {
  Fd folder;
  std::size_t depth = 0;
};
std::expected<Existing, int> open_existing_folder(const std::filesystem::path& resolved);

// Removes the folder `name` of the open folder `folder` with everything in it. Nothing in the tree
// is followed: a link in it is removed itself, never what it points to, and a folder swapped for a
// link while the tree is removed is refused. Answers 0, or the errno of the first failure; what
// was removed before it stays removed, and `removed`, when given, counts every entry removed (the
// folder itself among them). A name that is empty, "." or ".." or holds a "/" is EINVAL.
// `judge`, when given, is asked of every folder of the tree once it is open and before anything in
// it is removed, the tree's own folder first (`top`), with the open folder and its metadata: a
// non-zero answer stops the removal there with that errno.
using FolderJudge = std::function<int(int folder, const struct stat& st, bool top)>;
int remove_tree_at(int folder, const std::string& name, std::uint64_t* removed = nullptr,
                   const FolderJudge& judge = {});

// Identities. A file is the same file by whatever name it is reached (another hard link, a bind
// mount, a path through /proc): what decides is its device and inode, never the text of a path.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};
inline FileId id_of(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

// The identities of the open folder `folder` and of every folder that holds it, up to the root,
// the folder's own first. The walk goes up through each folder's own "..", never by a path, so it
// finds where the folder is now, whatever path led to it. Answers the errno of a step that failed.
// `mounts`, when given, gets the mount of every folder of the chain, each once (`mount_id`): a
// walk up through ".." leaves a mount at its mount point, so a folder reached through a bind mount
// is told by those mounts, not by its identities alone.
std::expected<std::vector<FileId>, int> folder_chain(int folder, std::vector<std::uint64_t>* mounts = nullptr);

// Mounts. A bind mount shows a folder or a file of a file system at a second place: what is reached
// through it has the original's device and inode, and what holds it there is the mount, whose root
// is a path within its file system (`root`), not the path it is shown at (`point`).
struct Mount {
  std::uint64_t id = 0;
  dev_t dev = 0;                 // the file system's device
  std::filesystem::path root;    // the mount's root within its file system ("/" for its top)
  std::filesystem::path point;   // where this thread sees it mounted
};

// The mount that the entry `name` of the open folder `at` lies on (the empty name: `at` itself),
// without following a link at the end; a mount point's name gives the mount shown there. 0 where
// the system tells no mount (a kernel before 5.8), or the errno.
std::expected<std::uint64_t, int> mount_id(int at, const char* name = "");

// The most of /proc/thread-self/mountinfo that is read: a table past it is not known (EFBIG).
inline constexpr std::size_t kMountTableBytes = 8u << 20;
// The mounts of the calling thread's mount namespace as the system lists them now, or the errno
// when the list cannot be read whole.
std::expected<std::vector<Mount>, int> mounts();

// The identities of the regular files below the open folder `folder` that have more than one name:
// those that may be reached elsewhere by another (a hard link). Nothing in the tree is followed and
// no other device is entered (a hard link never crosses devices). Answers the errno when a part of
// the tree could not be read, since the answer is then not known.
std::expected<std::vector<FileId>, int> linked_files_below(int folder);

}  // namespace orvex_fs
