#include "desktop/apps/registry/catalogue.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>

#include "desktop/apps/lookup.h"
#include "desktop/apps/registry/remote.h"
#include "desktop/apps/store.h"
#include "desktop/apps/store/install.h"
#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/tools.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/path.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/process/executable.h"

namespace orvex_apps::registry {

namespace {

namespace fs = std::filesystem;
using desktop_packages_api::RegistryEntry;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::manifest::AppManifest;

const fs::path kExamples = fs::path("orvex-packages") / "examples";

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}


Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// One offered entry as the catalogue shows it, with its group's name and its status.
Value app_object(const RegistryEntry& entry, std::string_view group, const std::vector<AppManifest>& installed) {
  const auto found = std::find_if(installed.begin(), installed.end(),
                                  [&](const AppManifest& manifest) { return manifest.id == entry.id; });
  const AppManifest* match = found == installed.end() ? nullptr : &*found;
  return Value(Object{
      {"id", Value(entry.id)},
      {"name", Value(entry.name)},
      {"version", Value(entry.version)},
      {"description", Value(entry.description)},
      {"icon", Value(entry.icon)},
      {"source", Value(entry.source)},
      {"gitRef", optional_text(entry.git_ref)},
      {"path", optional_text(entry.path)},
      {"apiVersion", Value(static_cast<std::uint64_t>(entry.api_version.value_or(kApiVersion)))},
      {"publisher", optional_text(entry.publisher)},
      {"publishedAt", optional_text(entry.published_at)},
      {"registry", Value(std::string(group))},
      {"status", Value(status_of(entry, match))},
      {"installedVersion", match != nullptr ? optional_text(match->version) : Value()},
  });
}

Array app_objects(const std::vector<RegistryEntry>& entries, std::string_view group,
                  const std::vector<AppManifest>& installed) {
  Array apps;
  apps.reserve(entries.size());
  for (const RegistryEntry& entry : entries) apps.push_back(app_object(entry, group, installed));
  return apps;
}

// One registry's fetch, by its place in the settings.
struct Fetched {
  std::size_t place = 0;
  orvex_settings::registry::Registry record;
  orvex_wm_types::error::Result<remote::FetchedIndex> index;
};

orvex_engine::Task<Fetched> fetch_one(std::size_t place, orvex_settings::registry::Registry record) {
  auto index = co_await remote::fetch_index(record);
  co_return Fetched{place, std::move(record), std::move(index)};
}

Value source_object(const Fetched& fetched, const std::vector<AppManifest>& installed) {
  const auto& [place, record, index] = fetched;
  if (!index) {
    return Value(Object{{"name", Value(record.name)},
                        {"url", Value(record.url)},
                        {"builtIn", Value(false)},
                        {"ok", Value(false)},
                        {"error", Value(index.error().message)},
                        {"apps", Value(Array{})}});
  }
  return Value(Object{{"name", Value(record.name)},
                      {"url", Value(record.url)},
                      {"builtIn", Value(false)},
                      {"ok", Value(true)},
                      {"apps", Value(app_objects(index->entries, record.name, installed))},
                      {"skipped", orvex_json::to_value(index->skipped)}});
}

}  // namespace

Value to_json(const BuiltIn& built_in) {
  Array searched;
  for (const fs::path& path : built_in.searched) searched.emplace_back(orvex_json::path_text(path));
  return Value(Object{{"dir", built_in.dir ? Value(orvex_json::path_text(*built_in.dir)) : Value()},
                      {"searched", Value(std::move(searched))}});
}

BuiltIn built_in() {
  BuiltIn found;
  if (const std::optional<std::string> own = orvex_process::own_executable()) {
    const fs::path exe(*own);
    const fs::path folder = exe.parent_path();
    // An install under a prefix keeps the program in <prefix>/bin and its data in <prefix>/share.
    if (exe.has_parent_path() && folder.has_parent_path() && folder.parent_path() != folder) {
      found.searched.push_back(folder.parent_path() / "share" / "orvex-desktop" / kExamples);
    }
    const std::string name = exe.filename().string();
    if (orvex_json::valid_utf8(name)) found.searched.push_back(folder / (name + ".runfiles") / "_main" / kExamples);
  }
  if (const char* runfiles = std::getenv("RUNFILES_DIR"); runfiles != nullptr) {
    found.searched.push_back(fs::path(runfiles) / "_main" / kExamples);
  }
  // A development build finds the examples of the tree it was built from.
  for (fs::path at = ORVEX_APPS_SOURCE_DIR;; at = at.parent_path()) {
    if (is_folder(at / kExamples)) {
      found.searched.push_back(at / kExamples);
      break;
    }
    if (!at.has_parent_path() || at.parent_path() == at) break;
  }
  for (const fs::path& candidate : found.searched) {
    if (is_folder(candidate)) {
      found.dir = candidate;
      break;
    }
  }
  return found;
}

RegistryEntry built_in_entry(const AppManifest& manifest, const fs::path& folder) {
  RegistryEntry entry;
  entry.id = manifest.id;
  entry.name = manifest.name.value_or(manifest.id);
  entry.version = manifest.version.value_or("");
  entry.description = manifest.description.value_or("");
  if (manifest.icon) entry.icon = icon_data_uri(folder, *manifest.icon).value_or("");
  entry.source = orvex_json::path_text(folder);
  entry.api_version = manifest.api_version;
  return entry;
}

std::vector<RegistryEntry> built_in_entries() {
  const BuiltIn found = built_in();
  std::vector<RegistryEntry> entries;
  if (!found.dir) return entries;
  std::error_code ec;
  fs::directory_iterator items(*found.dir, ec);
  if (ec) return entries;
  for (const fs::directory_entry& item : items) {
    std::error_code kind;
    if (!item.is_directory(kind)) continue;
    auto manifest = AppManifest::load(item.path());
    if (!manifest) continue;
    entries.push_back(built_in_entry(*manifest, item.path()));
  }
  std::sort(entries.begin(), entries.end(), [](const RegistryEntry& a, const RegistryEntry& b) { return a.name < b.name; });
  return entries;
}

std::string status_of(const RegistryEntry& entry, const AppManifest* installed) {
  using orvex_wm_types::manifest::parse_semver;
  if (entry.api_version && *entry.api_version > kApiVersion) return "incompatible";
  if (installed == nullptr || !installed->version) return "available";
  const auto offered = parse_semver(entry.version);
  const auto have = parse_semver(*installed->version);
  if (offered && have && *offered > *have) return "outdated";
  return "installed";
}

orvex_engine::Task<Value> catalogue(std::shared_ptr<const orvex_settings::settings::Settings> settings) {
  const std::vector<AppManifest> installed = co_await orvex_engine::blocking([] { return orvex_apps::installed(); });
  const std::vector<RegistryEntry> shipped = co_await orvex_engine::blocking([] { return built_in_entries(); });

  orvex_engine::Engine& engine = *orvex_engine::Engine::current();
  std::vector<orvex_engine::JoinHandle<Fetched>> running;
  running.reserve(settings->registries.size());
  for (std::size_t place = 0; place < settings->registries.size(); ++place) {
    running.push_back(orvex_engine::spawn(engine, fetch_one(place, settings->registries[place])));
  }
  std::vector<Fetched> fetched;
  fetched.reserve(running.size());
  for (auto& handle : running) {
    // A fetch that crashed takes its registry out of the answer; the others stand.
    try {
      fetched.push_back(co_await std::move(handle));
    } catch (const std::exception&) {
    }
  }
  // Awaited in settings order, so the sources keep it whichever fetch ended first.
  Array sources;
  sources.reserve(fetched.size() + 1);
  sources.push_back(Value(Object{{"name", Value(std::string(kBuiltInName))},
                                 {"url", Value()},
                                 {"builtIn", Value(true)},
                                 {"ok", Value(true)},
                                 {"apps", Value(app_objects(shipped, kBuiltInName, installed))}}));
  for (const Fetched& one : fetched) sources.push_back(source_object(one, installed));
  co_return Value(Object{{"sources", Value(std::move(sources))}, {"configured", orvex_json::to_value(settings->registries)}});
}

}  // namespace orvex_apps::registry

namespace orvex_apps::store {

namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::manifest::AppManifest;

// Whether an instance key names this package: the key up to its first "@" is the id.
bool runs(const std::vector<std::string>& keys, std::string_view id) {
  return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
    return std::string_view(key).substr(0, key.find('@')) == id;
  });
}

Value installed_object(const AppManifest& manifest, const std::vector<std::string>& keys) {
  std::vector<std::string> commands;
  commands.reserve(manifest.commands.size());
  for (const auto& [name, spec] : manifest.commands) commands.push_back(name);
  std::sort(commands.begin(), commands.end());
  const std::optional<Origin> origin = origin_of(manifest.id);
  return Value(Object{
      {"id", Value(manifest.id)},
      {"name", Value(manifest.name.value_or(manifest.id))},
      {"running", Value(runs(keys, manifest.id))},
      {"hasUi", Value(manifest.ui.has_value())},
      {"icon", manifest.icon ? Value("wmapp://" + manifest.id + "/" + *manifest.icon) : Value()},
      {"description", orvex_json::to_value(manifest.description)},
      {"linked", Value(dev::is_linked(manifest.id))},
      {"origin", origin ? orvex_json::to_value(*origin) : Value()},
      {"commands", orvex_json::to_value(commands)},
      {"permissions", orvex_json::to_value(manifest.permissions)},
      {"configurable", Value(!manifest.config.empty())},
  });
}

}  // namespace

std::string store_note(const std::vector<orvex_settings::registry::Registry>& registries) {
  if (registries.empty()) {
    return "packages included with Orvex; add a registry to find more, or install from a folder or a git URL";
  }
  if (registries.size() == 1) return "packages included with Orvex and from the " + registries[0].name + " registry";
  std::string names;
  for (const auto& registry : registries) {
    if (!names.empty()) names += ", ";
    names += registry.name;
  }
  return "packages included with Orvex and from " + std::to_string(registries.size()) + " registries: " + names;
}

Value catalogue(env::AppsEnv& env) {
  const std::vector<std::string> keys = env.apps().running_ids();
  orvex_json::Array apps;
  for (const AppManifest& manifest : installed()) apps.push_back(installed_object(manifest, keys));
  const auto settings = env.host().settings().get();
  return Value(Object{
      {"apps", Value(std::move(apps))},
      {"store", Value(Object{{"available", Value(true)},
                             {"builtIn", Value(std::string(registry::kBuiltInName))},
                             {"registries", orvex_json::to_value(settings->registries)},
                             {"note", Value(store_note(settings->registries))},
                             {"browse", Value("store.browse reads each source and says which could not be read")}})},
      {"recoveredInstalls", orvex_json::to_value(install::recovered())},
  });
}

}  // namespace orvex_apps::store
