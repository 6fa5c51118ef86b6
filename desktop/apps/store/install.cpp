#include "desktop/apps/store/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "desktop/apps/lookup.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"

namespace orvex_apps {

namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;
using orvex_fs::Fd;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// A file system's failure to copy an entry of the tree.
ApiError copy_error(const fs::path& entry, std::string_view why) {
  return ApiError(code::internal, "copy " + entry.string() + ": " + std::string(why));
}

// An entry the tree holds that a package may not hold (a link out of the tree or to nothing, a
// link back into a folder that holds it, a device or a pipe): a refusal of the tree, not a fault.
ApiError copy_refusal(const fs::path& entry, std::string_view why) {
  return ApiError(code::refused, "copy " + entry.string() + ": " + std::string(why));
}

ApiError mkdir_error(const fs::path& folder, int error) {
  return ApiError(code::internal, "mkdir " + folder.string() + ": " + orvex_fs::os_error_text(error));
}

// The bytes of the open regular file `in` into a new file `name` of the folder `into`, with the
// permission bits `mode` (setuid, setgid and sticky dropped), at most `budget` of them: a file
// that grew past it fails EFBIG. 0 or the errno.
int copy_file(int in, int into, const std::string& name, mode_t mode, std::uintmax_t budget) {
  Fd out(::openat(into, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return errno;
  std::uintmax_t copied = 0;
  bool by_range = true;
  for (;;) {
    if (copied > budget) return EFBIG;
    if (by_range) {
      const ssize_t moved = ::copy_file_range(in, nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
      if (moved > 0) {
        copied += static_cast<std::uintmax_t>(moved);
        continue;
      }
      if (moved == 0) break;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
      by_range = false;
    }
    char buffer[1 << 16];
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    copied += static_cast<std::uintmax_t>(got);
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = ::write(out.get(), buffer + put, static_cast<std::size_t>(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return errno;
      put += wrote;
    }
  }
  if (::fchmod(out.get(), mode & 0777) != 0) return errno;
  return out.close();
}

// One copy of a folder tree: its source root, and the folders on the way down (by identity),
// so that a link back up is refused instead of copied for ever.
struct Walk {
  fs::path root;
  bool skip_top_git = false;
  // What the copy has taken so far, against its bounds.
  CopyBounds bounds;
  std::size_t entries = 0;
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
  // The tree is a clone the store made and removes once the install ends: a file of one name is
  // given a second name in the copy instead of having its bytes copied, so that neither the copy
  // nor the clone's removal has to move or free its content.
  bool link_files = false;
  // The files given a name in the copy that way, by identity: their count of names has one more
  // than the tree holds.
  std::set<std::pair<dev_t, ino_t>> given;
  std::vector<std::pair<dev_t, ino_t>> open_folders;
  // How many folders reached through a symbolic link the walk is inside: a file met there is met
  // again under another path, never as one of its own names.
  std::size_t through_links = 0;
  // Each file copied that has more than one name, by identity: the first path it was copied from,
  // how many names it has, and how many of them the walk met as themselves.
  struct Linked {
    std::pair<dev_t, ino_t> identity;
    fs::path first;
    nlink_t names = 0;
    nlink_t met = 0;
  };
  std::vector<Linked> linked;
};

// Notes a regular file copied from `entry`; `direct` when the walk met the name itself, in a folder
// of the tree's own, rather than through a symbolic link (to the file or to a folder above it).
void note_file(Walk& walk, const fs::path& entry, const struct stat& file, bool direct) {
  if (file.st_nlink <= 1) return;
  const std::pair<dev_t, ino_t> identity{file.st_dev, file.st_ino};
  const nlink_t names = file.st_nlink - (walk.given.contains(identity) ? 1 : 0);
  if (names <= 1) return;
  auto known = std::find_if(walk.linked.begin(), walk.linked.end(),
                            [&](const Walk::Linked& linked) { return linked.identity == identity; });
  if (known == walk.linked.end()) {
    walk.linked.push_back({identity, entry, names, 0});
    known = walk.linked.end() - 1;
  }
  if (!direct) return;
  // A refusal names the file where it stands in the tree, not where a link led to it.
  if (known->met == 0) known->first = entry;
  ++known->met;
}

// Counts the names that the files of `linked` have inside the folder `at` (and below), reached
// without following a link: the names of the top-level ".git" the copy leaves out.
void count_left_out(int at, std::vector<Walk::Linked*>& linked) {
  DIR* listing = ::fdopendir(::fcntl(at, F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) return;
  std::vector<std::string> folders;
  while (const dirent* item = ::readdir(listing)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat seen{};
    if (::fstatat(at, item->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(seen.st_mode)) {
      folders.emplace_back(name);
    } else if (S_ISREG(seen.st_mode) && seen.st_nlink > 1) {
      for (Walk::Linked* file : linked) {
        if (file->identity == std::pair<dev_t, ino_t>{seen.st_dev, seen.st_ino}) ++file->met;
      }
    }
  }
  ::closedir(listing);
  for (const std::string& name : folders) {
    Fd folder(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder) count_left_out(folder.get(), linked);
  }
}

// A file with a hard link that the walk did not meet has a name outside the tree: as with a
// symbolic link that leads out, its content is not the tree's to copy. A name inside the
// top-level ".git" the copy leaves out is inside the tree all the same.
Result<void> check_hard_links(Walk& walk, int root) {
  std::vector<Walk::Linked*> unmet;
  for (Walk::Linked& linked : walk.linked) {
    if (linked.met < linked.names) unmet.push_back(&linked);
  }
  if (!unmet.empty() && walk.skip_top_git) {
    struct stat git{};
    if (::fstatat(root, ".git", &git, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(git.st_mode)) {
        Fd folder(::openat(root, ".git", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder) count_left_out(folder.get(), unmet);
      } else if (S_ISREG(git.st_mode)) {
        for (Walk::Linked* file : unmet) {
          if (file->identity == std::pair<dev_t, ino_t>{git.st_dev, git.st_ino}) ++file->met;
        }
      }
    }
  }
  for (const Walk::Linked* linked : unmet) {
    if (linked->met < linked->names) {
      return std::unexpected(copy_refusal(linked->first, "it is a hard link to a file outside the folder"));
    }
  }
  return {};
}

Result<void> copy_folder(Walk& walk, int from, const fs::path& relative, int into, const fs::path& into_path);

// Why the link `relative` of the tree `root` leads nowhere a package may hold: out of the tree, or
// to a name the tree does not hold (the link's own name is there; what it leads to is not). The
// resolver's own words otherwise (a loop of links).
std::string unresolved_link(const fs::path& root, const fs::path& relative, const std::string& resolver_said) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return resolver_said;
  // The folder that holds a name, every link in it followed, and the name.
  const auto placed = [&ec](const fs::path& path) {
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return fs::weakly_canonical(path, ec);
    return fs::weakly_canonical(path.parent_path(), ec) / name;
  };
  // What a name is, itself: a missing one is no error here.
  const auto status_of = [](const fs::path& path) {
    std::error_code missing;
    return fs::symlink_status(path, missing);
  };
  fs::path leads = placed(real_root / relative);
  // The links followed one at a time, as far as they lead; a loop is the resolver's to name.
  for (int hops = 0; !ec && fs::is_symlink(status_of(leads)); ++hops) {
    if (hops == 40) return resolver_said;
    const fs::path target = fs::read_symlink(leads, ec);
    if (ec) break;
    leads = placed(target.is_absolute() ? target : leads.parent_path() / target);
  }
  if (ec) return resolver_said;
  const fs::path inside = leads.lexically_relative(real_root);
  if (inside.empty() || *inside.begin() == "..") return "it leads outside the folder";
  if (!fs::exists(status_of(leads))) return "it is a link to " + inside.string() + ", which does not exist";
  return resolver_said;
}

// The refusal of a tree past one of the bounds of a copy, naming it.
ApiError past_bound(std::string_view what) {
  return ApiError(code::refused, "the package holds more than " + std::string(what) + ", the most one copy takes");
}

// Copies the entry `name` of the open source folder `from` into the folder `into`.
Result<void> copy_entry(Walk& walk, int from, const fs::path& relative, const std::string& name, int into,
                        const fs::path& into_path) {
  const fs::path entry_relative = relative / name;
  const fs::path entry = walk.root / entry_relative;
  if (++walk.entries > walk.bounds.entries) {
    return std::unexpected(past_bound(std::to_string(walk.bounds.entries) + " entries (files, folders and links)"));
  }
  struct stat seen{};
  if (::fstatat(from, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return {};  // gone since the listing
  Fd opened;
  if (S_ISLNK(seen.st_mode)) {
    // Only what the link leads to inside the tree is copied, reached without following a link.
    auto real = orvex_fs::resolve_inside(walk.root, entry_relative);
    if (!real) return std::unexpected(copy_refusal(entry, unresolved_link(walk.root, entry_relative, real.error())));
    struct stat target{};
    if (::stat(real->c_str(), &target) != 0) return std::unexpected(copy_error(entry, orvex_fs::os_error_text(errno)));
    if (!S_ISDIR(target.st_mode) && !S_ISREG(target.st_mode)) {
      return std::unexpected(copy_refusal(entry, "not a regular file"));
    }
    auto fd = orvex_fs::open_inside(walk.root, entry_relative,
                                    (S_ISDIR(target.st_mode) ? O_DIRECTORY : O_NONBLOCK) | O_RDONLY);
    if (!fd) return std::unexpected(copy_refusal(entry, fd.error()));
    opened = std::move(*fd);
  } else if (S_ISDIR(seen.st_mode)) {
    opened = Fd(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  } else if (S_ISREG(seen.st_mode)) {
    opened = Fd(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  } else {
    return std::unexpected(copy_refusal(entry, "not a regular file"));
  }
  if (!opened) return std::unexpected(copy_error(entry, orvex_fs::os_error_text(errno)));
  struct stat now{};
  if (::fstat(opened.get(), &now) != 0) return std::unexpected(copy_error(entry, orvex_fs::os_error_text(errno)));
  const fs::path destination = into_path / name;
  if (S_ISDIR(now.st_mode)) {
    const std::pair<dev_t, ino_t> identity{now.st_dev, now.st_ino};
    if (std::find(walk.open_folders.begin(), walk.open_folders.end(), identity) != walk.open_folders.end()) {
      return std::unexpected(copy_refusal(entry, "it leads back into a folder that holds it"));
    }
    if (::mkdirat(into, name.c_str(), 0777) != 0) return std::unexpected(mkdir_error(destination, errno));
    Fd made(::openat(into, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made) return std::unexpected(mkdir_error(destination, errno));
    walk.open_folders.push_back(identity);
    const bool through_link = S_ISLNK(seen.st_mode);
    if (through_link) ++walk.through_links;
    Result<void> copied = copy_folder(walk, opened.get(), entry_relative, made.get(), destination);
    if (through_link) --walk.through_links;
    walk.open_folders.pop_back();
    return copied;
  }
  if (!S_ISREG(now.st_mode)) return std::unexpected(copy_refusal(entry, "not a regular file"));
  if (++walk.files > walk.bounds.files) return std::unexpected(past_bound(std::to_string(walk.bounds.files) + " files"));
  // A file's size as it says, holes and all: what a copy of it may come to.
  const auto size = static_cast<std::uintmax_t>(now.st_size);
  if (size > walk.bounds.bytes - walk.bytes) return std::unexpected(past_bound(bytes_bound_text(walk.bounds.bytes)));
  walk.bytes += size;
  note_file(walk, entry, now, !S_ISLNK(seen.st_mode) && walk.through_links == 0);
  if (walk.link_files && !S_ISLNK(seen.st_mode) && now.st_nlink == 1) {
    // The permission bits are set on the file itself first: the copy's name must never show
    // setuid, setgid or sticky bits, even for a moment. The name is given to the file that was
    // opened and looked at, through its descriptor, never to whatever the entry names by then.
    const std::string opened_file = "/proc/self/fd/" + std::to_string(opened.get());
    if (::fchmod(opened.get(), now.st_mode & 0777) == 0 &&
        ::linkat(AT_FDCWD, opened_file.c_str(), into, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      walk.given.emplace(now.st_dev, now.st_ino);
      return {};
    }
    if (errno == EEXIST) return std::unexpected(copy_error(entry, orvex_fs::os_error_text(errno)));
    // Another file system, or one without links: the bytes are copied after all.
  }
  // The budget: what is left of the bound once this file's size was counted, and its size.
  if (const int error = copy_file(opened.get(), into, name, now.st_mode, walk.bounds.bytes - walk.bytes + size);
      error != 0) {
    if (error == EFBIG) return std::unexpected(past_bound(bytes_bound_text(walk.bounds.bytes)));
    return std::unexpected(copy_error(entry, orvex_fs::os_error_text(error)));
  }
  return {};
}

Result<void> copy_folder(Walk& walk, int from, const fs::path& relative, int into, const fs::path& into_path) {
  const fs::path source = walk.root / relative;
  std::vector<std::string> names;
  {
    DIR* listing = ::fdopendir(::fcntl(from, F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr) {
      return std::unexpected(
          ApiError(code::not_found, "read " + source.lexically_normal().string() + ": " + orvex_fs::os_error_text(errno)));
    }
    while (const dirent* item = ::readdir(listing)) {
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      if (walk.skip_top_git && relative.empty() && name == ".git") continue;
      names.emplace_back(name);
    }
    ::closedir(listing);
  }
  // In byte order, so that a tree with more than one entry to refuse is refused for the same one
  // on every file system.
  std::ranges::sort(names);
  for (const std::string& name : names) {
    if (auto copied = copy_entry(walk, from, relative, name, into, into_path); !copied) return copied;
  }
  return {};
}

// Copies the tree `from` into `to` (made with its parents), the top-level ".git" left out when asked.
Result<void> copy_tree(const fs::path& from, const fs::path& to, bool skip_top_git, bool link_files = false,
                       const CopyBounds& bounds = {}) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(mkdir_error(to, ec.value()));
  Fd into(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!into) return std::unexpected(mkdir_error(to, errno));
  auto unreadable = [&](int error) {
    return std::unexpected(ApiError(code::not_found, "read " + from.string() + ": " + orvex_fs::os_error_text(error)));
  };
  Fd source(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!source) return unreadable(errno);
  struct stat root{};
  if (::fstat(source.get(), &root) != 0) return unreadable(errno);
  Walk walk{.root = from,
            .skip_top_git = skip_top_git,
            .bounds = bounds,
            .entries = 0,
            .files = 0,
            .bytes = 0,
            .link_files = link_files,
            .given = {},
            .open_folders = {{root.st_dev, root.st_ino}},
            .through_links = 0,
            .linked = {}};
  if (auto copied = copy_folder(walk, source.get(), fs::path(), into.get(), to); !copied) return copied;
  return check_hard_links(walk, source.get());
}

}  // namespace

Result<void> copy_dir(const fs::path& from, const fs::path& to, const CopyBounds& bounds) {
  return copy_tree(from, to, false, false, bounds);
}

}  // namespace orvex_apps

namespace orvex_apps::store::install {

namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;
using orvex_fs::Fd;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

constexpr std::string_view kLogTarget = "orvex_apps::store::install";
constexpr std::string_view kStaging = ".staging-";
constexpr std::string_view kPrevious = ".previous-";
constexpr std::string_view kRemoving = ".removing-";

std::function<void(Step)>& step_observer() {
  static std::function<void(Step)> observer;
  return observer;
}

void reached(Step step) {
  if (const auto& observer = step_observer()) observer(step);
}

std::string new_token() {
  std::string digits = orvex_hash::Uuid::new_v4().to_string();
  std::erase(digits, '-');
  return digits.substr(0, 12);
}

std::string leftover_name(std::string_view id, std::string_view marker, std::string_view token) {
  std::string name = ".";
  name.append(id).append(marker).append(token);
  return name;
}

// Whether anything stands at the path, a dangling link included.
bool present(const fs::path& path) {
  struct stat seen{};
  return ::lstat(path.c_str(), &seen) == 0;
}

// Removes the entry `name` of the folder `apps`: a folder with everything in it, anything else as
// itself; nothing is followed. 0 when it is gone (or was never there), else the errno.
int remove_entry(const fs::path& apps, const std::string& name) {
  Fd folder(::open(apps.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return errno;
  struct stat seen{};
  if (::fstatat(folder.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  const int error = S_ISDIR(seen.st_mode) ? orvex_fs::remove_tree_at(folder.get(), name)
                                          : (::unlinkat(folder.get(), name.c_str(), 0) == 0 ? 0 : errno);
  return error == ENOENT ? 0 : error;
}

int rename_path(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; }

// The tokens of the replaces and removals this process is running. Their folders are work in
// progress, not leftovers: recovery passes them by, and it decides on each other name with the
// lock held, so a replace that ends meanwhile has either removed its folders or left them for it.
struct Running {
  std::mutex mu;
  std::vector<std::string> tokens;
};
Running RUNNING;

// Marks a token as running for its life.
class RunningToken {
 public:
  explicit RunningToken(std::string token) : token_(std::move(token)) {
    std::lock_guard held(RUNNING.mu);
    RUNNING.tokens.push_back(token_);
  }
  ~RunningToken() {
    std::lock_guard held(RUNNING.mu);
    if (auto at = std::find(RUNNING.tokens.begin(), RUNNING.tokens.end(), token_); at != RUNNING.tokens.end()) {
      RUNNING.tokens.erase(at);
    }
  }
  RunningToken(const RunningToken&) = delete;
  RunningToken& operator=(const RunningToken&) = delete;
  const std::string& token() const { return token_; }

 private:
  std::string token_;
};

// Whether the leftover name belongs to a replace or removal still running here; RUNNING.mu held.
// The token is what follows the marker's "-" (a token holds no "-").
bool running_locked(std::string_view name) {
  const std::string_view token = name.substr(name.rfind('-') + 1);
  return std::find(RUNNING.tokens.begin(), RUNNING.tokens.end(), token) != RUNNING.tokens.end();
}

// The lines of the latest recovery run.
struct Recovered {
  std::mutex mu;
  std::vector<std::string> lines;
};
Recovered RECOVERED;

}  // namespace

void observe_steps(std::function<void(Step)> observer) { step_observer() = std::move(observer); }

Result<void> check_ui(const AppManifest& manifest, const fs::path& folder) {
  if (!manifest.ui) return {};
  const auto unreadable = [&](std::string_view why) {
    return std::unexpected(ApiError(code::not_found, "cannot read ui " + orvex_json::quoted(*manifest.ui) + ": " + std::string(why)));
  };
  // A path that climbs out is refused as such, whatever lies there.
  const fs::path named = fs::path(*manifest.ui).lexically_normal();
  if (named.is_absolute() || named.empty() || *named.begin() == "..") return unreadable("it leads outside the folder");
  // As the entry is reached: inside the folder, links followed only within it.
  auto fd = orvex_fs::open_inside(folder, *manifest.ui, O_RDONLY | O_NONBLOCK);
  if (!fd) return unreadable(fd.error());
  struct stat seen{};
  if (::fstat(fd->get(), &seen) != 0) return unreadable(orvex_fs::os_error_text(errno));
  if (!S_ISREG(seen.st_mode)) return unreadable("not a regular file");
  return {};
}

Result<void> replace(env::AppsEnv& env, const fs::path& source, std::string_view id, const Origin& origin,
                     const BeforeSwap& before_swap, Source kind) {
  const fs::path apps = apps_dir();
  std::error_code ec;
  fs::create_directories(apps, ec);
  if (ec) return std::unexpected(mkdir_error(apps, ec.value()));
  const RunningToken running(new_token());
  const std::string& token = running.token();
  const std::string staged_name = leftover_name(id, kStaging, token);
  const fs::path staged = apps / staged_name;
  auto failed = [&](ApiError error) -> Result<void> {
    (void)remove_entry(apps, staged_name);
    return std::unexpected(std::move(error));
  };

  if (auto copied = copy_tree(source, staged, true, kind == Source::own_clone); !copied) {
    return failed(std::move(copied.error()));
  }
  auto manifest = AppManifest::load(staged);
  if (!manifest) return failed(std::move(manifest.error()));
  if (manifest->id != id) {
    return failed(ApiError(code::invalid_args, "the staged copy is " + manifest->id + ", not " + std::string(id)));
  }
  if (auto compatible = manifest->api_compatible(); !compatible) return failed(std::move(compatible.error()));
  if (auto checked = env.check_entry(*manifest, staged); !checked) return failed(std::move(checked).error());
  if (auto window = check_ui(*manifest, staged); !window) return failed(std::move(window.error()));
  // The name is the store's own: a package's file of that name is replaced, anything else refused.
  if (struct stat held{}; ::lstat((staged / ".origin.json").c_str(), &held) == 0 && !S_ISREG(held.st_mode)) {
    return failed(ApiError(code::invalid_args,
                           "the package holds .origin.json that is no file: the store keeps where a package came from "
                           "under that name"));
  }
  if (auto written = write_origin(staged, origin); !written) return failed(std::move(written.error()));
  reached(Step::staged);
  if (before_swap) {
    if (auto ready = before_swap(); !ready) return failed(std::move(ready.error()));
  }

  const fs::path target = apps / std::string(id);
  const std::string previous_name = leftover_name(id, kPrevious, token);
  const fs::path previous = apps / previous_name;
  const bool moved_aside = present(target);
  if (moved_aside) {
    if (const int error = rename_path(target, previous); error != 0) {
      return failed(ApiError(code::internal,
                             "cannot move " + target.string() + " aside: " + orvex_fs::os_error_text(error)));
    }
    reached(Step::aside);
  }
  if (const int error = rename_path(staged, target); error != 0) {
    std::string message = "cannot put the new " + std::string(id) + " in place: " + orvex_fs::os_error_text(error);
    if (moved_aside) {
      if (const int back = rename_path(previous, target); back != 0) {
        message += "; and the previous " + std::string(id) + " could not be put back yet (" +
                   orvex_fs::os_error_text(back) + "): it is restored at the next start";
      }
    }
    return failed(ApiError(code::internal, std::move(message)));
  }
  reached(Step::in_place);
  if (moved_aside) (void)remove_entry(apps, previous_name);
  reached(Step::done);
  return {};
}

Result<void> remove(std::string_view id) {
  const fs::path apps = apps_dir();
  const fs::path target = apps / std::string(id);
  struct stat seen{};
  if (::lstat(target.c_str(), &seen) != 0) return std::unexpected(ApiError(code::not_found, "no app " + std::string(id)));
  auto cannot = [&](const fs::path& path, int error) {
    return std::unexpected(
        ApiError(code::internal, "cannot remove " + path.string() + ": " + orvex_fs::os_error_text(error)));
  };
  if (!S_ISDIR(seen.st_mode)) {
    if (::unlink(target.c_str()) != 0) return cannot(target, errno);
    return {};
  }
  const RunningToken running(new_token());
  const std::string removing_name = leftover_name(id, kRemoving, running.token());
  if (const int error = rename_path(target, apps / removing_name); error != 0) return cannot(target, error);
  reached(Step::renamed);
  // The package is gone from here on; what cannot be deleted now goes at the next start.
  if (const int error = remove_entry(apps, removing_name); error != 0) {
    ORVEX_LOG_WARN(kLogTarget, "apps: could not remove {} yet ({}): it is removed at the next start", removing_name,
                   orvex_fs::os_error_text(error));
  }
  return {};
}

std::vector<std::string> recover_in(const fs::path& apps) {
  std::vector<std::string> names;
  {
    std::error_code ec;
    fs::directory_iterator entries(apps, ec);
    if (ec) return {};
    for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      if (!orvex_json::valid_utf8(name) || !name.starts_with('.')) continue;
      if (name.find(kStaging) == std::string::npos && name.find(kPrevious) == std::string::npos &&
          name.find(kRemoving) == std::string::npos) {
        continue;
      }
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> lines;
  for (const std::string& name : names) {
    const std::lock_guard held(RUNNING.mu);
    if (running_locked(name)) continue;
    const std::string_view after_dot = std::string_view(name).substr(1);
    if (const std::size_t at = after_dot.find(kPrevious); at != std::string_view::npos) {
      const std::string id(after_dot.substr(0, at));
      if (!present(apps / id)) {
        if (const int error = rename_path(apps / name, apps / id); error != 0) {
          lines.push_back("could not restore " + id + ": " + orvex_fs::os_error_text(error));
        } else {
          lines.push_back("restored " + id + ": an install was interrupted before the new copy was in place");
        }
        continue;
      }
    }
    const bool removal = after_dot.find(kRemoving) != std::string_view::npos &&
                         after_dot.find(kStaging) == std::string_view::npos &&
                         after_dot.find(kPrevious) == std::string_view::npos;
    if (const int error = remove_entry(apps, name); error != 0) {
      lines.push_back("could not remove " + name + ": " + orvex_fs::os_error_text(error));
    } else {
      lines.push_back("removed " + name + (removal ? ", left by an interrupted uninstall" : ", left by an interrupted install"));
    }
  }
  return lines;
}

void recover() {
  static std::mutex done_mu;
  static std::map<std::string, std::vector<std::string>, std::less<>> DONE;
  const std::string apps = apps_dir().string();
  std::lock_guard lock(done_mu);
  if (DONE.contains(apps)) return;
  std::vector<std::string> lines = recover_in(apps);
  for (const std::string& line : lines) ORVEX_LOG_WARN(kLogTarget, "apps: {}", line);
  for (const std::string& name : sweep_clones()) {
    ORVEX_LOG_WARN(kLogTarget, "apps: removed {} from the temporary folder, a clone left by a stopped install", name);
  }
  {
    std::lock_guard held(RECOVERED.mu);
    RECOVERED.lines = lines;
  }
  DONE.emplace(apps, std::move(lines));
}

std::vector<std::string> recovered() {
  std::lock_guard held(RECOVERED.mu);
  return RECOVERED.lines;
}

}  // namespace orvex_apps::store::install
