#include "desktop/workspaces/setup_report.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/host/secrets.h"
#include "desktop/settings/search.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/manifest.h"
#include "desktop/wm-types/tools.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/help.h"
#include "libs/platform/json/codec.h"

namespace orvex_workspaces::setup {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::settings::Binding;
using orvex_wm_types::manifest::AppManifest;
namespace registry = orvex_workspaces::bridge::apps::registry;

// The commands whose keys the texts name.
constexpr std::string_view kLauncher = "system.launcher";
constexpr std::string_view kSettings = "system.settings";
constexpr std::string_view kNewProject = "workspace.newSheet";

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Array texts(const std::vector<std::string>& list) {
  Array out;
  out.reserve(list.size());
  for (const std::string& text : list) out.emplace_back(text);
  return out;
}

// " (<keys>)" when the command has keys, else nothing.
std::string in_brackets(const std::optional<std::string>& keys) {
  if (!keys) return {};
  std::string out = " (";
  out.append(*keys).push_back(')');
  return out;
}

const AppManifest* find_manifest(const std::vector<AppManifest>& manifests, std::string_view id) {
  const auto found = std::ranges::find(manifests, id, &AppManifest::id);
  return found == manifests.end() ? nullptr : &*found;
}

// The digest of the installed folder of a package; none when the port names no folder.
std::optional<std::string> installed_digest(orvex_host::host::Host& host, std::string_view id) {
  const std::filesystem::path dir = bridge::apps::app_dir(host, id);
  if (dir.empty()) return std::nullopt;
  return registry::content_digest(host, dir);
}

// A pair's status word and the note that goes with it. `launcher_keys` are the keys that open the
// launcher, named in the note of a package that is not installed (left out when none is bound).
struct PackageVerdict {
  std::string_view status;
  std::string note;
};

PackageVerdict judge(const PackagePair& pair, const std::optional<std::string>& launcher_keys) {
  if (!pair.bundled && !pair.installed) return {"unknown", "No copy of this package exists."};
  if (!pair.bundled) return {"unbundled", "Installed from outside the app; nothing in this build to compare it with."};
  if (!pair.installed) {
    return {"notInstalled",
            "Bundled with Orvex and not installed. Removing a package sticks across restarts on purpose; install it "
            "again from Apps" +
                in_brackets(launcher_keys) + "."};
  }
  const PackageCopy& shipped = *pair.bundled;
  const PackageCopy& installed = *pair.installed;
  if (!shipped.digest || !installed.digest) {
    return {"unknown", "Cannot compare: one of the two copies could not be read."};
  }
  if (*shipped.digest == *installed.digest) return {"current", "Running the copy this build ships."};
  using orvex_wm_types::manifest::parse_semver;
  const auto shipped_version = shipped.version ? parse_semver(*shipped.version) : std::nullopt;
  const auto installed_version = installed.version ? parse_semver(*installed.version) : std::nullopt;
  if (shipped_version && installed_version && *installed_version > *shipped_version) {
    return {"ahead",
            "A newer build than this one ships is installed here. A restart leaves it alone on purpose; uninstall it "
            "to go back to the bundled copy."};
  }
  return {"stale",
          "The installed copy differs from the one this build ships. Restart Orvex to update it, or run "
          "wm.app.update(id) now."};
}

std::vector<PackagePair> pairs_of(orvex_host::host::Host& host, const std::vector<registry::RegistryEntry>& entries,
                                  const std::vector<AppManifest>& manifests) {
  std::vector<PackagePair> pairs;
  pairs.reserve(entries.size() + manifests.size());
  for (const registry::RegistryEntry& entry : entries) {
    PackagePair pair;
    pair.id = entry.id;
    pair.bundled = PackageCopy{.version = entry.version.empty() ? std::nullopt : std::optional(entry.version),
                               .digest = registry::content_digest(host, entry.source)};
    if (const AppManifest* manifest = find_manifest(manifests, entry.id)) {
      pair.installed = PackageCopy{.version = manifest->version, .digest = installed_digest(host, entry.id)};
    }
    pairs.push_back(std::move(pair));
  }
  for (const AppManifest& manifest : manifests) {
    if (std::ranges::find(entries, manifest.id, &registry::RegistryEntry::id) != entries.end()) continue;
    PackagePair pair;
    pair.id = manifest.id;
    pair.installed = PackageCopy{.version = manifest.version, .digest = installed_digest(host, manifest.id)};
    pairs.push_back(std::move(pair));
  }
  std::ranges::stable_sort(pairs, {}, &PackagePair::id);
  return pairs;
}

// The package status object from the answers already read.
Value package_status(orvex_host::host::Host& host, const std::optional<registry::BuiltIn>& built_in,
                     const std::vector<registry::RegistryEntry>& entries, const std::vector<AppManifest>& manifests,
                     std::span<const Binding> keymap) {
  const bool found = built_in && built_in->dir;
  Object bundled{
      {"found", found},
      {"dir", found ? Value(*built_in->dir) : Value()},
      {"searched", built_in ? texts(built_in->searched) : Array()},
      {"note", found ? "The packages this build ships, as installed and refreshed on start."
                     : "This build ships without orvex-packages/examples, so it cannot install or update any bundled "
                       "package. Reinstall Orvex from a build that includes them."}};

  const std::optional<std::string> launcher = help::keys_for(keymap, kLauncher);
  Array listed;
  for (const PackagePair& pair : pairs_of(host, entries, manifests)) {
    PackageVerdict verdict = judge(pair, launcher);
    const PackageCopy none;
    const PackageCopy& shipped = pair.bundled ? *pair.bundled : none;
    const PackageCopy& installed = pair.installed ? *pair.installed : none;
    listed.emplace_back(Object{{"id", pair.id},
                               {"bundledVersion", text_or_null(shipped.version)},
                               {"installedVersion", text_or_null(installed.version)},
                               {"status", verdict.status},
                               {"note", std::move(verdict.note)}});
  }
  return Value(Object{{"bundled", std::move(bundled)}, {"packages", std::move(listed)}});
}

std::vector<AppManifest> installed_manifests(orvex_host::host::Host& host) {
  auto read = bridge::read<std::vector<AppManifest>>(host, host.apps(), "installedManifests", Value());
  return read ? std::move(*read) : std::vector<AppManifest>{};
}

// One installed package as the report lists it.
Value app_entry(orvex_host::host::Host& host, const AppManifest& manifest) {
  Array commands;
  // The manifest keeps its commands in a map: ascending byte order of the names.
  for (const auto& [name, spec] : manifest.commands) {
    Object command{{"name", name},
                   {"call", "wm.apps." + manifest.id + "." + name + "()"},
                   {"help", text_or_null(spec.help)},
                   {"returns", spec.returns ? *spec.returns : Value()}};
    if (const auto effect = spec.declared_effect()) command.push_back("effect", orvex_json::to_value(*effect));
    commands.emplace_back(std::move(command));
  }
  Array shortcuts;
  for (const auto& shortcut : manifest.shortcuts) {
    shortcuts.emplace_back(
        Object{{"keys", shortcut.keys}, {"command", shortcut.command}, {"help", text_or_null(shortcut.help)}});
  }
  return Value(Object{{"id", manifest.id},
                      {"name", manifest.name ? *manifest.name : manifest.id},
                      {"description", manifest.description ? *manifest.description : std::string()},
                      {"hasUi", manifest.ui.has_value()},
                      {"commands", std::move(commands)},
                      {"shortcuts", std::move(shortcuts)},
                      {"permissions", texts(registry::permission_lines(host, manifest))}});
}

}  // namespace

Value packages(orvex_host::host::Host& host) {
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  return package_status(host, registry::built_in(host), registry::built_in_entries(host), installed_manifests(host),
                        settings->keymap());
}

Value report(orvex_host::host::Host& host) {
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  const std::vector<Binding> keymap = settings->keymap();
  Object out;
  out.push_back("firstRun", settings->setup.seeded.empty());

  const std::vector<AppManifest> installed = bridge::apps::installed(host);
  Array apps;
  apps.reserve(installed.size());
  for (const AppManifest& manifest : installed) apps.push_back(app_entry(host, manifest));
  out.push_back("apps", std::move(apps));

  const std::vector<registry::RegistryEntry> entries = registry::built_in_entries(host);
  out.push_back("packageStatus",
                package_status(host, registry::built_in(host), entries, installed_manifests(host), keymap));

  Array available;
  for (const registry::RegistryEntry& entry : entries) {
    if (find_manifest(installed, entry.id) != nullptr) continue;
    available.emplace_back(Object{{"id", entry.id}, {"name", entry.name}, {"description", entry.description}});
  }
  for (const auto& listed : settings->registries) {
    available.emplace_back(Object{{"registry", listed.name}, {"url", listed.url}});
  }
  out.push_back("available", std::move(available));

  Array keys;
  keys.reserve(keymap.size());
  for (const Binding& binding : keymap) {
    keys.emplace_back(Object{{"keys", binding.keys}, {"title", text_or_null(binding.title)}});
  }
  out.push_back("keys", std::move(keys));

  const bridge::provider::Status model = bridge::provider::status(host).value_or(bridge::provider::Status{});
  const bridge::speech::Status voice = bridge::speech::status(host).value_or(bridge::speech::Status{});
  const orvex_settings::search::Provider search_provider = settings->search.provider;
  const std::string_view search_name = search_provider.info().name;
  const bool search_ready = settings->search.ready(host.secrets());
  std::string search_detail = "Ready.";
  if (!search_ready) search_detail = std::string(search_name) + " needs setting up. Settings → Search.";
  out.push_back("ready",
                Object{{"model", Object{{"ready", model.ready}, {"demo", model.demo}, {"detail", model.message}}},
                       {"search", Object{{"ready", search_ready},
                                         {"provider", search_provider.id()},
                                         {"detail", std::move(search_detail)}}},
                       {"voice", Object{{"ready", voice.ready}, {"detail", voice.message}}}});

  const auto ui = bridge::windows::ui_state(host);
  out.push_back("windows", ui ? ui->windows.size() : std::size_t{0});
  out.push_back("workspaces", settings->workspaces.size());

  Array next;
  if (!model.ready) {
    const std::optional<std::string> settings_keys = help::keys_for(keymap, kSettings);
    next.emplace_back("Connect a model in Settings → Model" + in_brackets(settings_keys) +
                      ". Demo mode answers with canned replies until you do.");
  }
  if (!search_ready) {
    next.emplace_back("Web search is set to " + std::string(search_name) +
                      " and needs setting up. Settings → Search, or switch to DuckDuckGo, which needs nothing.");
  }
  if (settings->workspaces.empty()) {
    // Linux has no new-project chord of its own; a binding of the new-sheet command leads the line.
    std::string line = "Add a project so terminals open in it: ";
    if (const auto sheet = help::keys_for(keymap, kNewProject)) line.append(*sheet).append(", or ");
    next.emplace_back(line + "wm.workspace.create({ name, folder }).");
  }
  next.emplace_back(help::chord_line(keymap));
  out.push_back("next", std::move(next));
  return Value(std::move(out));
}

}  // namespace orvex_workspaces::setup
