// Orvex's own places judged by identity. A command run for a caller they are kept from judges what
// it opened, not the path it was given: the folder an entry lies in (walked up through its own
// ".." to the root) and the entry itself are compared by device and inode with every own place, a
// regular file with more than one name with every file of the own folders on its device, and a
// folder that is to be moved or removed with every folder on the way to each own place. What was
// judged is what the command then works on.
//
// A bind mount shows an own folder or file at a second place with the same identities, and a walk
// up through ".." from inside it stops at its mount point, never reaching the own folder above.
// So what is opened is judged by the mounts it lies on too: a mount whose root, within its file
// system, lies inside an own folder (or is an own file) is an own place wherever it is shown, and
// the folder that shows it holds one. The mount table is read when a command first needs it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/codemode/fs/fs.h"
#include "libs/platform/fs/inside.h"

namespace orvex_codemode_host::fs {

struct Target;

class Guard {
 public:
  // The guard of the command that runs now: none when it runs for a caller the own places are not
  // kept from (the person's host). The own places are looked up as they are now.
  static std::optional<Guard> in_force();
  // The guard of the own places as they are now, for a door that keeps them from its caller
  // whatever runs.
  static Guard of_own_places();

  // The refusal of the open folder an entry lies in (or is made in): it is an own folder or lies
  // inside one. A folder whose place cannot be told is refused too.
  std::optional<ApiError> folder(const Target& target, int folder) const;
  // The refusal of the entry itself, with its metadata: it is an own place, or a regular file that
  // is another name (a hard link) of an own file. With the entry's open folder and name (or the
  // open entry itself and the empty name), it is judged by the mount it lies on as well: a bound
  // own file, or anything on a mount whose root lies inside an own folder.
  std::optional<ApiError> file(const Target& target, const struct stat& st, int at = -1,
                               const char* name = "") const;
  // The refusal of a folder that a command would move or remove: an own place lies in it, at any
  // depth, or a mount of one is shown below it.
  std::optional<ApiError> holder(const Target& target, const struct stat& st) const;
  // Whether an entry with this metadata is an own place or another name of an own file; with the
  // open entry (`fd`), also whether it lies on a mount of one.
  bool own(const struct stat& st, int fd = -1) const;
  // Where mounts show an own place besides its own path, as this thread sees them: the point of a
  // mount of an own place, and where a mount of a folder holding one shows it. A walk passes them
  // by without entering; a folder that holds one holds an own place.
  std::vector<std::filesystem::path> own_mount_points() const;
  // The refusal of a resolved path as `folder` and `file` judge what it names, reached as
  // `entry_of` reaches it; a path that cannot be reached is not refused here (its command answers
  // why).
  std::optional<ApiError> resolved(const std::filesystem::path& path) const;

 private:
  struct Place {
    std::filesystem::path path;
    orvex_fs::FileId id;
    bool folder = false;
  };
  const Place* place_of(orvex_fs::FileId id) const;
  // The own folder whose files include one with the identity of `st`; none when no own file has
  // it. A folder on its device whose files could not all be seen counts as holding it.
  const Place* holding_another_name(const struct stat& st) const;

  std::vector<Place> places_;  // the own places that exist now

  // The mount table as it was first needed, each own place's path within its file system, and
  // what each mount met was judged.
  struct Mounts {
    std::optional<std::vector<orvex_fs::Mount>> table;  // none: it could not be read
    std::vector<std::optional<std::filesystem::path>> within;  // per place; none: not told
    std::vector<std::pair<std::uint64_t, std::size_t>> judged;  // a place's index; SIZE_MAX: none
  };
  const Mounts& mounts() const;
  mutable std::optional<Mounts> mounts_;
  // What a mount is: the own place whose folder holds its root or whose file it is; none when it
  // shows no own place.
  struct MountVerdict {
    const Place* place = nullptr;
    bool unknown = false;  // the mount could not be found in the table
  };
  MountVerdict mount_verdict(std::uint64_t id) const;
  // Where mounts show own places, each with the place's index (see `own_mount_points`).
  std::vector<std::pair<std::filesystem::path, std::size_t>> shown_elsewhere() const;
  std::optional<ApiError> mounted(const Target& target, std::uint64_t id) const;

  // The own files with more than one name, each with the own folder it lies in, and the own
  // folders whose files could not all be seen, found once for the own places as they are and kept
  // between commands (see guard.cpp).
  struct Linked;
  mutable std::shared_ptr<const Linked> linked_;
  // The folders on the way from the root to each own place that exists, and to each mount point
  // that shows one, found once per command, when a folder to be moved or removed is first judged;
  // none for a place whose way cannot be told.
  struct Chain {
    std::size_t place;
    std::optional<std::vector<orvex_fs::FileId>> ids;
  };
  const std::vector<Chain>& chains() const;
  mutable std::optional<std::vector<Chain>> chains_;
};

}  // namespace orvex_codemode_host::fs
