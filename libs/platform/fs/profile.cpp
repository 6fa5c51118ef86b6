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

std::optional<std::filesystem::path> named_or_home_folder(const char* name) {
  if (const auto named = env_text(name); named && !named->empty()) return std::filesystem::path(*named);
  if (const auto home = env_text("HOME")) return std::filesystem::path(*home) / ".orvex-desktop";
  return std::nullopt;
}

}  // namespace orvex_fs
