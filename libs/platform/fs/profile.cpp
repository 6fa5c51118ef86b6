#include "libs/platform/fs/profile.h"

#include <cstdlib>

#include "libs/platform/json/utf8.h"

namespace orvex_fs {

std::optional<std::string_view> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !orvex_json::valid_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

std::filesystem::path per_user_folder() {
  const auto home = env_text("HOME");
  return (home && !home->empty() ? std::filesystem::path(*home) : std::filesystem::path(".")) / ".orvex-desktop";
}

}  // namespace orvex_fs
