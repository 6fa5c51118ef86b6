#include "desktop/apps/dev_inspect.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/apps/dev.h"
#include "desktop/apps/dev_fork.h"
#include "desktop/apps/dev_loop.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/media_surface_network.h"
#include "desktop/apps/running.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"

namespace orvex_apps {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::AppManifest;

template <class Map>
Value names_of(const Map& declared) {
  Array names;
  for (const auto& [name, spec] : declared) names.emplace_back(name);  // the map keeps name order
  return Value(std::move(names));
}

Value workspace_of(const running::RunningApp& app) {
  if (!app.workspace()) return Value();
  const orvex_desktop_model::Workspace& workspace = *app.workspace();
  return Value(Object{{"id", Value(workspace.id)},
                      {"name", Value(workspace.name)},
                      {"cwd", orvex_json::to_value(workspace.primary_path())}});
}

// {"alive": true, "pingMs"} or {"alive": false, "error"}: one ping of the instance's isolate,
// waited for at most `kPingLimit` on the instance's clock.
orvex_engine::Task<Value> ping(std::shared_ptr<running::RunningApp> app) {
  const orvex_clock::Clock& clock = app->clock();
  const orvex_clock::SteadyTime sent = clock.steady_now();
  orvex_engine::Race<std::expected<Value, ApiError>> race(clock);
  race.add(app->send("ping", std::nullopt, Value(), std::nullopt));
  auto answered = co_await race.next(orvex_clock::deadline_after(clock, kPingLimit));
  if (!answered) {
    co_return Value(Object{{"alive", Value(false)},
                           {"error", Value("no answer in " + std::to_string(kPingLimit.count()) + "s")}});
  }
  if (!answered->value) {
    co_return Value(Object{{"alive", Value(false)},
                           {"error", Value(answered->value.error().code + ": " + answered->value.error().message)}});
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - sent);
  co_return Value(Object{{"alive", Value(true)}, {"pingMs", Value(static_cast<std::int64_t>(took.count()))}});
}

std::string package_of_key(std::string_view key) { return std::string(key.substr(0, key.find('@'))); }

}  // namespace

orvex_engine::Task<Value> diagnose_app(env::AppsEnv& env, std::string key, bool probe) {
  std::shared_ptr<running::RunningApp> app = env.apps().get(key);
  if (!app) co_return Value(Object{{"id", Value(key)}, {"running", Value(false)}});
  const AppManifest& manifest = app->manifest();
  Array windows;
  for (const auto& window : env.windows()) {
    if (window.app_id && *window.app_id == manifest.id) windows.emplace_back(window.id);
  }
  Value isolate = probe ? co_await ping(app) : Value();
  dev::LogLog* logs = env.app_logs();
  co_return Value(Object{
      {"id", Value(manifest.id)},
      {"instance", Value(key)},
      {"running", Value(true)},
      {"workspace", workspace_of(*app)},
      {"windows", Value(std::move(windows))},
      {"commands", names_of(manifest.commands)},
      {"inputs", names_of(manifest.inputs)},
      {"outputs", names_of(manifest.outputs)},
      {"permissions", orvex_json::to_value(manifest.permissions)},
      {"isolate", std::move(isolate)},
      {"logs", logs != nullptr ? orvex_json::to_value(logs->recent(key)) : Value(Array{})},
  });
}

}  // namespace orvex_apps

namespace orvex_apps::dev {

orvex_engine::Task<orvex_wm_types::error::Result<Value>> inspect(env::AppsEnv& env, std::string package_id, bool deep) {
  using orvex_json::lossy_utf8;
  // What the disk says of the package: its installed manifest, its link and where it leads, and
  // the repository around that (a `git` child). Read on the blocking pool, never on a worker.
  struct OnDisk {
    orvex_wm_types::error::Result<AppManifest> installed;
    bool linked = false;
    std::optional<std::filesystem::path> source;
    std::optional<std::filesystem::path> repo;
  };
  OnDisk disk = co_await orvex_engine::blocking([&package_id] {
    OnDisk read{.installed = AppManifest::load(app_dir(package_id)),
                .linked = is_linked(package_id),
                .source = source_of(package_id),
                .repo = std::nullopt};
    if (read.source) read.repo = dev_fork::repo_root(*read.source);
    return read;
  });
  auto& installed = disk.installed;
  std::optional<std::string> source_version;
  Value manifest_error;
  if (installed) {
    source_version = installed->version;
  } else {
    const std::optional<dev_loop::Location> at = dev_loop::locate(installed.error().message, "manifest.json");
    manifest_error = Value(Object{{"code", Value(installed.error().code)},
                                  {"message", Value(installed.error().message)},
                                  {"location", at ? at->to_value() : Value()}});
  }
  const std::optional<std::string> loaded_version = dev_loop::running_version(env, package_id);
  // The manifest described: a running instance's, else the installed one.
  std::optional<AppManifest> effective;
  for (const std::string& key : env.apps().running_ids()) {
    if (package_of_key(key) != package_id) continue;
    if (auto app = env.apps().get(key)) {
      effective = app->manifest();
      break;
    }
  }
  const bool running = effective.has_value();
  if (!effective) {
    if (!installed) co_return std::unexpected(std::move(installed.error()));
    effective = *installed;
  }

  Array instances;
  for (const std::string& key : env.apps().running_ids()) {
    if (package_of_key(key) != package_id) continue;
    // Pinged one after another, never at once.
    instances.push_back(co_await diagnose_app(env, key, deep));
  }
  Array windows = dev::app_windows(env, package_id, [](const orvex_desktop_model::WindowInfo& window) {
    return Value(Object{{"id", Value(window.id)},
                        {"workspace", orvex_json::to_value(window.workspace_id)},
                        {"rect", orvex_json::to_value(window.rect)},
                        {"agent", orvex_json::to_value(window.agent)},
                        {"role", orvex_json::to_value(window.role)}});
  });
  const std::optional<std::filesystem::path>& source = disk.source;
  const std::optional<std::filesystem::path>& repo = disk.repo;
  dev::ErrorLog* errors = env.app_errors();
  dev_loop::DevState* state = env.dev_state();
  const std::optional<Value> last = state != nullptr ? state->last(package_id) : std::nullopt;
  const std::optional<Value> media = media_surface_network::snapshot(package_id);
  co_return Value(Object{
      {"id", Value(effective->id)},
      {"name", Value(effective->name.value_or(effective->id))},
      {"linked", Value(disk.linked)},
      {"source", source ? Value(lossy_utf8(source->native())) : Value()},
      {"repoRoot", repo ? Value(lossy_utf8(repo->native())) : Value()},
      {"scope", Value(effective->scope)},
      {"commands", orvex_json::to_value(effective->commands)},
      {"inputs", orvex_json::to_value(effective->inputs)},
      {"outputs", orvex_json::to_value(effective->outputs)},
      {"permissions", orvex_json::to_value(effective->permissions)},
      {"palette", orvex_json::to_value(effective->palette)},
      {"instances", Value(std::move(instances))},
      {"windows", Value(std::move(windows))},
      {"errors", errors != nullptr ? orvex_json::to_value(errors->recent(package_id)) : Value(Array{})},
      {"loadedVersion", orvex_json::to_value(loaded_version)},
      {"sourceVersion", orvex_json::to_value(source_version)},
      {"manifestError", running && !installed ? std::move(manifest_error) : Value()},
      {"lastReload", last ? *last : Value()},
      {"approval", dev_loop::permission_report(env, *effective)},
      {"mediaSurface", media ? *media : Value()},
  });
}

}  // namespace orvex_apps::dev
