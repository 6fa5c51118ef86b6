#include "desktop/workspaces/records.h"

#include <stdlib.h>

#include <system_error>

#include "desktop/settings/store.h"
#include "libs/platform/json/utf8.h"

namespace orvex_workspaces::workspaces {

std::vector<Workspace> list(Host& host) { return host.settings().get()->workspaces; }

std::optional<Workspace> get(Host& host, std::string_view id) {
  const auto now = host.settings().get();
  for (const Workspace& workspace : now->workspaces) {
    if (workspace.id == id) return workspace;
  }
  return std::nullopt;
}

std::optional<std::string> active_id(Host& host) {
  return host.settings().read([](const orvex_settings::settings::Settings& s) { return s.active_workspace; });
}

std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  return error ? path : canonical;
}

std::string path_text(const std::filesystem::path& path) { return orvex_json::lossy_utf8(path.native()); }

std::optional<Workspace> by_primary_path(Host& host, const std::filesystem::path& path) {
  const std::filesystem::path target = canonical_or_given(path);
  const auto now = host.settings().get();
  for (const Workspace& workspace : now->workspaces) {
    const std::optional<std::string> primary = workspace.primary_path();
    if (!primary) continue;
    // path's == compares component by component.
    if (canonical_or_given(*primary) == target) return workspace;
  }
  return std::nullopt;
}

std::string expand(std::string_view path) {
  if (path.size() <= 1 || !path.starts_with("~/")) return std::string(path);
  const char* home = ::getenv("HOME");
  std::string out = home != nullptr ? home : ".";
  out.append("/").append(path.substr(2));
  return out;
}

namespace trust {

Result<void> grant(Host& host, std::string_view id) {
  return host.settings().update([id](orvex_settings::settings::Settings& s) {
    for (Workspace& workspace : s.workspaces) {
      if (workspace.id == id) {
        workspace.folder_trusted = true;
        return;
      }
    }
  });
}

}  // namespace trust

}  // namespace orvex_workspaces::workspaces
