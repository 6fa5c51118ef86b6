#include "desktop/apps/dev_fork.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "desktop/apps/dev.h"
#include "desktop/apps/dev_link.h"
#include "desktop/apps/dev_loop.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/apps/dev_git.h"
#include "desktop/apps/dev_start.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/open.h"
#include "desktop/apps/registry.h"
#include "desktop/apps/registry/catalogue.h"
#include "desktop/apps/store.h"
#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/path.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"

namespace orvex_apps::dev_fork {

namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;
using orvex_settings::settings::Settings;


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


std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(orvex_text::trim(*text)) : std::string();
}

// What the fork settled before anything is written: the rewritten manifest and the answer's keys.
struct Forked {
  fs::path manifest;
  std::string text;
  mode_t mode = 0644;
  std::string old_id;
  std::string id;
  std::string name;
};

Result<Forked> forked_manifest(const fs::path& folder, const std::optional<std::string>& id,
                               const std::optional<std::string>& name) {
  Forked out;
  out.manifest = folder / "manifest.json";
  const std::string where = orvex_json::path_text(out.manifest);
  auto text = orvex_fs::read_file(out.manifest);
  if (!text) return std::unexpected(ApiError(code::not_found, "read " + where + ": " + orvex_fs::os_error_text(text.error())));
  auto value = orvex_json::read(*text);
  if (!value) return std::unexpected(ApiError(code::invalid_args, where + ": " + value.error().to_string()));
  if (!value->is_object()) return std::unexpected(ApiError(code::invalid_args, where + ": the manifest is not a JSON object"));
  orvex_json::Object& manifest = value->as_object();
  const orvex_json::Value* old_id = manifest.find("id");
  out.old_id = old_id != nullptr && old_id->is_string() ? old_id->as_string() : std::string();
  const auto taken = dev_start::taken_ids();
  out.id = trimmed(id);
  if (out.id.empty()) {
    out.id = dev_start::derive_id(out.old_id + " fork", taken);
  } else if (!orvex_wm_types::manifest::valid_id(out.id)) {
    return std::unexpected(ApiError(code::invalid_args, "an app id is lowercase letters, digits and dashes, at most " +
                                                            std::to_string(orvex_wm_types::manifest::kMaxIdLength)));
  } else if (taken.contains(out.id) || out.id == out.old_id) {
    return std::unexpected(ApiError(code::conflict, out.id + " is taken; try " + dev_start::derive_id(out.id, taken)));
  }
  const orvex_json::Value* old_name = manifest.find("name");
  namespace manifest_rules = orvex_wm_types::manifest;
  out.name = trimmed(name);
  if (out.name.size() > manifest_rules::kMaxNameLength) {
    return std::unexpected(ApiError(code::invalid_args, "an app name is at most " +
                                                            std::to_string(manifest_rules::kMaxNameLength) +
                                                            " bytes, as its id is; this one is " +
                                                            std::to_string(out.name.size())));
  }
  if (out.name.empty()) {
    // The old name, cut where it must be for the mark of the fork to fit.
    constexpr std::string_view kFork = " (fork)";
    const std::string_view old_text =
        old_name != nullptr && old_name->is_string() ? std::string_view(old_name->as_string()) : std::string_view(out.old_id);
    out.name = std::string(orvex_text::prefix_on_char_boundary(old_text, manifest_rules::kMaxNameLength - kFork.size())) +
               std::string(kFork);
  }
  manifest.set("id", orvex_json::Value(out.id));
  manifest.set("name", orvex_json::Value(out.name));
  out.text = orvex_json::to_pretty_string(*value) + "\n";
  struct stat st{};
  if (::stat(out.manifest.c_str(), &st) == 0) out.mode = st.st_mode & 07777;
  return out;
}

std::string unlinked_say(const std::string& id, const Restored& restored) {
  if (restored.note) return "I unlinked " + id + ", but the restore was incomplete: " + *restored.note + ".";
  if (restored.what == "previous") return "I unlinked " + id + " and put back the copy that was installed before.";
  if (restored.what == "bundled") return "I unlinked " + id + " and put back the copy Orvex ships.";
  return "I unlinked " + id + ". Nothing was installed under that id before, so it is gone now.";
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
    if (!fs::remove(link_at, ec) && ec) return std::unexpected(internal(orvex_json::path_text(link_at), ec));
  } else if (fs::exists(status)) {
    // An installed copy stands there: it steps aside with the decisions made for it.
    const fs::path aside = kept_aside(package_id);
    std::error_code gone;
    if (fs::exists(fs::symlink_status(aside, gone))) {
      fs::remove_all(aside, gone);
      if (gone) return std::unexpected(internal(orvex_json::path_text(aside), gone));
    }
    fs::rename(link_at, aside, ec);
    if (ec) return std::unexpected(internal("move " + orvex_json::path_text(link_at) + " aside", ec));
    auto approvals = take_approvals(env, package_id);
    if (!approvals) return std::unexpected(std::move(approvals.error()));
    const std::string text = orvex_json::to_string(orvex_json::to_value(*approvals));
    if (auto written = orvex_fs::write_file_atomic(aside / kApprovalsFile, text, 0644); !written) {
      return std::unexpected(internal(orvex_json::path_text(aside), written.error().error));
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

orvex_engine::Task<Result<orvex_json::Value>> fork(std::shared_ptr<env::AppsEnv> env, fs::path folder,
                                                   std::optional<std::string> id, std::optional<std::string> name) {
  auto settled = co_await orvex_engine::blocking([&] { return forked_manifest(folder, id, name); });
  if (!settled) co_return std::unexpected(std::move(settled.error()));
  auto written = co_await orvex_engine::blocking(
      [&] { return orvex_fs::write_file_atomic(settled->manifest, settled->text, settled->mode); });
  if (!written) co_return std::unexpected(internal(orvex_json::path_text(settled->manifest), written.error().error));
  orvex_json::Value answer = co_await dev_open::link_and_reload(env, folder, settled->id);
  orvex_json::Object& record = answer.as_object();
  record.push_back("forked", orvex_json::Value(settled->old_id));
  record.push_back("id", orvex_json::Value(settled->id));
  record.push_back("name", orvex_json::Value(settled->name));
  record.push_back("path", orvex_json::Value(orvex_json::path_text(folder)));
  record.push_back("note", orvex_json::Value("manifest.json now says " + settled->id + "; code that calls wm.apps." +
                                             settled->old_id + " for itself needs the new id too"));
  co_return answer;
}

orvex_engine::Task<Result<orvex_json::Value>> unlink(std::shared_ptr<env::AppsEnv> env, std::string package_id) {
  const std::string id(orvex_text::trim(package_id));
  if (id.empty()) co_return std::unexpected(ApiError(code::invalid_args, "unlink needs an appId"));
  const fs::path link_at = app_dir(id);
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(link_at, ec))) co_return std::unexpected(ApiError(code::not_found, id + " is not linked"));
  const std::optional<fs::path> source = dev::source_of(id);
  const bool running = dev_loop::running_version(*env, id).has_value();
  const bool kept = fs::is_regular_file(fs::symlink_status(kept_aside(id) / "manifest.json", ec));
  if (!kept && running && !co_await orvex_engine::blocking([&] { return shipped(id).has_value(); })) {
    // Nothing comes back in its place: the instance of the linked folder goes with the link.
    (void)co_await stop(*env, id);
  }
  if (!fs::remove(link_at, ec) && ec) co_return std::unexpected(internal("unlink " + orvex_json::path_text(link_at), ec));
  auto discarded = co_await orvex_engine::blocking([&] { return take_approvals(*env, id); });
  if (!discarded) co_return std::unexpected(std::move(discarded.error()));
  env->package_unlinked(env->host(), id);
  const Restored restored = co_await restore(env, id);
  orvex_json::Value reload;
  if (running && restored.what != "nothing") reload = co_await dev::reload_report(*env, id, "unlinked");
  co_return orvex_json::Value(orvex_json::Object{
      {"unlinked", orvex_json::Value(id)},
      {"source", source ? orvex_json::Value(orvex_json::path_text(*source)) : orvex_json::Value()},
      {"restored", orvex_json::Value(restored.what)},
      {"error", restored.note ? orvex_json::Value(*restored.note) : orvex_json::Value()},
      {"reload", std::move(reload)},
      {"say", orvex_json::Value(unlinked_say(id, restored))},
  });
}

orvex_engine::Task<Result<orvex_json::Value>> open_source(std::shared_ptr<env::AppsEnv> env, std::string package_id,
                                                          bool root) {
  constexpr std::string_view kTerminal = "claude";
  const fs::path source = dev::source_of(package_id).value_or(app_dir(package_id));
  std::error_code ec;
  if (!fs::is_regular_file(source / "manifest.json", ec)) {
    co_return std::unexpected(ApiError(code::not_found, "no package " + package_id + " at " + orvex_json::path_text(source)));
  }
  if (!fs::is_regular_file(app_dir(kTerminal) / "manifest.json", ec)) {
    co_return std::unexpected(ApiError(code::not_found, "the " + std::string(kTerminal) +
                                                            " package is not installed; the source is at " + orvex_json::path_text(source)));
  }
  const std::optional<fs::path> repo = co_await orvex_engine::blocking([&] { return repo_root(source); });
  const fs::path cwd = root && repo ? *repo : source;
  auto opened = co_await open::open_as(std::nullopt, std::nullopt, orvex_json::Value(orvex_json::Object{{"cwd", orvex_json::Value(orvex_json::path_text(cwd))}}),
                                       *env, std::string(kTerminal), "script");
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  const std::string* window = opened->string_at("windowId");
  co_return orvex_json::Value(orvex_json::Object{
      {"appId", orvex_json::Value(package_id)},
      {"source", orvex_json::Value(orvex_json::path_text(source))},
      {"cwd", orvex_json::Value(orvex_json::path_text(cwd))},
      {"repoRoot", repo ? orvex_json::Value(orvex_json::path_text(*repo)) : orvex_json::Value()},
      {"windowId", window != nullptr ? orvex_json::Value(*window) : orvex_json::Value()},
      {"with", orvex_json::Value(std::string(kTerminal))},
  });
}

}  // namespace orvex_apps::dev_fork
