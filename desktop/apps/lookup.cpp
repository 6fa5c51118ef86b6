#include "desktop/apps/lookup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "desktop/apps/store/install.h"
#include "desktop/workspaces/records.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/log/log.h"

namespace orvex_apps {

namespace {

constexpr std::string_view kLogTarget = "orvex_apps::lookup";

// The package of a registry key: the text before its first "@".
std::string_view package_of_key(std::string_view key) { return key.substr(0, key.find('@')); }

Instance registered(env::AppsEnv& env, const std::string& key) { return env.apps().get(key); }

// Says `line` about the package folder `folder` once in this process: the folders are read on every
// listing, and a fault of one stays until the package is installed again.
void tell_once(const std::filesystem::path& folder, const std::string& line) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> told;
  {
    std::lock_guard lock(mu);
    if (!told.insert(folder.string() + "\n" + line).second) return;
  }
  ORVEX_LOG_WARN(kLogTarget, "{}", line);
}

// The manifest of an installed package's folder. A name longer than installs now take (an earlier
// version took it) is cut, so that the package still lists and opens, and that is said once.
orvex_wm_types::error::Result<AppManifest> read_installed(const std::filesystem::path& folder) {
  std::optional<std::size_t> cut_from;
  auto loaded = AppManifest::load_installed(folder, cut_from);
  if (loaded && cut_from) {
    tell_once(folder, fmt::format("the name of package {} is {} bytes long: shown cut to {}", loaded->id, *cut_from,
                                  orvex_wm_types::manifest::kMaxNameLength));
  }
  return loaded;
}

}  // namespace

Target Target::of(const orvex_json::Value& args) {
  if (const std::string* tab = args.string_at("tabId")) return Target{Window{*tab}};
  if (const std::string* window = args.string_at("windowId")) return Target{Window{*window}};
  if (const std::string* workspace = args.string_at("workspaceId")) return Target{Workspace{*workspace}};
  return Target{Default{}};
}

std::filesystem::path apps_dir() {
  if (const char* set = std::getenv("VAVOVEZ_ER_APPS_DIR"); set != nullptr && *set != '\0') return set;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : ".") / ".orvex-desktop" / "apps";
}

std::filesystem::path app_dir(std::string_view package_id) { return apps_dir() / std::string(package_id); }

std::string shellexpand_tilde(std::string_view path) { return orvex_workspaces::workspaces::expand(path); }

namespace state {

std::optional<std::filesystem::path> state_path(std::string_view package_id, std::optional<std::string_view> instance) {
  if (instance && instance->find('/') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path apps = apps_dir();
  const std::filesystem::path root =
      apps.has_parent_path() && apps.parent_path() != apps ? apps.parent_path() / "state" : apps / ".state";
  const std::filesystem::path folder = root / std::string(package_id);
  if (!instance) return folder / "state.json";
  return folder / "instances" / (std::string(*instance) + ".json");
}

void forget_instance_state(std::string_view package_id, std::optional<std::string_view> instance) {
  const std::optional<std::filesystem::path> path = state_path(package_id, instance);
  if (!path) return;
  std::error_code ec;
  if (!std::filesystem::remove(*path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    std::fprintf(stderr, "[orvex-desktop] could not forget %s: %s\n", path->c_str(), ec.message().c_str());
  }
}

}  // namespace state

orvex_wm_types::error::Result<AppManifest> load_installed(std::string_view package_id) {
  namespace code = orvex_wm_types::error::code;
  using orvex_wm_types::error::ApiError;
  if (!orvex_wm_types::manifest::valid_id(package_id)) {
    return std::unexpected(
        ApiError(code::invalid_args, "app " + orvex_json::quoted(package_id) + " must be lowercase letters, digits or '-'"));
  }
  auto loaded = read_installed(app_dir(package_id));
  if (loaded && loaded->id != package_id) {
    return std::unexpected(ApiError(code::not_found, "app " + std::string(package_id) +
                                                         " is not installed: its folder holds the manifest of " +
                                                         loaded->id));
  }
  return loaded;
}

std::vector<AppManifest> installed() {
  store::install::recover();
  std::vector<AppManifest> found;
  std::error_code ec;
  std::filesystem::directory_iterator entries(apps_dir(), ec);
  if (ec) return found;
  for (const std::filesystem::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.') || !entry.is_directory(ec)) continue;
    auto manifest = read_installed(entry.path());
    if (!manifest) {
      tell_once(entry.path(), "the package folder " + name + " is left out: " + manifest.error().message);
      continue;
    }
    if (manifest->id != name) {
      ORVEX_LOG_WARN(kLogTarget, "the package folder {} holds the manifest of {}: it is left out", name, manifest->id);
      continue;
    }
    found.push_back(std::move(*manifest));
  }
  std::sort(found.begin(), found.end(), [](const AppManifest& a, const AppManifest& b) { return a.id < b.id; });
  return found;
}

std::vector<AppManifest> running_or_installed_manifests(env::AppsEnv& env) {
  std::map<std::string, AppManifest, std::less<>> by_id;
  for (const std::string& key : env.apps().running_ids()) {  // ascending: the first instance met
    if (Instance app = env.apps().get(key)) by_id.try_emplace(app->manifest().id, app->manifest());
  }
  for (AppManifest& manifest : installed()) by_id.try_emplace(manifest.id, std::move(manifest));
  std::vector<AppManifest> all;
  all.reserve(by_id.size());
  for (auto& [id, manifest] : by_id) all.push_back(std::move(manifest));
  return all;
}

std::optional<AppManifest> manifest_for(env::AppsEnv& env, std::string_view package_id) {
  if (!orvex_wm_types::manifest::valid_id(package_id)) return std::nullopt;
  for (const std::string& key : env.apps().running_ids()) {
    if (package_of_key(key) != package_id) continue;
    if (Instance app = env.apps().get(key)) return app->manifest();
  }
  auto loaded = load_installed(package_id);
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

std::string key_for(env::AppsEnv& env, const AppManifest& manifest) {
  if (manifest.is_global()) return running::instance_key(manifest.id, std::nullopt);
  std::optional<orvex_desktop_model::Workspace> workspace = env.active_or_default();
  if (!workspace) return running::instance_key(manifest.id, std::nullopt);
  return running::instance_key(manifest.id, workspace->id);
}

bool running_anywhere(env::AppsEnv& env, std::string_view package_id) {
  const std::vector<std::string> keys = env.apps().running_ids();
  return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) { return package_of_key(key) == package_id; });
}

Instance instance_for(env::AppsEnv& env, std::string_view package_id) {
  std::optional<AppManifest> manifest = manifest_for(env, package_id);
  if (!manifest) return nullptr;
  return registered(env, key_for(env, *manifest));
}

Instance instance_for_window(env::AppsEnv& env, std::string_view package_id, std::string_view window_id) {
  if (Instance global = registered(env, running::instance_key(package_id, std::nullopt));
      global && global->manifest().is_global()) {
    return global;
  }
  if (std::optional<std::string> workspace = env.workspace_of_window(window_id)) {
    return registered(env, running::instance_key(package_id, *workspace));
  }
  return instance_for(env, package_id);
}

Instance instance_at(env::AppsEnv& env, std::string_view package_id, const Target& target) {
  if (std::holds_alternative<Target::Default>(target.value)) {
    if (Instance found = instance_for(env, package_id)) return found;
    if (std::optional<std::string> home = env.home_of_app(package_id)) {
      return registered(env, running::instance_key(package_id, *home));
    }
    return nullptr;
  }
  if (const auto* workspace = std::get_if<Target::Workspace>(&target.value)) {
    std::optional<AppManifest> manifest = manifest_for(env, package_id);
    if (manifest && manifest->is_global()) return registered(env, running::instance_key(package_id, std::nullopt));
    return registered(env, running::instance_key(package_id, workspace->id));
  }
  return instance_for_window(env, package_id, std::get<Target::Window>(target.value).id);
}

std::optional<std::string> workspace_of_target(env::AppsEnv& env, std::string_view package_id, const Target& target) {
  std::optional<AppManifest> manifest = manifest_for(env, package_id);
  if (manifest && manifest->is_global()) return std::nullopt;
  if (std::holds_alternative<Target::Default>(target.value)) return env.active_workspace_id();
  if (const auto* workspace = std::get_if<Target::Workspace>(&target.value)) return workspace->id;
  return env.workspace_of_window(std::get<Target::Window>(target.value).id);
}

}  // namespace orvex_apps

namespace orvex_apps::dev {

bool is_linked(std::string_view package_id) {
  std::error_code ec;
  return std::filesystem::is_symlink(app_dir(package_id), ec);
}

std::optional<std::filesystem::path> source_of(std::string_view package_id) {
  if (!is_linked(package_id)) return std::nullopt;
  std::error_code ec;
  std::filesystem::path target = std::filesystem::canonical(app_dir(package_id), ec);
  if (ec) return std::nullopt;
  return target;
}

}  // namespace orvex_apps::dev

namespace orvex_apps::dev_open {

orvex_wm_types::error::Result<std::filesystem::path> resolve(std::string_view folder) {
  namespace code = orvex_wm_types::error::code;
  using orvex_wm_types::error::ApiError;
  const std::string_view text = orvex_text::trim(folder);
  if (text.empty()) return std::unexpected(ApiError(code::invalid_args, "a folder is needed"));
  std::error_code ec;
  std::filesystem::path found = std::filesystem::canonical(shellexpand_tilde(text), ec);
  if (ec || !std::filesystem::is_directory(found, ec)) {
    return std::unexpected(ApiError(code::not_found, std::string(text) + " is not a folder"));
  }
  return found;
}

}  // namespace orvex_apps::dev_open
