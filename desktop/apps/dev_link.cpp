#include "desktop/apps/dev_link.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "desktop/apps/dev.h"
#include "desktop/apps/dev_fork.h"
#include "desktop/apps/dev_loop.h"
#include "desktop/apps/lookup.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/path.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/utf8.h"

namespace orvex_apps::dev {

namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;


// The apps port's arguments of "link".
struct PortLinkArgs {
  std::string path;
  bool flow = false;

  static auto json_record() {
    using S = PortLinkArgs;
    return orvex_json::record<S>("PortLinkArgs", orvex_json::field("path", &S::path),
                                 orvex_json::field("flow", &S::flow, false));
  }
};

}  // namespace

orvex_wm_types::error::Result<Value> link_as(env::AppsEnv& env, std::string_view path, bool in_flow) {
  std::error_code ec;
  const fs::path source = fs::canonical(shellexpand_tilde(path), ec);
  if (ec) {
    return std::unexpected(
        ApiError(code::not_found, "cannot resolve " + std::string(path) + ": " + orvex_fs::os_error_text(ec)));
  }
  auto manifest = orvex_wm_types::manifest::AppManifest::load(source);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  const fs::path link_at = apps_dir() / manifest->id;
  if (auto made = dev_fork::make_room(env, link_at, manifest->id, source); !made) {
    return std::unexpected(std::move(made.error()));
  }
  if (fs::create_directories(link_at.parent_path(), ec); ec) {
    return std::unexpected(ApiError(code::internal, "mkdir " + orvex_json::path_text(link_at.parent_path()) + ": " + orvex_fs::os_error_text(ec)));
  }
  if (fs::create_directory_symlink(source, link_at, ec); ec) {
    return std::unexpected(ApiError(code::internal, "cannot link " + orvex_json::path_text(link_at) + " -> " + orvex_json::path_text(source) + ": " +
                                                        orvex_fs::os_error_text(ec)));
  }
  env.package_linked(env.host(), manifest->id, source, in_flow);
  const std::optional<std::string> warning = dev_fork::bundled_warning(manifest->id);
  return Value(Object{
      {"linked", Value(manifest->id)},
      {"source", Value(orvex_json::path_text(source))},
      {"at", Value(orvex_json::path_text(link_at))},
      {"version", orvex_json::to_value(manifest->version)},
      {"watching", Value(true)},
      {"permissions", dev_loop::permission_report(env, *manifest)},
      {"warning", orvex_json::to_value(warning)},
  });
}

orvex_wm_types::error::Result<Value> link(env::AppsEnv& env, std::string_view path) { return link_as(env, path, false); }

orvex_wm_types::error::Result<Value> link_in_flow(env::AppsEnv& env, std::string_view path) {
  return link_as(env, path, true);
}

orvex_wm_types::error::Result<Value> port_link(env::AppsEnv& env, Value args) {
  auto decoded = orvex_wm_types::error::parse<PortLinkArgs>(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return link_as(env, decoded->path, decoded->flow);
}

std::vector<std::string> linked_ids() {
  std::vector<std::string> ids;
  std::error_code ec;
  for (fs::directory_iterator it(apps_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_symlink(kind)) continue;
    const std::string name = it->path().filename().native();
    if (orvex_json::valid_utf8(name)) ids.push_back(name);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::map<std::string, fs::path> linked_sources() {
  std::map<std::string, fs::path> sources;
  for (const std::string& id : linked_ids()) {
    if (std::optional<fs::path> source = source_of(id)) sources.emplace(id, std::move(*source));
  }
  return sources;
}

Value linked_sources_json() {
  Object out;
  for (const auto& [id, source] : linked_sources()) out.set(id, Value(orvex_json::path_text(source)));
  return Value(std::move(out));
}

}  // namespace orvex_apps::dev

namespace orvex_apps::dev_open {

orvex_engine::Task<orvex_json::Value> link_and_reload(std::shared_ptr<env::AppsEnv> env, std::filesystem::path folder,
                                                      std::string package_id) {
  using orvex_json::Object;
  using orvex_json::Value;
  auto linked = dev::link_in_flow(*env, orvex_json::lossy_utf8(folder.native()));
  if (!linked) co_return Value(Object{{"linked", Value(false)}, {"error", Value(linked.error().message)}});
  Value warning = linked->find("warning") != nullptr ? *linked->find("warning") : Value();
  Value report = co_await dev::reload_report(*env, std::move(package_id), "linked");
  co_return Value(Object{{"linked", Value(true)},
                         {"warning", std::move(warning)},
                         {"link", std::move(*linked)},
                         {"reload", std::move(report)}});
}

}  // namespace orvex_apps::dev_open
