#include "desktop/mcp-server/package_scope.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "desktop/agents/lib.h"
#include "desktop/settings/store.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/path.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_mcp_server::package_scope {

namespace {

namespace fs = std::filesystem;
using orvex_desktop_permissions::PermissionScope;


bool under(const fs::path& path, const fs::path& root) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// "your workspace folder is …", or that there is none (`why` added to the package refusal).
std::string folders_text(const Scope& scope, bool why) {
  if (scope.roots.empty()) {
    return why ? "you have no workspace folder (your window belongs to no workspace)" : "you have no workspace folder";
  }
  std::vector<std::string> roots;
  for (const fs::path& root : scope.roots) roots.push_back(orvex_json::path_text(root));
  return "your workspace folder is " + orvex_text::join(roots, ", ");
}

}  // namespace

std::expected<fs::path, std::string> canonical(std::string_view written) {
  const std::string text(orvex_text::trim(written));
  if (text.empty()) return std::unexpected("a path is needed");
  fs::path path(text);
  if (text.starts_with("~/")) {
    if (const char* home = std::getenv("HOME"); home != nullptr) path = fs::path(home) / text.substr(2);
  }
  if (!path.is_absolute()) return std::unexpected(text + " is not an absolute path; give the folder's full path");
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::unexpected("cannot resolve " + text + ": " + orvex_fs::os_error_text(ec));
  return resolved;
}

std::vector<fs::path> workspace_roots(env::McpHost& host, const std::optional<std::string>& workspace) {
  std::vector<fs::path> roots;
  if (!workspace) return roots;
  const auto settings = host.settings().get();
  for (const orvex_desktop_model::Workspace& listed : settings->workspaces) {
    if (listed.id != *workspace) continue;
    std::vector<std::string> candidates;
    if (std::optional<std::string> primary = listed.primary_path()) candidates.push_back(*primary);
    for (const auto& source : listed.sources) candidates.push_back(source.path);
    for (const std::string& candidate : candidates) {
      auto resolved = canonical(candidate);
      if (resolved && std::find(roots.begin(), roots.end(), *resolved) == roots.end()) roots.push_back(std::move(*resolved));
    }
    break;
  }
  return roots;
}

Scope Scope::of(env::McpHost& host, const orvex_wm_types::caller::Caller& caller) {
  Scope scope;
  scope.agent = caller.address();
  if (std::optional<orvex_agents::Instance> found = orvex_agents::resolve(host, scope.agent)) {
    if (!found->window_id.empty()) {
      scope.window = found->window_id;
      scope.workspace = host.workspace_of_window(found->window_id);
    }
  }
  scope.roots = workspace_roots(host, scope.workspace);
  return scope;
}

Scope Scope::of_workspace(env::McpHost& host, std::string requester, std::optional<std::string> workspace) {
  Scope scope;
  scope.agent = std::move(requester);
  scope.workspace = std::move(workspace);
  scope.roots = workspace_roots(host, scope.workspace);
  return scope;
}

bool Scope::in_workspace(const fs::path& path) const {
  return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return under(path, root); });
}

bool Scope::in_approved(env::McpHost& host, const fs::path& path) const {
  for (fs::path at = path;; at = at.parent_path()) {
    if (host.allows_command(kFolderGrant, orvex_json::path_text(at), agent, workspace)) return true;
    if (!at.has_parent_path() || at.parent_path() == at) return false;
  }
}

std::expected<Place, std::string> Scope::place(env::McpHost& host, const fs::path& path) const {
  if (in_workspace(path)) return Place::InWorkspace;
  if (in_approved(host, path)) return Place::Approved;
  return std::unexpected(refusal(path));
}

std::string Scope::refusal(const fs::path& path) const {
  return orvex_json::path_text(path) + " is outside your folders: " + folders_text(*this, true) +
         ", and the person has not approved it for you. A coding agent may only work on packages whose source is "
         "inside its workspace folder or a folder the person approved for it. Work inside your workspace, or call "
         "package_link on the folder to ask the person to approve it.";
}

std::expected<fs::path, std::string> upload_file(env::McpHost& host, const Scope& scope, std::string_view written) {
  auto resolved = canonical(written);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (!scope.in_workspace(*resolved) && !scope.in_approved(host, *resolved)) {
    return std::unexpected(orvex_json::path_text(*resolved) + " is outside your folders: " + folders_text(scope, false) +
                           ", and the person has not approved it for you. A seat may upload only files inside its "
                           "workspace folder or a folder the person approved for it. Copy the file into your "
                           "workspace first.");
  }
  std::error_code ec;
  if (fs::is_directory(*resolved, ec)) {
    return std::unexpected(orvex_json::path_text(*resolved) + " is a folder, and a seat uploads files only");
  }
  return resolved;
}

std::expected<std::string, std::string> seat_upload(env::McpHost& host, const orvex_wm_types::caller::Caller& caller,
                                                    const std::optional<std::string>& workspace,
                                                    std::string_view written) {
  const Scope scope = caller.holds<orvex_wm_types::caller::Caller::Agent>()
                          ? Scope::of(host, caller)
                          : Scope::of_workspace(host, caller.grant_requester(), workspace);
  auto file = upload_file(host, scope, written);
  if (!file) return std::unexpected(std::move(file.error()));
  return orvex_json::path_text(*file);
}

void approve_folder(env::McpHost& host, std::string agent, std::optional<std::string> workspace, const fs::path& folder) {
  (void)host.record_command_grant(PermissionScope::Session, std::string(kFolderGrant), orvex_json::path_text(folder), std::move(agent),
                                  std::move(workspace));
}

}  // namespace orvex_mcp_server::package_scope
