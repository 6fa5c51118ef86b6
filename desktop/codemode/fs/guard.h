// Orvex's own places judged by identity. A command run for a caller they are kept from judges what
// it opened, not the path it was given: the folder an entry lies in (walked up through its own
// ".." to the root) and the entry itself are compared by device and inode with every own place, a
// regular file with more than one name with every file of the own folders on its device, and a
// folder that is to be moved or removed with every folder on the way to each own place. What was
// judged is what the command then works on.
#pragma once

#include <sys/stat.h>

#include <filesystem>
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
  // is another name (a hard link) of an own file.
  std::optional<ApiError> file(const Target& target, const struct stat& st) const;
  // The refusal of a folder that a command would move or remove: an own place lies in it, at any
  // depth.
  std::optional<ApiError> holder(const Target& target, const struct stat& st) const;
  // Whether an entry with this metadata is an own place or another name of an own file.
  bool own(const struct stat& st) const;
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
  // The own folder whose files include one with the identity `id`; none when no own file has it. A
  // folder on `id`'s device whose files could not all be seen counts as holding it.
  const Place* holding_another_name(orvex_fs::FileId id) const;

  std::vector<Place> places_;  // the own places that exist now
  // The own files with more than one name, each with the own folder it lies in, found once per
  // command, when a file with more than one name is first judged; and the own folders whose files
  // could not all be seen.
  struct Linked {
    std::vector<std::pair<orvex_fs::FileId, std::size_t>> files;
    std::vector<std::size_t> unseen;
  };
  mutable std::optional<Linked> linked_;
  // The folders on the way from the root to each own place that exists, found once per command,
  // when a folder to be moved or removed is first judged; none for a place whose way cannot be told.
  struct Chain {
    std::size_t place;
    std::optional<std::vector<orvex_fs::FileId>> ids;
  };
  const std::vector<Chain>& chains() const;
  mutable std::optional<std::vector<Chain>> chains_;
};

}  // namespace orvex_codemode_host::fs
