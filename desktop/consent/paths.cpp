#include "desktop/consent/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/settings/credentials.h"
#include "desktop/settings/store.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/utf8.h"

namespace orvex_policy::sets {

namespace fs = std::filesystem;

namespace {

// The named parts of a path, without the empty and "." parts that trailing or doubled slashes and
// "." leave; the root, when there is one, stays first.
std::vector<fs::path> named_parts(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  return parts;
}

fs::path joined(const std::vector<fs::path>& parts, std::size_t count) {
  fs::path out;
  for (std::size_t i = 0; i < count; ++i) out /= parts[i];
  return out;
}

// The home's folders and files of private keys and credentials, relative to the home folder.
constexpr std::array<std::string_view, 10> kPrivateInHome = {
    ".ssh", ".gnupg", ".netrc", ".aws", ".kube", ".docker", ".git-credentials", ".password-store", ".config/gcloud",
    ".codex",  // the Codex sign-in, which the desktop's own Codex sign-in shares unless it is moved
};

// The environment variables that move one of Orvex's own files or folders elsewhere: every place
// the program keeps data of its own in, wherever a variable puts it. The settings file and the
// credentials file are named by their own stores' functions instead.
constexpr auto kOwnOverrides = std::to_array<const char*>({
    "VAVOVEZ_ER_SECRETS",      // the secret vault
    "VAVOVEZ_ER_LOG",          // the log
    "VAVOVEZ_ER_CODEX_HOME",   // the desktop's Codex sign-in
    "DOZAVUZ_IZ_ERIZE_RE",     // the task database
    "ORVEX_MEMORY_ENGINE",     // the memory's folder
    "ORVEX_SOURCEBOOKS",       // the SourceBooks library
    "VAVOVEZ_ER_APPS_DIR",     // the installed packages
    "VAVOVEZ_ER_CONFIG_DIR",   // the packages' settings
    "VAVOVEZ_ER_DIAGNOSTICS",  // the diagnostics records and support bundles
    "VAVOVEZ_ER_SESSION",      // the window arrangement
    "VAVOVEZ_ER_LAYOUTS",      // the window layout presets
    "ORVEX_TOOLS_DIR",         // the downloaded command-line tools
    "ORVEX_STT_MODEL",         // the speech recognition model
    "ORVEX_TTS_MODEL",         // the speech synthesis model
    "ORVEX_VOICE_CAPTURE",     // the captured audio of voice turns
});

// The guarded places as the environment names them, not yet resolved.
std::vector<Guarded> named_places() {
  using enum Guarded::Kind;
  std::vector<Guarded> named;
  const fs::path own = orvex_fs::per_user_folder();
  named.push_back({Own, own});
  if (fs::path settings = orvex_settings::settings::settings_path().parent_path(); !settings.empty()) {
    named.push_back({Own, std::move(settings)});
  }
  named.push_back({Own, orvex_settings::provider::credentials_path()});
  for (const char* name : kOwnOverrides) {
    if (const auto given = orvex_fs::env_text(name); given && !given->empty()) named.push_back({Own, fs::path(*given)});
  }
  // The per-user folder's own folder is the home ("." when HOME is unset), as it is for every other
  // per-user file.
  const fs::path home = own.parent_path();
  for (std::string_view relative : kPrivateInHome) named.push_back({Private, home / relative});
  return named;
}

// A guarded place where the checks would find it: resolved, or, when it cannot be (a link to
// nowhere on the way), absolute as written.
fs::path resolved_place(const fs::path& place) {
  if (auto resolved = canonicalize_for_check(place)) return std::move(*resolved);
  std::error_code ec;
  fs::path absolute = fs::absolute(place, ec);
  return ec ? place.lexically_normal() : absolute.lexically_normal();
}

// The places resolved for the paths they were named by, kept while those stay the same.
struct Resolved {
  std::vector<Guarded> named;
  std::vector<Guarded> places;
};

std::shared_ptr<const Resolved> resolved_places() {
  static std::mutex mutex;
  static std::shared_ptr<const Resolved> kept;
  std::vector<Guarded> named = named_places();
  {
    const std::lock_guard lock(mutex);
    if (kept && kept->named == named) return kept;
  }
  auto fresh = std::make_shared<Resolved>();
  fresh->places.reserve(named.size());
  for (const Guarded& place : named) fresh->places.push_back({place.kind, resolved_place(place.place)});
  fresh->named = std::move(named);
  const std::lock_guard lock(mutex);
  kept = fresh;
  return kept;
}

}  // namespace

std::expected<fs::path, std::string> canonicalize_for_check(const fs::path& path) {
  const std::string shown = path.string();
  const std::string cannot = "cannot resolve " + shown;
  if (path.empty()) return std::unexpected(cannot);
  // The system would read a name only up to a NUL byte in it: such a text names no path.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(cannot + ": " + std::strerror(EINVAL));
  std::error_code ec;
  fs::path current = fs::absolute(path, ec);
  if (ec) return std::unexpected(cannot + ": " + ec.message());
  std::vector<fs::path> missing;  // nearest to the given path first
  for (;;) {
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) {
      fs::path real = fs::canonical(current, ec);
      if (ec) return std::unexpected(cannot + ": " + ec.message());
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) real /= *it;
      return real;
    }
    const int error = errno;
    // Only an entry that is not there may be named as missing. One that is there but cannot be
    // followed (a link to nowhere or to itself) or seen into would be followed by a later write.
    struct stat lst {};
    const bool absent = (error == ENOENT || error == ENOTDIR) && ::lstat(current.c_str(), &lst) != 0;
    if (!absent) return std::unexpected(cannot + ": " + std::strerror(error));
    const std::vector<fs::path> parts = named_parts(current);
    if (parts.size() < 2 || parts.back() == "..") return std::unexpected(cannot);
    missing.push_back(parts.back());
    current = joined(parts, parts.size() - 1);
  }
}

std::expected<fs::path, std::string> canonicalize_entry_for_check(const fs::path& path) {
  const std::string_view text = without_trailing_slashes(path.native());
  const fs::path entry{std::string(text)};
  const fs::path name = entry.filename();
  if (name.empty() || name == "." || name == ".." || text == "/") return canonicalize_for_check(path);
  fs::path folder = entry.parent_path();
  if (folder.empty()) folder = ".";
  auto resolved = canonicalize_for_check(folder);
  if (!resolved) {
    // The refusal names the path as given, as the whole path's resolution names it.
    auto whole = canonicalize_for_check(path);
    if (!whole) return whole;
    return std::unexpected("cannot resolve " + path.string());
  }
  return *resolved / name;
}

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool plain_absolute(std::string_view path) {
  if (!path.starts_with('/')) return false;
  path = without_trailing_slashes(path);
  if (path == "/") return true;
  std::size_t at = 1;
  while (true) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == path.size()) return true;
    at = end + 1;
  }
}

bool plain_within(std::string_view asked, std::string_view folder) {
  folder = without_trailing_slashes(folder);
  if (folder.empty() || folder.size() > asked.size()) return false;
  // The component boundary first: it rejects most folders without comparing their text.
  const bool boundary = asked.size() == folder.size() || folder.back() == '/' || asked[folder.size()] == '/';
  return boundary && asked.starts_with(folder);
}

bool is_within(const fs::path& path, const fs::path& folder) {
  if (plain_absolute(path.native()) && plain_absolute(folder.native())) {
    return plain_within(without_trailing_slashes(path.native()), folder.native());
  }
  const std::vector<fs::path> inner = named_parts(path);
  const std::vector<fs::path> outer = named_parts(folder);
  // An empty folder text names no folder; it must not hold every path.
  if (outer.empty() || outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i].native() != outer[i].native()) return false;
  }
  return true;
}

std::optional<Guarded> guarded_holding(const fs::path& resolved) {
  const std::shared_ptr<const Resolved> all = resolved_places();
  for (const Guarded& guarded : all->places) {
    if (is_within(resolved, guarded.place)) return guarded;
  }
  return std::nullopt;
}

std::string own_place_refusal(std::string_view text, const fs::path& resolved, const Guarded& guarded) {
  std::string reason(text);
  if (resolved.native() != text) reason.append(" (resolved to ").append(orvex_json::lossy_utf8(resolved.native())).append(")");
  if (resolved != guarded.place) {
    reason.append(" is inside Orvex's own folder (").append(orvex_json::lossy_utf8(guarded.place.native())).append(")");
  } else {
    std::error_code ec;
    const bool folder = fs::is_directory(resolved, ec);
    reason.append(folder ? " is Orvex's own folder" : " is one of Orvex's own files");
  }
  reason.append("; scripts cannot read or write it");
  return reason;
}

std::optional<std::string> own_place_refused(std::string_view text, const fs::path& resolved) {
  const std::optional<Guarded> guarded = guarded_holding(resolved);
  if (!guarded || guarded->kind != Guarded::Kind::Own) return std::nullopt;
  return own_place_refusal(text, resolved, *guarded);
}

std::vector<fs::path> own_places() {
  const std::shared_ptr<const Resolved> all = resolved_places();
  std::vector<fs::path> own;
  for (const Guarded& guarded : all->places) {
    if (guarded.kind == Guarded::Kind::Own) own.push_back(guarded.place);
  }
  return own;
}

std::vector<std::string> guarded_below(const fs::path& resolved_folder) {
  const std::shared_ptr<const Resolved> all = resolved_places();
  const std::string_view folder = without_trailing_slashes(resolved_folder.native());
  const auto strictly_below = [&](const fs::path& place) {
    return place.native().size() > folder.size() && is_within(place, resolved_folder);
  };
  std::vector<std::string> below;
  for (const Guarded& guarded : all->places) {
    if (!strictly_below(guarded.place)) continue;
    // A place inside another one below the folder is passed by with it; one inside a place that
    // holds the folder itself is part of what the walk was judged for.
    const bool inside_another = std::ranges::any_of(all->places, [&](const Guarded& other) {
      return other.place != guarded.place && is_within(guarded.place, other.place) &&
             (strictly_below(other.place) || is_within(resolved_folder, other.place));
    });
    if (inside_another) continue;
    std::string relative = guarded.place.native().substr(folder == "/" ? 1 : folder.size() + 1);
    if (std::ranges::find(below, relative) == below.end()) below.push_back(std::move(relative));
  }
  return below;
}

bool folders_hold(const Scope<std::string>& folders, const fs::path& resolved) {
  const auto* listed = folders.values();
  if (!listed) return true;
  for (const std::string& folder : *listed) {
    if (is_within(resolved, folder)) return true;
  }
  return false;
}

void CheckedPaths::add(std::string_view text, Form form, fs::path resolved) {
  checked.push_back(Checked{std::string(text), form, std::move(resolved), {}});
}

void CheckedPaths::add_unresolved(std::string_view text, Form form, std::string why) {
  checked.push_back(Checked{std::string(text), form, {}, std::move(why)});
}

const fs::path* CheckedPaths::find(std::string_view text, Form form) const {
  for (const Checked& c : checked) {
    if (c.form == form && c.text == text && c.unresolved.empty()) return &c.resolved;
  }
  return nullptr;
}

const std::string* CheckedPaths::find_unresolved(std::string_view text, Form form) const {
  for (const Checked& c : checked) {
    if (c.form == form && c.text == text && !c.unresolved.empty()) return &c.unresolved;
  }
  return nullptr;
}

const orvex_engine::TaskLocal<CheckedPaths>& checked_paths_slot() {
  static const orvex_engine::TaskLocal<CheckedPaths> slot;
  return slot;
}

const fs::path* checked_path(std::string_view text, CheckedPaths::Form form) {
  const CheckedPaths* in_force = checked_paths_slot().get();
  return in_force == nullptr ? nullptr : in_force->find(text, form);
}

const std::string* checked_unresolved(std::string_view text, CheckedPaths::Form form) {
  const CheckedPaths* in_force = checked_paths_slot().get();
  return in_force == nullptr ? nullptr : in_force->find_unresolved(text, form);
}

bool own_places_guarded() {
  const CheckedPaths* in_force = checked_paths_slot().get();
  return in_force != nullptr && in_force->guards_own_places;
}

}  // namespace orvex_policy::sets
