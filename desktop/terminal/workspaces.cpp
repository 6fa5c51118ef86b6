#include "desktop/terminal/workspaces.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <utility>

#include "desktop/host/host.h"
#include "desktop/settings/store.h"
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
  orvex_process::Spawn spawn;
  spawn.program = "git";
  spawn.search_path = true;
  spawn.args.reserve(args.size() + 2);
  spawn.args.emplace_back("-C");
  spawn.args.push_back(folder);
  spawn.args.insert(spawn.args.end(), args.begin(), args.end());
  auto ran = orvex_process::run_collecting(std::move(spawn), limit);
  if (!ran || !ran->status || !WIFEXITED(*ran->status) || WEXITSTATUS(*ran->status) != 0) return std::nullopt;
  return std::string(orvex_text::trim(orvex_json::lossy_utf8(ran->out)));
}

}  // namespace orvex_terminal::workspaces
