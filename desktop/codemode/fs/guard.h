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

  // The refusal of the open folder an entry lies in (or is made in): it is an own folder or lies
  // inside one. A folder whose place cannot be told is refused too.
  std::optional<ApiError> folder(const Target& target, int folder) const;
  // The refusal of the entry itself, with its metadata: it is an own place, or a regular file that
  // is another name (a hard link) of an own file.
  std::optional<ApiError> file(const Target& target, const struct stat& st) const;
  // The refusal of a folder that a command would move or remove: an own place lies in it, at any
  // depth.
  std::optional<ApiError> holder(const Target& target, const struct stat& st) const;

 private:
  struct Place {
    std::filesystem::path path;
    orvex_fs::FileId id;
    bool folder = false;
  };
  const Place* place_of(orvex_fs::FileId id) const;

  std::vector<Place> places_;  // the own places that exist now
};

}  // namespace orvex_codemode_host::fs
