#include "desktop/native-views/webviews.h"

#include <atomic>
#include <vector>

#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/log/log.h"

namespace orvex_native_views {

namespace webviews {

std::string isolation_unavailable(std::string_view message) {
  std::string text = "isolation_unavailable: ";
  text += message;
  return text;
}

}  // namespace webviews

namespace process_pool {
namespace {

constexpr std::string_view kLogTarget = "orvex_native_views::webviews::process_pool";

std::atomic<bool> profile_store_flag{false};

// The components of a path with the empty ones (a trailing or doubled separator) and inner "."
// left out, as a path comparison by components sees them.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path) {
    if (part.empty()) continue;
    if (part == "." && !parts.empty()) continue;
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

bool shared_store_for(const std::optional<std::filesystem::path>& redirected,
                      const std::optional<std::filesystem::path>& real) {
  if (!redirected || redirected->empty()) return false;
  if (!real) return true;
  return components(*redirected) != components(*real);
}

void choose_shared_store(const std::optional<std::filesystem::path>& redirected,
                         const std::optional<std::filesystem::path>& real) {
  const bool own = shared_store_for(redirected, real);
  profile_store_flag.store(own);
  if (own) {
    ORVEX_LOG_INFO(kLogTarget,
                   "web data: the home is redirected, so the shared webviews keep their cookies in the profile's own "
                   "store");
  }
}

bool uses_profile_store() { return profile_store_flag.load(); }

std::expected<std::filesystem::path, std::error_code> profile_store_folder() {
  std::filesystem::path folder = orvex_fs::per_user_folder() / "webkit";
  if (auto made = orvex_fs::ensure_private_folder(folder, orvex_fs::ExistingFolder::tighten); !made) {
    ORVEX_LOG_WARN(kLogTarget,
                   "web data: the profile's own store could not be opened; cookies on this redirected home will not "
                   "survive a relaunch");
    ORVEX_LOG_DEBUG(kLogTarget, "web data: {}: {}", folder.string(), made.error().message());
    return std::unexpected(made.error());
  }
  return folder;
}

}  // namespace process_pool

}  // namespace orvex_native_views
