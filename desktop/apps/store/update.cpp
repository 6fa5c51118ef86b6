#include "desktop/apps/store/update.h"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/apps/config.h"
#include "desktop/apps/dev.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/store.h"
#include "desktop/apps/store/install.h"
#include "desktop/wm-types/manifest.h"
#include "desktop/wm-types/tools.h"
#include "libs/platform/text/white_space.h"

namespace orvex_apps::store {

namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// Installing again replaces a package whatever its version.
constexpr std::string_view kClosing =
    "install it again with app.install (a folder) or app.installFromGit (git) to replace it anyway";

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

bool shows_windows(env::AppsEnv& env, std::string_view id) {
  return !dev::app_windows(env, id, [](const orvex_desktop_model::WindowInfo& w) { return w.id; }).empty();
}

bool was_running(const Value& answer) {
  const Value* running = answer.find("wasRunning");
  return running != nullptr && running->is_bool() && running->as_bool();
}

// The install from the origin's repository, or the not-newer answer; the clone removed after.
orvex_engine::Task<Result<Value>> update_from_git(std::shared_ptr<env::AppsEnv> env, std::string id, Origin origin,
                                                 std::optional<std::string> installed) {
  Result<std::filesystem::path> cloned = clone(origin.source, origin.git_ref);
  if (!cloned) co_return std::unexpected(std::move(cloned).error());
  const std::filesystem::path clone_folder = std::move(*cloned);
  Result<std::filesystem::path> resolved = subpath::resolve(clone_folder, origin.path);
  Result<Value> result;
  if (!resolved) {
    result = std::unexpected(std::move(resolved).error());
  } else {
    const std::optional<std::string> offered = version_in(*resolved);
    if (std::optional<std::string> reason = not_an_update(installed, offered)) {
      result = up_to_date(id, installed, offered, std::move(*reason));
    } else {
      result = co_await install_from_dir(env, *resolved, std::move(origin), true);
    }
  }
  remove_clone(clone_folder);
  co_return result;
}

}  // namespace

std::optional<std::string> version_in(const std::filesystem::path& folder) {
  auto manifest = orvex_wm_types::manifest::AppManifest::load(folder);
  if (!manifest) return std::nullopt;
  return manifest->version;
}

std::optional<std::string> not_an_update(std::optional<std::string_view> installed,
                                         std::optional<std::string_view> offered) {
  if (!installed || !offered) return std::nullopt;
  const std::string_view have = orvex_text::trim(*installed);
  const std::string_view offer = orvex_text::trim(*offered);
  const auto have_version = orvex_wm_types::manifest::parse_semver(have);
  const auto offer_version = orvex_wm_types::manifest::parse_semver(offer);
  if (!have_version || !offer_version) return std::nullopt;
  if (*offer_version == *have_version) {
    return std::string(have) + " is installed and its source still offers " + std::string(offer) + "; " +
           std::string(kClosing);
  }
  if (*offer_version < *have_version) {
    return "its source offers " + std::string(offer) + ", older than the installed " + std::string(have) + "; " +
           std::string(kClosing);
  }
  return std::nullopt;
}

Value up_to_date(std::string_view package_id, const std::optional<std::string>& installed,
                 const std::optional<std::string>& offered, std::string reason) {
  return Value(Object{{"id", Value(std::string(package_id))},
                      {"upToDate", Value(true)},
                      {"installedVersion", optional_text(installed)},
                      {"offeredVersion", optional_text(offered)},
                      {"reason", Value(std::move(reason))},
                      {"reloaded", Value(false)}});
}

orvex_engine::Task<Value> reload_if_replaced(std::shared_ptr<env::AppsEnv> env, Value answer) {
  const bool running = was_running(answer);
  const std::string* installed = answer.string_at("installed");
  if (installed == nullptr || !answer.is_object()) co_return answer;
  const std::string id = *installed;
  Object& fields = answer.as_object();
  if (!running && !shows_windows(*env, id)) {
    fields.set("reloadNeeded", Value(false));
    fields.set("reloaded", Value(false));
    co_return answer;
  }
  auto reloaded = co_await dev::reload(*env, id, "installed");
  if (reloaded) {
    fields.set("reloadNeeded", Value(false));
    fields.set("reloaded", Value(true));
  } else {
    fields.set("reloadNeeded", Value(true));
    fields.set("reloaded", Value(false));
    fields.set("reloadError", Value(reloaded.error().message));
  }
  co_return answer;
}

orvex_engine::Task<Result<Value>> update(std::shared_ptr<env::AppsEnv> env, std::string package_id) {
  std::optional<Origin> origin = origin_of(package_id);
  if (!origin) {
    co_return std::unexpected(ApiError("not_found", "no record of where " + package_id + " came from; install it again"));
  }
  if (origin->kind == "link") {
    co_return Value(Object{{"id", Value(package_id)},
                           {"upToDate", Value(true)},
                           {"reason", Value("linked to source; edits apply on save")}});
  }
  const std::optional<std::string> installed = version_in(app_dir(package_id));
  Result<Value> done;
  if (origin->kind == "git") {
    done = co_await update_from_git(env, package_id, *origin, installed);
  } else if (origin->kind == "path") {
    const std::optional<std::string> offered = version_in(shellexpand_tilde(origin->source));
    if (std::optional<std::string> reason = not_an_update(installed, offered)) {
      co_return up_to_date(package_id, installed, offered, std::move(*reason));
    }
    done = co_await install_from_path(env, origin->source);
  } else {
    co_return std::unexpected(ApiError("unsupported", "cannot update a package installed by " + origin->kind));
  }
  if (!done) co_return done;
  // The not-newer answer of a repository that offers nothing newer.
  if (done->find("upToDate") != nullptr) co_return done;
  const bool reload = was_running(*done) || shows_windows(*env, package_id);
  if (reload) {
    auto reloaded = co_await dev::reload(*env, package_id, "updated");
    if (!reloaded) co_return std::unexpected(std::move(reloaded).error());
  }
  co_return Value(Object{{"id", Value(package_id)}, {"installed", std::move(*done)}, {"reloaded", Value(reload)}});
}

orvex_engine::Task<Result<Value>> uninstall(std::shared_ptr<env::AppsEnv> env, std::string package_id) {
  const bool linked = dev::is_linked(package_id);
  std::error_code missing;
  if (!linked && !std::filesystem::exists(app_dir(package_id), missing)) {
    co_return std::unexpected(ApiError("not_found", "no app " + package_id));
  }
  // What the package's instances answer on their way out does not stop the removal.
  (void)co_await stop(*env, package_id);
  const std::shared_ptr<orvex_engine::AsyncMutex> lock = package_lock(package_id);
  {
    const auto held = co_await lock->lock();
    Result<void> removed = install::remove(package_id);
    if (!removed) co_return std::unexpected(std::move(removed).error());
  }
  if (linked) env->package_unlinked(env->host(), package_id);
  std::error_code ec;
  const bool config_kept = std::filesystem::exists(config_path(package_id), ec);
  co_return Value(Object{{"uninstalled", Value(package_id)},
                         {"wasLinked", Value(linked)},
                         {"configKept", Value(config_kept)}});
}

}  // namespace orvex_apps::store
