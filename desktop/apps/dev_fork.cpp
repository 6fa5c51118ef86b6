#include "desktop/apps/dev_fork.h"

#include <algorithm>
#include <utility>

#include "desktop/apps/dev_git.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/registry.h"
#include "desktop/apps/registry/catalogue.h"
#include "desktop/apps/store.h"
#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"

namespace orvex_apps::dev_fork {

namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;
using orvex_settings::settings::Settings;

std::string lossy(const fs::path& path) { return orvex_json::lossy_utf8(path.native()); }

// Compared component by component.
bool same_folder(const fs::path& a, const fs::path& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// The approvals a kept-aside copy recorded: null or a list of texts; anything else is none.
std::optional<std::vector<std::string>> read_approvals(const fs::path& file) {
  auto text = orvex_fs::read_file(file);
  if (!text) return std::nullopt;
  auto value = orvex_json::read(*text);
  if (!value || value->is_null()) return std::nullopt;
  auto keys = orvex_json::from_value<std::vector<std::string>>(std::move(*value));
  if (!keys) return std::nullopt;
  return std::move(*keys);
}

// The first shipped package of this id.
std::optional<desktop_packages_api::RegistryEntry> shipped(std::string_view package_id) {
  for (desktop_packages_api::RegistryEntry& entry : registry::built_in_entries()) {
    if (entry.id == package_id) return std::move(entry);
  }
  return std::nullopt;
}

}  // namespace

fs::path kept_aside(std::string_view package_id) { return apps_dir() / ("." + std::string(package_id) + ".before-link"); }

ApiError internal(std::string_view what, std::error_code error) {
  return ApiError(code::internal, std::string(what) + ": " + orvex_fs::os_error_text(error));
}

Result<void> make_room(env::AppsEnv& env, const fs::path& link_at, std::string_view package_id, const fs::path& folder) {
  const std::optional<fs::path> linked_to = dev::source_of(package_id);
  const bool same = linked_to && same_folder(*linked_to, folder);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(link_at, ec);
  if (fs::is_symlink(status)) {
    if (!fs::remove(link_at, ec) && ec) return std::unexpected(internal(lossy(link_at), ec));
  } else if (fs::exists(status)) {
    // An installed copy stands there: it steps aside with the decisions made for it.
    const fs::path aside = kept_aside(package_id);
    std::error_code gone;
    if (fs::exists(fs::symlink_status(aside, gone))) {
      fs::remove_all(aside, gone);
      if (gone) return std::unexpected(internal(lossy(aside), gone));
    }
    fs::rename(link_at, aside, ec);
    if (ec) return std::unexpected(internal("move " + lossy(link_at) + " aside", ec));
    auto approvals = take_approvals(env, package_id);
    if (!approvals) return std::unexpected(std::move(approvals.error()));
    const std::string text = orvex_json::to_string(orvex_json::to_value(*approvals));
    if (auto written = orvex_fs::write_file_atomic(aside / kApprovalsFile, text, 0644); !written) {
      return std::unexpected(internal(lossy(aside), written.error().error));
    }
    return {};
  }
  if (same) return {};
  auto dropped = take_approvals(env, package_id);
  if (!dropped) return std::unexpected(std::move(dropped.error()));
  return {};
}

std::optional<std::string> bundled_warning(std::string_view package_id) {
  if (!shipped(package_id)) return std::nullopt;
  const std::string id(package_id);
  return id + " is also a package Orvex ships: the link replaces it until wm.dev.unlink(\"" + id +
         "\") restores it. To run your copy beside it, link it with { fork: true }.";
}

Result<std::optional<std::vector<std::string>>> take_approvals(env::AppsEnv& env, std::string_view package_id) {
  const std::string id(package_id);
  return env.host().settings().update([&id](Settings& settings) -> std::optional<std::vector<std::string>> {
    settings.declined_permissions.erase(id);
    const auto found = settings.approved_permissions.find(id);
    if (found == settings.approved_permissions.end()) return std::nullopt;
    std::vector<std::string> taken = std::move(found->second);
    settings.approved_permissions.erase(found);
    return taken;
  });
}

Result<void> set_approvals(env::AppsEnv& env, std::string_view package_id,
                           const std::optional<std::vector<std::string>>& approvals) {
  const std::string id(package_id);
  auto saved = env.host().settings().update([&](Settings& settings) {
    if (approvals) {
      settings.approved_permissions.insert_or_assign(id, *approvals);
    } else {
      settings.approved_permissions.erase(id);
    }
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return {};
}

std::optional<fs::path> repo_root(const fs::path& folder) {
  const std::optional<fs::path> top = dev_git::enclosing_work_tree(folder);
  if (!top) return std::nullopt;
  std::error_code ec;
  const fs::path tree = fs::canonical(*top, ec);
  if (ec) return std::nullopt;
  const fs::path own = fs::canonical(folder, ec);
  if (ec || same_folder(tree, own)) return std::nullopt;
  return tree;
}

orvex_engine::Task<Restored> restore(std::shared_ptr<env::AppsEnv> env, std::string package_id) {
  const fs::path aside = kept_aside(package_id);
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(aside / "manifest.json", ec))) {
    const fs::path file = aside / kApprovalsFile;
    const std::optional<std::vector<std::string>> approvals = read_approvals(file);
    fs::remove(file, ec);
    fs::rename(aside, app_dir(package_id), ec);
    if (ec) co_return Restored{"nothing", orvex_fs::os_error_text(ec)};
    auto saved = co_await orvex_engine::blocking([&] { return set_approvals(*env, package_id, approvals); });
    co_return Restored{"previous", saved ? std::nullopt : std::optional<std::string>(saved.error().message)};
  }
  const std::optional<desktop_packages_api::RegistryEntry> entry =
      co_await orvex_engine::blocking([&] { return shipped(package_id); });
  if (!entry) co_return Restored{"nothing", std::nullopt};
  auto installed = co_await store::install_from_path(env, entry->source);
  if (!installed) co_return Restored{"nothing", installed.error().message};
  auto saved = co_await orvex_engine::blocking([&] {
    std::vector<std::string> keys;
    if (auto manifest = orvex_wm_types::manifest::AppManifest::load(app_dir(package_id))) {
      for (const registry::PermEntry& perm : registry::permission_entries(*manifest)) keys.push_back(perm.key);
    }
    return set_approvals(*env, package_id, keys);
  });
  co_return Restored{"bundled", saved ? std::nullopt : std::optional<std::string>(saved.error().message)};
}

}  // namespace orvex_apps::dev_fork
