// A workspace test world whose apps port keeps a small package store: the folder of shipped
// packages and its entries, the installed manifests with their folders, the content digest of each
// folder and the permission lines of each package; provider and speech ports whose "status" the
// test sets; and a secret store in the test's folder, which readiness checks read.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/host/secrets.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/tests/world.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/value.h"
#include "libs/testing/fake_host.h"

namespace orvex_workspaces::testing {

struct PackageStore : World {
  using Dispatched = orvex_host::ports::Dispatched;
  using Value = orvex_json::Value;
  using AppManifest = orvex_wm_types::manifest::AppManifest;
  using BuiltIn = orvex_workspaces::bridge::apps::registry::BuiltIn;
  using RegistryEntry = orvex_workspaces::bridge::apps::registry::RegistryEntry;

  // What the port answers; change under `mu` once other threads may ask.
  std::mutex mu;
  std::optional<BuiltIn> built_in = BuiltIn{"/shipped", {"/shipped"}};  // none: "registry.builtIn" unknown
  std::vector<RegistryEntry> shipped;                                   // "registry.builtInEntries"
  std::vector<AppManifest> installed;                                   // "installed" and "installedManifests"
  std::map<std::string, std::string> dirs;     // "appDir": package id → installed folder
  std::map<std::string, std::string> digests;  // "registry.contentDigest": folder → digest; others unknown
  std::map<std::string, std::vector<std::string>> permission_lines;  // "registry.permissionLines" by package id
  // When set, every verb of the apps port answers this error, as a core without packages does.
  std::optional<orvex_wm_types::error::ApiError> apps_error;
  std::optional<Value> provider_status;  // the provider port's "status"; none: unknown verb
  std::optional<Value> speech_status;    // the speech port's "status"; none: unknown verb

  std::shared_ptr<orvex_testing::FakeAppsPort> apps = std::make_shared<orvex_testing::FakeAppsPort>();
  std::shared_ptr<orvex_testing::FakeProviderPort> provider = std::make_shared<orvex_testing::FakeProviderPort>();
  std::shared_ptr<orvex_testing::FakeSpeechPort> speech = std::make_shared<orvex_testing::FakeSpeechPort>();
  orvex_host::secrets::Secrets secrets{root() / "secrets.json", std::nullopt, nullptr};

  PackageStore() {
    apps->on_dispatch([this](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                             Value args) -> Dispatched {
      std::lock_guard lock(mu);
      return answer_apps(verb, args);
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
    host().set_provider(provider);
    host().set_speech(speech);
    host().set_secrets(&secrets);
  }

  // A shipped package in "/shipped/<id>" whose folder has that digest (none: unreadable).
  void ship(const std::string& id, std::string version, std::optional<std::string> digest) {
    const std::string folder = "/shipped/" + id;
    shipped.push_back(RegistryEntry{id, "Shipped " + id, "", folder, std::nullopt, std::move(version),
                                    "What " + id + " does"});
    if (digest) digests[folder] = std::move(*digest);
  }

  // An installed package in "/installed/<id>" whose folder has that digest (none: unreadable).
  AppManifest& install(const std::string& id, std::optional<std::string> version, std::optional<std::string> digest) {
    AppManifest manifest;
    manifest.id = id;
    manifest.version = std::move(version);
    const std::string folder = "/installed/" + id;
    dirs[id] = folder;
    if (digest) digests[folder] = std::move(*digest);
    installed.push_back(std::move(manifest));
    return installed.back();
  }

 private:
  // Under mu.
  Dispatched answer_apps(std::string_view verb, const Value& args) {
    if (apps_error) return Dispatched(std::unexpected(*apps_error));
    if (verb == "registry.builtIn") {
      if (!built_in) return std::nullopt;
      return Dispatched(orvex_json::to_value(*built_in));
    }
    if (verb == "registry.builtInEntries") return Dispatched(orvex_json::to_value(shipped));
    if (verb == "installed" || verb == "installedManifests") return Dispatched(orvex_json::to_value(installed));
    if (verb == "appDir") {
      const std::string* id = args.string_at("appId");
      const auto found = id ? dirs.find(*id) : dirs.end();
      if (found == dirs.end()) return std::nullopt;
      return Dispatched(Value(found->second));
    }
    if (verb == "registry.contentDigest") {
      const std::string* dir = args.string_at("dir");
      const auto found = dir ? digests.find(*dir) : digests.end();
      if (found == digests.end()) return std::nullopt;
      return Dispatched(Value(found->second));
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
    return std::nullopt;
  }
};

}  // namespace orvex_workspaces::testing
