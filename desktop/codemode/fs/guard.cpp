#include "desktop/codemode/fs/guard.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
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
  auto chain = orvex_fs::folder_chain(folder);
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
  return std::nullopt;
}

std::optional<ApiError> Guard::file(const Target& target, const struct stat& st) const {
  if (const Place* place = place_of(orvex_fs::id_of(st))) {
    const std::string what = place->folder ? " is Orvex's own folder (" : " is one of Orvex's own files (";
    return forbidden(target.text + what + shown(place->path) + ")" + std::string(kNoReadOrWrite));
  }
  // A file with one name is named here; another name of an own file can only be a hard link,
  // which lies on the same device as the own folder that holds the file.
  if (!S_ISREG(st.st_mode) || st.st_nlink < 2) return std::nullopt;
  const Place* place = holding_another_name(orvex_fs::id_of(st));
  if (place == nullptr) return std::nullopt;
  return forbidden(target.text + " is another name (a hard link) of a file in Orvex's own folder (" +
                   shown(place->path) + ")" + std::string(kNoReadOrWrite));
}

const Guard::Place* Guard::holding_another_name(orvex_fs::FileId id) const {
  if (!linked_) {
    Linked found;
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
        if (files.error() != ENOENT) found.unseen.push_back(i);  // a place gone meanwhile holds nothing
        continue;
      }
      for (const orvex_fs::FileId& file : *files) found.files.emplace_back(file, i);
    }
    linked_ = std::move(found);
  }
  for (const auto& [file, at] : linked_->files) {
    if (file == id) return &places_[at];
  }
  for (const std::size_t at : linked_->unseen) {
    if (places_[at].id.dev == id.dev) return &places_[at];
  }
  return nullptr;
}

bool Guard::own(const struct stat& st) const { return file(Target{}, st).has_value(); }

std::optional<ApiError> Guard::resolved(const std::filesystem::path& path) const {
  const Target target{path, shown(path)};
  auto entry = entry_of(target);
  if (!entry) return std::nullopt;
  if (auto refused = folder(target, entry->folder.get())) return refused;
  struct stat st {};
  if (stat_entry(*entry, false, st) != 0) return std::nullopt;
  return file(target, st);
}

const std::vector<Guard::Chain>& Guard::chains() const {
  if (chains_) return *chains_;
  chains_.emplace();
  for (std::size_t i = 0; i < places_.size(); ++i) {
    const orvex_fs::Fd folder = folder_of_place(places_[i].path, places_[i].folder);
    if (!folder) continue;  // the place went meanwhile
    auto chain = orvex_fs::folder_chain(folder.get());
    chains_->push_back({i, chain ? std::optional(std::move(*chain)) : std::nullopt});
  }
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
