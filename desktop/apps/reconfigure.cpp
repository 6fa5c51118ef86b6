#include "desktop/apps/reconfigure.h"

#include <memory>
#include <utility>

#include "desktop/apps/dev.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/apps/lookup.h"
#include "desktop/shared/model/window.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/same.h"

namespace orvex_apps::reconfigure {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

// Numbers are the same when their doubles are (a setting saved as 2 is still 2.0); anything else
// as a JSON value.
bool same_setting(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) return a.to_f64() == b.to_f64();
  return orvex_json::same_json(a, b);
}

}  // namespace

Object in_force(const orvex_wm_types::manifest::AppManifest& manifest, const Object& stored) {
  Object out;
  out.reserve(manifest.config.size());
  for (const auto& [name, field] : manifest.config) {
    if (const Value* value = stored.find(name)) {
      out.push_back(name, *value);
    } else {
      out.push_back(name, field.default_value.value_or(Value()));
    }
  }
  return out;
}

std::expected<Change, ApiError> plan(const orvex_wm_types::manifest::AppManifest& manifest, const Object& stored,
                                     const Object& updated) {
  for (const auto& [name, value] : updated) {
    if (manifest.config.contains(name)) continue;
    std::string declared;
    for (const auto& [known, field] : manifest.config) {
      if (!declared.empty()) declared += ", ";
      declared += known;
    }
    return std::unexpected(ApiError(orvex_wm_types::error::code::invalid_args,
                                    "app " + manifest.id + " declares no config field " + orvex_json::quoted(name) +
                                        " (has: " + declared + ")"));
  }
  Change change;
  change.previous = in_force(manifest, stored);
  change.values = stored;
  for (const auto& [name, value] : updated) change.values.set(name, value);
  change.config = in_force(manifest, change.values);
  // Both maps hold every declared setting in the same (name) order.
  for (std::size_t i = 0; i < change.config.size(); ++i) {
    const auto& [name, after] = change.config.members()[i];
    if (same_setting(change.previous.members()[i].second, after)) continue;
    change.changed.push_back(name);
    if (manifest.config_needs_restart(name)) change.restart.push_back(name);
  }
  return change;
}

std::size_t open_windows(env::AppsEnv& env, std::string_view package_id) {
  std::size_t count = 0;
  for (const orvex_desktop_model::WindowInfo& window : env.windows()) {
    if (window.kind != orvex_desktop_model::WindowKind::App || window.app_id != package_id) continue;
    if (window.host_id && !window.host_id->empty()) continue;  // a tab inside another window
    ++count;
  }
  return count;
}

std::size_t tell(env::AppsEnv& env, std::string_view package_id, const Change& change) {
  const Value payload(Object{{"config", Value(change.config)},
                             {"changed", orvex_json::to_value(change.changed)},
                             {"previous", Value(change.previous)}});
  std::size_t told = 0;
  for (const AppRegistry::Handle& instance : env.apps().running()) {
    if (instance->manifest().id != package_id) continue;
    if (instance->notify("configure", payload)) ++told;
  }
  return told;
}

orvex_engine::Task<Value> settle(env::AppsEnv& env, std::string package_id, Change change, bool restart_wanted) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  const std::size_t windows = open_windows(*held, package_id);
  const bool live = running_anywhere(*held, package_id) || windows > 0;
  Object answer{{"values", Value(change.values)},
                {"changed", orvex_json::to_value(change.changed)},
                {"restartFields", orvex_json::to_value(change.restart)},
                {"windows", Value(static_cast<std::uint64_t>(windows))},
                {"told", Value(std::uint64_t{0})},
                {"restartNeeded", Value(false)},
                {"restarted", Value(false)}};
  if (live && restart_wanted) {
    auto restarted = co_await dev::reload(*held, package_id, "reconfigured");
    if (restarted) {
      answer.set("restarted", Value(true));
    } else {
      answer.set("restartNeeded", Value(true));
      answer.push_back("restartError", Value(std::move(restarted.error().message)));
    }
  } else {
    answer.set("told", Value(static_cast<std::uint64_t>(tell(*held, package_id, change))));
    answer.set("restartNeeded", Value(live && !change.restart.empty()));
  }
  co_return Value(std::move(answer));
}

}  // namespace orvex_apps::reconfigure
