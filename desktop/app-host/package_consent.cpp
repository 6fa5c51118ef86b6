#include "desktop/app-host/package_consent.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "desktop/apps/lifecycle.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/permission_decisions.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_app_host::package_consent {
namespace {

namespace error = orvex_wm_types::error;
namespace decisions = orvex_apps::permission_decisions;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::manifest::AppManifest;

constexpr std::string_view kSecretPrefix = "secret:";

Value texts(const std::vector<std::string>& items) {
  Array out;
  for (const std::string& item : items) out.push_back(Value(item));
  return Value(std::move(out));
}

}  // namespace

ApiError refused(std::string_view act) {
  return ApiError(error::code::refused,
                  std::string(act) +
                      " is the person's, from Settings \u25B8 Permissions. This caller cannot do it: anything that "
                      "could would be granting a package what it asked for.");
}

Result<AppManifest> installed(std::string_view package_id) {
  for (AppManifest& manifest : orvex_apps::installed()) {
    if (manifest.id == package_id) return std::move(manifest);
  }
  return std::unexpected(
      ApiError(error::code::not_found, "no app " + orvex_json::quoted(package_id) + " installed"));
}

orvex_engine::Task<Result<Value>> set_permissions(std::shared_ptr<env::AppHostEnv> env, Caller caller, Value args) {
  if (!caller.holds<Caller::Console>()) co_return std::unexpected(refused("Changing what a package may do"));
  auto decoded = error::parse<orvex_wm_types::args::app::SetPermissionsArgs>(error::optional(std::move(args)));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  auto manifest = installed(decoded->app_id);
  if (!manifest) co_return std::unexpected(std::move(manifest.error()));

  const std::vector<std::string>& requested = decoded->approved;
  auto approved = env->settings().update([&](orvex_settings::settings::Settings& settings) {
    return decisions::choose(settings, *manifest, requested);
  });
  if (!approved) co_return std::unexpected(std::move(approved.error()));

  // The next start reads the new decisions; a package that was not running has nothing to stop.
  const orvex_apps::Answer stopped = co_await orvex_apps::stop(*env, manifest->id);

  // Undeclared keys and repeats: what was asked for and did not become an approval.
  const std::size_t dropped = requested.size() > approved->size() ? requested.size() - approved->size() : 0;
  co_return Value(Object{{"appId", Value(manifest->id)},
                         {"approved", texts(*approved)},
                         {"dropped", Value(dropped)},
                         {"stopped", Value(stopped.has_value())}});
}

Result<Value> set_secret(env::AppHostEnv& env, const Caller& caller, Value args) {
  if (!caller.holds<Caller::Console>()) return std::unexpected(refused("Saving a package's key"));
  auto decoded = error::parse<orvex_wm_types::args::app::SetSecretArgs>(error::optional(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto manifest = installed(decoded->app_id);
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  const decisions::Decisions decided = decisions::of(*manifest, *env.settings().get());
  const std::string& name = decoded->name;
  if (std::ranges::find(decided.secrets, name) == decided.secrets.end()) {
    return std::unexpected(ApiError(error::code::invalid_args,
                                    manifest->id + " declares no credential named " + orvex_json::quoted(name)));
  }
  if (std::ranges::find(decided.approved, std::string(kSecretPrefix) + name) == decided.approved.end()) {
    return std::unexpected(ApiError("not_approved", "approve \u201CStore a " + name + " credential\u201D for " +
                                                        manifest->name.value_or(manifest->id) + " first"));
  }
  const std::string_view value = orvex_text::trim(decoded->value);
  if (value.empty()) return std::unexpected(ApiError(error::code::invalid_args, "the key is empty"));
  if (auto saved = env.secret_set("app:" + manifest->id, name, value); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return Value(Object{{"appId", Value(manifest->id)}, {"name", Value(name)}, {"saved", Value(true)}});
}

}  // namespace orvex_app_host::package_consent
