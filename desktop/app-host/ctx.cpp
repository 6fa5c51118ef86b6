#include "desktop/app-host/ctx.h"

#include <system_error>

namespace orvex_app_host {

std::optional<std::filesystem::path> AppCtx::workspace_dir() const {
  if (!workspace) return std::nullopt;
  std::optional<std::string> primary = workspace->primary_path();
  if (!primary) return std::nullopt;
  std::filesystem::path path(*primary);
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return std::nullopt;
  return path;
}

}  // namespace orvex_app_host
