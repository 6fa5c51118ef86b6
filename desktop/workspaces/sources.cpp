#include "desktop/workspaces/sources.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "desktop/settings/store.h"
#include "desktop/wm-types/args.h"
#include "desktop/workspaces/bridge.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_workspaces::workspaces {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_desktop_model::WorkspaceSource;
using orvex_json::Object;
using orvex_json::Value;

// The typed folder expanded and canonicalised, or "cannot resolve ...".
Result<std::filesystem::path> resolve_folder(std::string_view folder) {
  const std::string expanded = expand(folder);
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(expanded, error);
  if (error) {
    return std::unexpected(
        ApiError(code::not_found, "cannot resolve " + orvex_json::lossy_utf8(expanded) + ": " + error.message()));
  }
  return canonical;
}

WorkspaceSource local_source(std::string path, bool primary) {
  WorkspaceSource source;
  source.kind = orvex_desktop_model::local_kind();
  source.path = std::move(path);
  source.primary = primary;
  return source;
}

Result<orvex_wm_types::args::workspace::WorkspaceSourceArgs> source_args(Value args) {
  return orvex_wm_types::error::parse<orvex_wm_types::args::workspace::WorkspaceSourceArgs>(
      orvex_wm_types::error::optional(std::move(args)));
}

}  // namespace

Result<Value> add_source(Host& host, std::string_view id, std::string_view folder) {
  auto canonical = resolve_folder(folder);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  std::string path = path_text(*canonical);
  // The lookup runs under the store's lock with the change, and an unknown id saves nothing: a
  // success for a workspace that does not exist would report a folder added that went nowhere.
  auto saved =
      host.settings().update_unless_refused([id, &path](orvex_settings::settings::Settings& s) -> Result<void> {
        for (orvex_desktop_model::Workspace& workspace : s.workspaces) {
          if (workspace.id != id) continue;
          workspace.sources.push_back(local_source(path, false));
          return {};
        }
        return std::unexpected(ApiError(code::not_found, "no workspace " + std::string(id)));
      });
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (!*saved) return std::unexpected(std::move(saved->error()));
  return Value(Object{{"added", Value(std::move(path))}});
}

Result<Value> add_source_command(Host& host, Value args) {
  auto parsed = source_args(std::move(args));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return add_source(host, parsed->id, parsed->folder);
}

namespace sources {

Result<Value> set_folder(Host& host, std::string_view id, std::string_view folder) {
  auto canonical = resolve_folder(folder);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  std::string path = path_text(*canonical);
  std::error_code error;
  if (!std::filesystem::is_directory(*canonical, error)) {
    return std::unexpected(ApiError(code::invalid_args, path + " is not a folder"));
  }
  if (!canonical->has_relative_path()) {
    return std::unexpected(ApiError(code::invalid_args, "the root of the disk cannot be a workspace's folder"));
  }
  // As with a source added: an unknown id saves nothing.
  auto saved =
      host.settings().update_unless_refused([id, &path](orvex_settings::settings::Settings& s) -> Result<void> {
        for (orvex_desktop_model::Workspace& workspace : s.workspaces) {
          if (workspace.id != id) continue;
          const WorkspaceSource* old_primary = workspace.primary();
          std::vector<WorkspaceSource> rebuilt;
          rebuilt.push_back(local_source(path, true));
          for (const WorkspaceSource& source : workspace.sources) {
            if (source.primary || &source == old_primary || source.path == path) continue;
            rebuilt.push_back(source);
          }
          workspace.sources = std::move(rebuilt);
          return {};
        }
        return std::unexpected(ApiError(code::not_found, "no workspace " + std::string(id)));
      });
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (!*saved) return std::unexpected(std::move(saved->error()));
  Value answer(Object{{"id", Value(id)}, {"folder", Value(std::move(path))}});
  bridge::trace(host, "workspace", "folderSet", answer);
  return answer;
}

std::string default_folder() {
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (!error && cwd.has_relative_path()) return path_text(cwd);
  if (const char* home = ::getenv("HOME")) {
    std::string text = orvex_json::lossy_utf8(home);
    if (!orvex_text::trim(text).empty()) return text;
  }
  return ".";
}

}  // namespace sources

Result<Value> set_folder_command(Host& host, Value args) {
  auto parsed = source_args(std::move(args));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return sources::set_folder(host, parsed->id, parsed->folder);
}

}  // namespace orvex_workspaces::workspaces
