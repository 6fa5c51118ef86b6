#include "desktop/tools/paths.h"

#include <cstdlib>

namespace orvex_tools::paths {

std::filesystem::path tools_dir() {
  const char* variable = std::getenv("ORVEX_TOOLS_DIR");
  const char* home = std::getenv("HOME");
  return tools_dir_from(variable ? std::optional<std::string_view>(variable) : std::nullopt,
                        home ? std::optional<std::string_view>(home) : std::nullopt);
}

std::filesystem::path tools_dir_from(std::optional<std::string_view> tools_dir_variable,
                                     std::optional<std::string_view> home) {
  if (tools_dir_variable && !tools_dir_variable->empty()) return std::filesystem::path(*tools_dir_variable);
  return std::filesystem::path(home ? *home : std::string_view(".")) / ".orvex-desktop" / "tools";
}

std::filesystem::path version_dir(const std::filesystem::path& tools_dir, std::string_view id,
                                  std::string_view version, std::string_view arch) {
  return tools_dir / id / version / arch;
}

}  // namespace orvex_tools::paths
