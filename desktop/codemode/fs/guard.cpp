#include "desktop/codemode/fs/guard.h"

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#include "desktop/codemode/fs/fs.h"
#include "desktop/codemode/fs/target.h"
#include "desktop/consent/paths.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/utf8.h"

namespace orvex_codemode_host::fs {

namespace {

namespace sets = orvex_policy::sets;
namespace stdfs = std::filesystem;
using Form = sets::CheckedPaths::Form;

constexpr std::string_view kNoReadOrWrite = "; scripts cannot read or write it";

ApiError forbidden(std::string message) { return ApiError(orvex_wm_types::error::code::forbidden, std::move(message)); }

std::string shown(const std::filesystem::path& path) { return orvex_json::lossy_utf8(path.native()); }

// The path arguments of each file command and how the command resolves them: removing and moving
// act on the entry itself, everything else on where the path leads.
struct Named {
  std::string_view command;
  std::string_view key;
  Form form;
};
constexpr auto kNamed = std::to_array<Named>({
    {"fs.append", "path", Form::path},   {"fs.copy", "path", Form::path},     {"fs.copy", "to", Form::path},
    {"fs.exists", "path", Form::path},   {"fs.find", "roots", Form::path},    {"fs.listDir", "path", Form::path},
    {"fs.mkdir", "path", Form::path},    {"fs.patch", "path", Form::path},    {"fs.read", "path", Form::path},
    {"fs.remove", "path", Form::entry},  {"fs.rename", "path", Form::entry},  {"fs.rename", "to", Form::entry},
    {"fs.search", "roots", Form::path},  {"fs.stat", "path", Form::path},     {"fs.touch", "path", Form::path},
    {"fs.write", "path", Form::path},
});

// One path as the command will take it. A path that cannot be resolved is kept as such, so that
// the command answers why instead of resolving it again later, when it may lead elsewhere.
std::optional<ApiError> judge(const std::string& text, Form form, sets::CheckedPaths& checked) {
  if (text.empty()) return std::nullopt;
  Result<Target> target = form == Form::entry ? resolve_entry(text) : resolve(text);
  if (!target) {
    checked.add_unresolved(text, form, std::move(target.error().message));
    return std::nullopt;
  }
  checked.add(text, form, target->path);
  std::optional<std::string> refused = sets::own_place_refused(text, target->path);
  if (!refused) return std::nullopt;
  return forbidden(std::move(*refused));
}

// The open folder that a place is, or, for a file, the folder that holds it.
orvex_fs::Fd folder_of_place(const std::filesystem::path& place, bool folder) {
  const std::filesystem::path at = folder ? place : place.parent_path();
  return orvex_fs::Fd(::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The open folder a mount is shown at, or, for a mount of a file, the folder that holds it.
orvex_fs::Fd folder_of_mount_point(const std::filesystem::path& point) {
  orvex_fs::Fd folder(::open(point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return folder ? std::move(folder) : folder_of_place(point, false);
}

}  // namespace

std::optional<ApiError> refuse_own_places(std::string_view name, const orvex_json::Value& args,
                                          sets::CheckedPaths& checked) {
  checked.guards_own_places = true;
  for (const Named& named : kNamed) {
    if (named.command != name) continue;
    const orvex_json::Value* value = args.find(named.key);
    if (value == nullptr) continue;
    if (const std::string* text = value->if_string()) {
      if (auto refused = judge(*text, named.form, checked)) return refused;
    } else if (const orvex_json::Array* list = value->if_array()) {
      for (const orvex_json::Value& element : *list) {
        const std::string* text = element.if_string();
        if (text == nullptr) continue;
        if (auto refused = judge(*text, named.form, checked)) return refused;
      }
    }
  }
  return std::nullopt;
}

std::optional<Guard> Guard::in_force() {
  if (!sets::own_places_guarded()) return std::nullopt;
  return of_own_places();
}

Guard Guard::of_own_places() {
  Guard guard;
  for (std::filesystem::path& place : sets::own_places()) {
    struct stat st {};
    if (::stat(place.c_str(), &st) != 0) continue;  // not there yet: what is made there is judged by its folder
    guard.places_.push_back(Place{std::move(place), orvex_fs::id_of(st), S_ISDIR(st.st_mode)});
  }
  return guard;
}

const Guard::Place* Guard::place_of(orvex_fs::FileId id) const {
  for (const Place& place : places_) {
    if (place.id == id) return &place;
  }
  return nullptr;
}

std::optional<ApiError> Guard::folder(const Target& target, int folder) const {
  std::vector<std::uint64_t> crossed;
  auto chain = orvex_fs::folder_chain(folder, &crossed);
  if (!chain) {
    return forbidden(target.text + " lies in a folder whose place cannot be told (" +
                     orvex_fs::os_error_text(chain.error()) + ")" + std::string(kNoReadOrWrite));
  }
  for (const orvex_fs::FileId& id : *chain) {
    const Place* place = place_of(id);
    if (place == nullptr || !place->folder) continue;
    return forbidden(target.text + " is inside Orvex's own folder (" + shown(place->path) + ")" +
                     std::string(kNoReadOrWrite));
  }
  // The walk up stops at each mount point: what lies above a bound own folder is told by the mount.
  for (const std::uint64_t mount : crossed) {
    if (auto refused = mounted(target, mount)) return refused;
  }
  return std::nullopt;
}

std::optional<ApiError> Guard::file(const Target& target, const struct stat& st, int at, const char* name) const {
  if (const Place* place = place_of(orvex_fs::id_of(st))) {
    const std::string what = place->folder ? " is Orvex's own folder (" : " is one of Orvex's own files (";
    return forbidden(target.text + what + shown(place->path) + ")" + std::string(kNoReadOrWrite));
  }
  // A bound own file, or an entry that is itself the root of a bind of an own folder, is told by
  // the mount it is shown by.
  if (at >= 0) {
    auto mount = orvex_fs::mount_id(at, name);
    if (!mount) {
      return forbidden(target.text + " lies on a mount that cannot be told (" + orvex_fs::os_error_text(mount.error()) +
                       ")" + std::string(kNoReadOrWrite));
    }
    if (auto refused = mounted(target, *mount)) return refused;
  }
  // A file with one name is named here; another name of an own file can only be a hard link,
  // which lies on the same device as the own folder that holds the file.
  if (!S_ISREG(st.st_mode) || st.st_nlink < 2) return std::nullopt;
  const Place* place = holding_another_name(st);
  if (place == nullptr) return std::nullopt;
  return forbidden(target.text + " is another name (a hard link) of a file in Orvex's own folder (" +
                   shown(place->path) + ")" + std::string(kNoReadOrWrite));
}

const Guard::Mounts& Guard::mounts() const {
  if (mounts_) return *mounts_;
  Mounts found;
  if (auto table = orvex_fs::mounts()) found.table = std::move(*table);
  // Each place's path within its file system: the root of the mount it lies on, then the way from
  // that mount's point to the place.
  for (const Place& place : places_) {
    std::optional<stdfs::path> within;
    const orvex_fs::Fd at(::open(place.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    auto mount = at ? orvex_fs::mount_id(at.get()) : std::expected<std::uint64_t, int>(std::unexpected(errno));
    if (found.table && mount && *mount != 0) {
      for (const orvex_fs::Mount& m : *found.table) {
        if (m.id != *mount) continue;
        const stdfs::path way = place.path.lexically_relative(m.point);
        if (way == ".") within = m.root;
        else if (!way.empty() && *way.begin() != "..") within = (m.root / way).lexically_normal();
        break;
      }
    }
    found.within.push_back(std::move(within));
  }
  mounts_ = std::move(found);
  return *mounts_;
}

Guard::MountVerdict Guard::mount_verdict(std::uint64_t id) const {
  if (id == 0) return {};  // a kernel that tells no mounts: judged by identities alone
  const Mounts& known = mounts();
  for (const auto& [mount, place] : known.judged) {
    if (mount == id) return {place == SIZE_MAX ? nullptr : &places_[place], false};
  }
  const orvex_fs::Mount* listed = nullptr;
  if (known.table) {
    const auto at = std::ranges::find(*known.table, id, &orvex_fs::Mount::id);
    if (at != known.table->end()) listed = &*at;
  }
  if (listed == nullptr) {
    // A mount made since the table was read: the table as it is now tells it.
    mounts_.reset();
    chains_.reset();
    const Mounts& again = mounts();
    if (!again.table || std::ranges::find(*again.table, id, &orvex_fs::Mount::id) == again.table->end()) {
      return {nullptr, true};
    }
    return mount_verdict(id);
  }
  std::size_t found = SIZE_MAX;
  for (std::size_t i = 0; i < places_.size() && found == SIZE_MAX; ++i) {
    const std::optional<stdfs::path>& within = known.within[i];
    if (!within || places_[i].id.dev != listed->dev) continue;
    const bool shows = places_[i].folder ? sets::is_within(listed->root, *within) : listed->root == *within;
    if (shows) found = i;
  }
  mounts_->judged.emplace_back(id, found);
  return {found == SIZE_MAX ? nullptr : &places_[found], false};
}

std::optional<ApiError> Guard::mounted(const Target& target, std::uint64_t id) const {
  const MountVerdict verdict = mount_verdict(id);
  if (verdict.unknown) {
    return forbidden(target.text + " lies on a mount that cannot be told" + std::string(kNoReadOrWrite));
  }
  if (verdict.place == nullptr) return std::nullopt;
  const std::string what = verdict.place->folder ? " is shown by a mount of Orvex's own folder ("
                                                 : " is shown by a mount of one of Orvex's own files (";
  return forbidden(target.text + what + shown(verdict.place->path) + ")" + std::string(kNoReadOrWrite));
}

std::vector<std::pair<stdfs::path, std::size_t>> Guard::shown_elsewhere() const {
  std::vector<std::pair<stdfs::path, std::size_t>> shown;
  const Mounts& known = mounts();
  if (!known.table) return shown;
  const auto add = [&](stdfs::path point, std::size_t place) {
    if (std::ranges::find(shown, point, &std::pair<stdfs::path, std::size_t>::first) == shown.end()) {
      shown.emplace_back(std::move(point), place);
    }
  };
  for (const orvex_fs::Mount& m : *known.table) {
    if (const Place* place = mount_verdict(m.id).place) {
      add(m.point, static_cast<std::size_t>(place - places_.data()));
      continue;
    }
    // A mount of a folder that holds an own place shows that place below its point.
    for (std::size_t i = 0; i < places_.size(); ++i) {
      const std::optional<stdfs::path>& within = known.within[i];
      if (!within || places_[i].id.dev != m.dev || !sets::is_within(*within, m.root)) continue;
      const stdfs::path way = within->lexically_relative(m.root);
      stdfs::path at = way == "." ? m.point : (m.point / way).lexically_normal();
      if (at != places_[i].path) add(std::move(at), i);
    }
  }
  return shown;
}

std::vector<stdfs::path> Guard::own_mount_points() const {
  std::vector<stdfs::path> points;
  for (auto& [point, place] : shown_elsewhere()) points.push_back(std::move(point));
  return points;
}

// The own files with more than one name are found by a walk of every own folder, which costs a
// look at every file there, so they are kept between commands for the own places as they are.
// What was found holds for a file whose names have not changed since the walk began: making or
// removing a name of a file, or moving it, sets its change time, so a file with more than one name
// whose change time is not well before the walk (the coarsest time stamps of local file systems
// are two seconds) has the own folders walked again before it is judged.
struct Guard::Linked {
  std::vector<std::pair<stdfs::path, orvex_fs::FileId>> places;  // what it was found for
  struct timespec began {};
  std::vector<std::pair<orvex_fs::FileId, std::size_t>> files;
  std::vector<std::size_t> unseen;
};

namespace {

constexpr long kSettledSeconds = 2;

std::mutex g_linked_mutex;
std::shared_ptr<const void> g_linked;  // the last `Guard::Linked` found, for whoever comes next

bool before(const struct timespec& changed, const struct timespec& began) {
  const long long settled = static_cast<long long>(began.tv_sec) - kSettledSeconds;
  return changed.tv_sec < settled || (changed.tv_sec == settled && changed.tv_nsec < began.tv_nsec);
}

}  // namespace

const Guard::Place* Guard::holding_another_name(const struct stat& st) const {
  std::vector<std::pair<stdfs::path, orvex_fs::FileId>> key;
  key.reserve(places_.size());
  for (const Place& place : places_) key.emplace_back(place.path, place.id);
  if (!linked_) {
    const std::lock_guard lock(g_linked_mutex);
    auto kept = std::static_pointer_cast<const Linked>(g_linked);
    if (kept && kept->places == key) linked_ = std::move(kept);
  }
  if (!linked_ || !before(st.st_ctim, linked_->began)) {
    auto found = std::make_shared<Linked>();
    found->places = std::move(key);
    ::clock_gettime(CLOCK_REALTIME_COARSE, &found->began);
    for (std::size_t i = 0; i < places_.size(); ++i) {
      const Place& place = places_[i];
      // A folder inside another own folder is seen with it.
      const bool seen_with_another = std::ranges::any_of(places_, [&](const Place& other) {
        return other.folder && &other != &place && sets::is_within(place.path, other.path) &&
               (other.path != place.path || &other < &place);
      });
      if (!place.folder || seen_with_another) continue;
      const orvex_fs::Fd folder(::open(place.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      auto files = folder ? orvex_fs::linked_files_below(folder.get())
                          : std::expected<std::vector<orvex_fs::FileId>, int>(std::unexpected(errno));
      if (!files) {
        if (files.error() != ENOENT) found->unseen.push_back(i);  // a place gone meanwhile holds nothing
        continue;
      }
      for (const orvex_fs::FileId& file : *files) found->files.emplace_back(file, i);
    }
    linked_ = found;
    // What could not all be seen is looked at again by the next command.
    if (found->unseen.empty()) {
      const std::lock_guard lock(g_linked_mutex);
      g_linked = std::move(found);
    }
  }
  const orvex_fs::FileId id = orvex_fs::id_of(st);
  for (const auto& [file, at] : linked_->files) {
    if (file == id) return &places_[at];
  }
  for (const std::size_t at : linked_->unseen) {
    if (places_[at].id.dev == id.dev) return &places_[at];
  }
  return nullptr;
}

bool Guard::own(const struct stat& st, int fd) const { return file(Target{}, st, fd).has_value(); }

std::optional<ApiError> Guard::resolved(const std::filesystem::path& path) const {
  const Target target{path, shown(path)};
  auto entry = entry_of(target);
  if (!entry) return std::nullopt;
  if (auto refused = folder(target, entry->folder.get())) return refused;
  struct stat st {};
  if (stat_entry(*entry, false, st) != 0) return std::nullopt;
  return file(target, st, entry->folder.get(), entry->name.c_str());
}

const std::vector<Guard::Chain>& Guard::chains() const {
  if (chains_) return *chains_;
  std::vector<Chain> found;
  const auto walk_up = [&](std::size_t place, const orvex_fs::Fd& folder) {
    if (!folder) return;  // the place went meanwhile
    auto chain = orvex_fs::folder_chain(folder.get());
    found.push_back({place, chain ? std::optional(std::move(*chain)) : std::nullopt});
  };
  for (std::size_t i = 0; i < places_.size(); ++i) walk_up(i, folder_of_place(places_[i].path, places_[i].folder));
  // An own place shown elsewhere by a mount is held by the folders on the way to where it is shown.
  for (const auto& [point, place] : shown_elsewhere()) walk_up(place, folder_of_mount_point(point));
  chains_ = std::move(found);
  return *chains_;
}

std::optional<ApiError> Guard::holder(const Target& target, const struct stat& st) const {
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  const orvex_fs::FileId moved = orvex_fs::id_of(st);
  for (const Chain& chain : chains()) {
    const Place& place = places_[chain.place];
    if (!chain.ids) {
      return forbidden(target.text + " may hold Orvex's own folder (" + shown(place.path) +
                       "), whose place cannot be told; scripts cannot move or remove it");
    }
    for (const orvex_fs::FileId& id : *chain.ids) {
      if (id != moved) continue;
      const std::string what = place.folder ? " holds Orvex's own folder (" : " holds one of Orvex's own files (";
      return forbidden(target.text + what + shown(place.path) + "); scripts cannot move or remove it");
    }
  }
  return std::nullopt;
}

}  // namespace orvex_codemode_host::fs
