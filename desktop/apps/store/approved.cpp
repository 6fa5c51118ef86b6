#include "desktop/apps/store/approved.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "desktop/apps/lookup.h"
#include "desktop/apps/permission_decisions.h"
#include "desktop/apps/registry.h"
#include "desktop/apps/store.h"
#include "desktop/apps/store/update.h"
#include "desktop/settings/store.h"
#include "desktop/tools/commands.h"
#include "desktop/tools/sheet_port.h"
#include "desktop/wm-types/package_args.h"

namespace orvex_apps::store {

namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The manifest in the package folder `subfolder` names inside `root`.
Result<AppManifest> manifest_inside(const fs::path& root, const std::optional<std::string>& subfolder) {
  auto folder = subpath::resolve(root, subfolder);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return AppManifest::load(*folder);
}

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// The package an install answer names: its "installed" text, else its "id" text, else none.
std::string installed_id(const Value& answer) {
  if (const std::string* installed = answer.string_at("installed")) return *installed;
  if (const std::string* id = answer.string_at("id")) return *id;
  return {};
}

// Every installed package that declares command-line tools, with the tools it declares.
std::vector<orvex_tools::env::Dependent> tool_dependents() {
  std::vector<orvex_tools::env::Dependent> out;
  for (AppManifest& manifest : installed()) {
    if (!manifest.tools.empty()) out.push_back({std::move(manifest.id), std::move(manifest.tools)});
  }
  return out;
}

}  // namespace

orvex_engine::Task<Result<Value>> consent_answer(std::string source, std::optional<std::string> git_ref,
                                                 std::optional<std::string> path) {
  if (path) {
    if (auto checked = orvex_wm_types::package_path::check(*path); !checked) {
      co_return std::unexpected(ApiError(code::invalid_args, std::move(checked.error())));
    }
  }
  Result<AppManifest> manifest = std::unexpected(ApiError());
  if (looks_like_git_url(source)) {
    auto cloned = clone(source, git_ref);
    if (!cloned) co_return std::unexpected(std::move(cloned.error()));
    manifest = manifest_inside(*cloned, path);
    remove_clone(*cloned);
  } else {
    manifest = manifest_inside(shellexpand_tilde(source), path);
  }
  if (!manifest) co_return std::unexpected(std::move(manifest.error()));
  auto tools = tools_needed(*manifest);
  if (!tools) co_return std::unexpected(std::move(tools.error()));

  Array asks;
  for (std::string& line : registry::permission_lines(*manifest)) asks.emplace_back(std::move(line));
  co_return Value(Object{{"id", Value(manifest->id)},
                         {"name", Value(manifest->name.value_or(manifest->id))},
                         {"version", text_or_null(manifest->version)},
                         {"description", text_or_null(manifest->description)},
                         {"asks", Value(std::move(asks))},
                         {"needsTools", Value(Array(std::move(*tools)))}});
}

namespace approved {

orvex_engine::Task<Result<Value>> install_approved(std::shared_ptr<env::AppsEnv> env, Value args) {
  auto decoded = orvex_wm_types::error::parse<Args>(std::move(args));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  Args given = std::move(*decoded);
  auto installed = co_await install_source(env, given.source, given.git_ref, given.path);
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  co_return co_await after_install(std::move(env), std::move(given), std::move(*installed));
}

orvex_engine::Task<Result<Value>> after_install(std::shared_ptr<env::AppsEnv> env, Args args, Value answer) {
  const std::string id = installed_id(answer);
  if (!id.empty()) {
    // The ticked texts are matched against the manifest now installed, so an entry the sheet
    // never showed is declined, never approved.
    const Result<AppManifest> manifest = load_installed(id);
    auto saved = env->host().settings().update([&](orvex_settings::settings::Settings& next) {
      if (manifest) {
        permission_decisions::choose(next, *manifest, registry::keys_from_stored(*manifest, args.approved));
      } else if (args.approved.empty()) {
        next.approved_permissions.erase(id);
      } else {
        next.approved_permissions.insert_or_assign(id, args.approved);
      }
    });
    if (!saved) co_return std::unexpected(std::move(saved.error()));
  }

  std::vector<Value> rows;
  if (!args.tools.empty()) {
    if (const Result<AppManifest> manifest = load_installed(id)) {
      orvex_tools::installed::Declared ticked;
      for (const auto& [tool, range] : manifest->tools) {
        if (std::ranges::find(args.tools, tool) != args.tools.end()) ticked.emplace(tool, range);
      }
      if (!ticked.empty()) {
        orvex_tools::env::SheetPort port(tool_dependents());
        rows = co_await orvex_tools::commands::install_consented(port, id, std::move(ticked));
      }
    }
  }

  Value done = co_await reload_if_replaced(std::move(env), std::move(answer));
  if (!rows.empty() && done.is_object()) done.as_object().set("tools", Value(Array(std::move(rows))));
  co_return done;
}

}  // namespace approved
}  // namespace orvex_apps::store
