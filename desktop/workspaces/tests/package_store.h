// A workspace test world whose apps port plays the package store over real folders: packages
// shipped in a folder of the test's own, installed copies in another (a copy installed, or linked,
// is a folder there named by its id), the shipped folder and its entries, installs, the installed
// manifests, the content digest of each folder, permission keys and lines, and the seed stamps. A
// diagnostics port keeps every trace; provider and speech ports answer the "status" the test sets;
// and a secret store in the test's folder, which readiness checks read.
//
// The stamps follow the package store's contract: "seedStamp.rememberCopy" keeps a fingerprint of
// the shipped folder it is given, and "seedStamp.contentChanged" answers whether that shipped
// folder no longer matches it (no fingerprint: unchanged). A change of the installed copy alone
// never counts.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desktop/host/secrets.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "desktop/wm-types/tools.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/tests/world.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace orvex_workspaces::testing {

struct PackageStore : World {
  using Dispatched = orvex_host::ports::Dispatched;
  using Value = orvex_json::Value;
  using ApiError = orvex_wm_types::error::ApiError;
  using AppManifest = orvex_wm_types::manifest::AppManifest;
  using BuiltIn = orvex_workspaces::bridge::apps::registry::BuiltIn;
  using RegistryEntry = orvex_workspaces::bridge::apps::registry::RegistryEntry;

  PackageStore() {
    std::filesystem::create_directories(shipped_dir());
    std::filesystem::create_directories(installed_dir());
    built_in = BuiltIn{shipped_dir().string(), {"/usr/share/orvex-desktop/resources"}};
    apps->on_dispatch([this](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                             Value args) { return serve(verb, args); });
    diagnostics->on_dispatch([this](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&,
                                    std::string_view verb, Value args) -> Dispatched {
      if (verb != "trace") return std::nullopt;
      std::lock_guard lock(mu);
      if (const Value* detail = args.find("detail")) traces.push_back(orvex_json::to_string(*detail));
      return Dispatched(Value());
    });
    provider->on_dispatch([this](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&,
                                 std::string_view verb, Value) -> Dispatched {
      std::lock_guard lock(mu);
      if (verb != "status" || !provider_status) return std::nullopt;
      return Dispatched(*provider_status);
    });
    speech->on_dispatch([this](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                               Value) -> Dispatched {
      std::lock_guard lock(mu);
      if (verb != "status" || !speech_status) return std::nullopt;
      return Dispatched(*speech_status);
    });
    host().set_apps(apps);
    host().set_diagnostics(diagnostics);
    host().set_provider(provider);
    host().set_speech(speech);
    host().set_secrets(&secrets);
  }

  std::filesystem::path shipped_dir() const { return root() / "resources" / "orvex-packages" / "examples"; }
  std::filesystem::path installed_dir() const { return root() / "packages"; }
  std::filesystem::path installed(const std::string& id) const { return installed_dir() / id; }
  std::filesystem::path shipped(const std::string& id) const { return shipped_dir() / id; }

  static std::string manifest_text(const std::string& id, const std::string& version,
                                   const std::vector<std::string>& http = {}) {
    orvex_json::Array hosts;
    for (const std::string& h : http) hosts.emplace_back(h);
    Value manifest(orvex_json::Object{{"id", Value(id)},
                                      {"icon", Value("icon.svg")},
                                      {"description", Value("An example package.")},
                                      {"version", Value(version)},
                                      {"permissions", Value(orvex_json::Object{{"http", Value(std::move(hosts))}})}});
    return orvex_json::to_string(manifest);
  }

  // Ships a package whose manifest declares the http hosts; the entry carries `version`, and so
  // does the manifest when it is semantic (else it says 0.1.0, as a valid manifest must).
  void ship(const std::string& id, const std::string& version, const std::vector<std::string>& http = {}) {
    const bool semantic = orvex_wm_types::manifest::parse_semver(version).has_value();
    ship_text(id, version, manifest_text(id, semantic ? version : "0.1.0", http));
  }
  // Ships a package folder holding `manifest` as its manifest text; the entry says `version`.
  void ship_text(const std::string& id, const std::string& version, const std::string& manifest) {
    orvex_testing::write_file(shipped(id) / "manifest.json", manifest);
    orvex_testing::write_file(shipped(id) / "index.js", "export default {};\n");
    std::lock_guard lock(mu);
    entries.push_back(RegistryEntry{id, "Shipped " + id, "", shipped(id).string(), std::nullopt, version,
                                    "What " + id + " does"});
  }
  // Ships a package whose folder has that digest (none: unreadable).
  void ship_with_digest(const std::string& id, const std::string& version, std::optional<std::string> digest) {
    ship(id, version);
    std::lock_guard lock(mu);
    if (digest) digests[shipped(id).string()] = std::move(*digest);
  }

  // A copy installed before, at `version`.
  void install_copy(const std::string& id, const std::string& version) {
    orvex_testing::write_file(installed(id) / "manifest.json", manifest_text(id, version));
    orvex_testing::write_file(installed(id) / "index.js", "export default {};\n");
    std::lock_guard lock(mu);
    list_folder(id);
  }
  // The package developed from a folder of the person's own, linked in place of an installed copy.
  void link(const std::string& id, const std::string& version) {
    const std::filesystem::path own = root() / "dev" / id;
    orvex_testing::write_file(own / "manifest.json", manifest_text(id, version));
    std::filesystem::create_directory_symlink(own, installed(id));
    std::lock_guard lock(mu);
    list_folder(id);
  }
  // An installed package the store lists with this manifest (no files written), whose folder has
  // that digest (none: unreadable). The manifest may be edited until other threads ask.
  AppManifest& install(const std::string& id, std::optional<std::string> version, std::optional<std::string> digest) {
    AppManifest manifest;
    manifest.id = id;
    manifest.version = std::move(version);
    std::lock_guard lock(mu);
    if (digest) digests[installed(id).string()] = std::move(*digest);
    manifests.push_back(std::move(manifest));
    return manifests.back();
  }

  // The stamps as a seeding of the package's shipped copy as it is now would leave them.
  void remember(const std::string& id) {
    std::lock_guard lock(mu);
    stamps[id] = fingerprint(shipped(id));
  }
  void set_seeded(std::vector<std::string> ids) {
    auto saved = store().update([&](orvex_settings::settings::Settings& s) { s.setup.seeded = std::move(ids); });
    if (!saved) throw std::runtime_error(saved.error().message);
  }

  std::vector<std::string> installs_made() {
    std::lock_guard lock(mu);
    return installs;
  }
  std::vector<std::string> traced() {
    std::lock_guard lock(mu);
    return traces;
  }

  // What the port answers; change under `mu` once other threads may ask.
  std::mutex mu;
  std::optional<BuiltIn> built_in;             // "registry.builtIn"; none: unknown verb
  std::vector<RegistryEntry> entries;          // "registry.builtInEntries", in the order shipped
  std::vector<AppManifest> manifests;          // "installed" and "installedManifests", in the order installed
  std::set<std::string> nameless;              // ids whose "appDir" nothing answers
  std::map<std::string, std::string> digests;  // "registry.contentDigest": folder → digest; others unknown
  std::map<std::string, std::vector<std::string>> permission_lines;  // "registry.permissionLines" by package id
  // When set, every verb of the apps port answers this error, as a core without packages does.
  std::optional<ApiError> apps_error;
  std::set<std::string> failing;          // ids whose install fails
  std::vector<std::string> installs;      // ids installed, in order
  std::map<std::string, std::string> stamps;
  std::vector<std::string> traces;        // trace details, compact JSON
  std::function<void()> on_built_in;      // called (outside the lock) when "registry.builtIn" is asked
  std::optional<Value> provider_status;   // the provider port's "status"; none: unknown verb
  std::optional<Value> speech_status;     // the speech port's "status"; none: unknown verb

  std::shared_ptr<orvex_testing::FakeAppsPort> apps = std::make_shared<orvex_testing::FakeAppsPort>();
  std::shared_ptr<orvex_testing::FakePort> diagnostics = std::make_shared<orvex_testing::FakePort>("diagnostics");
  std::shared_ptr<orvex_testing::FakeProviderPort> provider = std::make_shared<orvex_testing::FakeProviderPort>();
  std::shared_ptr<orvex_testing::FakeSpeechPort> speech = std::make_shared<orvex_testing::FakeSpeechPort>();
  orvex_host::secrets::Secrets secrets{root() / "secrets.json", std::nullopt, nullptr};

 private:
  // Every file under the folder with its bytes, in path order.
  static std::string fingerprint(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
      if (it->is_regular_file()) files.push_back(it->path());
    }
    std::ranges::sort(files);
    std::string print;
    for (const auto& file : files) {
      print += std::filesystem::relative(file, dir).string() + "\n" + orvex_testing::read_file(file) + "\n";
    }
    return print;
  }

  static std::string text_at(const Value& args, std::string_view key) {
    const std::string* text = args.string_at(key);
    return text != nullptr ? *text : std::string();
  }

  // Under mu: lists the manifest the package's installed folder holds in place of the one listed
  // before; a folder whose manifest does not read is not listed.
  void list_folder(const std::string& id) {
    std::erase_if(manifests, [&](const AppManifest& m) { return m.id == id; });
    if (auto manifest = AppManifest::load(installed(id))) manifests.push_back(std::move(*manifest));
  }

  Dispatched serve(std::string_view verb, const Value& args) {
    if (verb == "registry.builtIn") {
      std::function<void()> hook;
      {
        std::lock_guard lock(mu);
        hook = on_built_in;
      }
      if (hook) hook();
    }
    std::lock_guard lock(mu);
    if (apps_error) return Dispatched(std::unexpected(*apps_error));
    if (verb == "registry.builtIn") {
      if (!built_in) return std::nullopt;
      return Dispatched(orvex_json::to_value(*built_in));
    }
    if (verb == "registry.builtInEntries") return Dispatched(orvex_json::to_value(entries));
    if (verb == "installed" || verb == "installedManifests") return Dispatched(orvex_json::to_value(manifests));
    if (verb == "appDir") {
      const std::string id = text_at(args, "appId");
      if (nameless.contains(id)) return std::nullopt;
      return Dispatched(Value(installed(id).string()));
    }
    if (verb == "seedStamp.path") return Dispatched(Value((installed_dir() / ".seed-stamps.json").string()));
    if (verb == "install") {
      const std::filesystem::path from = text_at(args, "from");
      const std::string id = from.filename().string();
      if (failing.contains(id)) return Dispatched(std::unexpected(ApiError("install_failed", "the disk is full")));
      std::filesystem::remove_all(installed(id));
      std::filesystem::copy(from, installed(id), std::filesystem::copy_options::recursive);
      installs.push_back(id);
      list_folder(id);
      return Dispatched(Value(orvex_json::Object{{"id", Value(id)}}));
    }
    if (verb == "registry.contentDigest") {
      const auto found = digests.find(text_at(args, "dir"));
      if (found == digests.end()) return std::nullopt;
      return Dispatched(Value(found->second));
    }
    if (verb == "registry.permissionKeys") {
      const Value* manifest = args.find("manifest");
      if (manifest == nullptr) return std::nullopt;
      auto decoded = orvex_json::from_value<AppManifest>(*manifest);
      if (!decoded) return Dispatched(std::unexpected(ApiError("invalid_args", decoded.error().message)));
      orvex_json::Array keys;
      for (const std::string& h : decoded->permissions.http) keys.emplace_back("http:" + h);
      return Dispatched(Value(std::move(keys)));
    }
    if (verb == "registry.permissionLines") {
      const Value* manifest = args.find("manifest");
      const std::string* id = manifest ? manifest->string_at("id") : nullptr;
      orvex_json::Array lines;
      if (id != nullptr) {
        if (const auto found = permission_lines.find(*id); found != permission_lines.end()) {
          for (const std::string& line : found->second) lines.emplace_back(line);
        }
      }
      return Dispatched(Value(std::move(lines)));
    }
    if (verb == "seedStamp.rememberCopy") {
      stamps[text_at(args, "id")] = fingerprint(text_at(args, "bundled"));
      return Dispatched(Value());
    }
    if (verb == "seedStamp.contentChanged") {
      auto found = stamps.find(text_at(args, "id"));
      return Dispatched(Value(found != stamps.end() && found->second != fingerprint(text_at(args, "bundled"))));
    }
    return std::nullopt;
  }
};

}  // namespace orvex_workspaces::testing
