#include "desktop/terminal/workspaces.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <utility>

#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "desktop/workspaces/git.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/white_space.h"

namespace orvex_terminal::workspaces {

using orvex_desktop_model::Workspace;

std::vector<Workspace> list(orvex_host::host::Host& host) {
  return host.settings().read([](const orvex_settings::settings::Settings& s) { return s.workspaces; });
}

std::optional<Workspace> get(orvex_host::host::Host& host, std::string_view id) {
  return host.settings().read([id](const orvex_settings::settings::Settings& s) -> std::optional<Workspace> {
    for (const Workspace& workspace : s.workspaces) {
      if (workspace.id == id) return workspace;
    }
    return std::nullopt;
  });
}

std::string expand(std::string_view path) {
  if (path.size() < 2 || !path.starts_with("~/")) return std::string(path);
  const char* home = ::getenv("HOME");
  std::string out = home != nullptr && orvex_json::valid_utf8(home) ? std::string(home) : std::string(".");
  out.push_back('/');
  out.append(path.substr(2));
  return out;
}

std::optional<std::string> run_git(const std::string& folder, const std::vector<std::string>& args) {
  return run_git(folder, args, kGitLimit);
}

std::optional<std::string> run_git(const std::string& folder, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) {
  // Through the one git runner, for git's clean environment; the arguments as they are.
  return orvex_workspaces::workspaces::trimmed_success(orvex_workspaces::workspaces::run_git_call(
      {.folder = folder, .args = args, .access = orvex_workspaces::workspaces::GitAccess::persons}, limit));
}

}  // namespace orvex_terminal::workspaces
