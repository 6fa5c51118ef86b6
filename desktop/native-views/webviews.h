// Which website data store the web views get: the choice made once at start-up between WebKit's
// default store and the profile's own, the folder of the profile's own store, and the error of a
// web view asked for on a private store that is not open.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvex_native_views {

namespace webviews {

// The error text of a web view that cannot get the isolation it was asked for:
// "isolation_unavailable: " + message.
std::string isolation_unavailable(std::string_view message);

// The message of `isolation_unavailable` for a private store key that is not open.
inline constexpr std::string_view kPrivateStoreNotOpen = "the private data store is not open";

}  // namespace webviews

namespace process_pool {

// Whether shared web views keep their website data in the profile's own store: only when the
// program runs under a redirected home (`redirected`, the HOME it runs under) that is set, not
// empty, and either the real home (the user database's) is unknown or names another folder.
// Paths are compared component by component, so a trailing slash makes no difference.
bool shared_store_for(const std::optional<std::filesystem::path>& redirected,
                      const std::optional<std::filesystem::path>& real);

// Start-up, once before the first web view: keeps `shared_store_for`'s answer in the process-wide
// flag, and logs at info when the profile's own store is chosen.
void choose_shared_store(const std::optional<std::filesystem::path>& redirected,
                         const std::optional<std::filesystem::path>& real);

// The process-wide flag `choose_shared_store` set (false before it ran).
bool uses_profile_store();

// The folder of the profile's own store: "webkit" in the per-user folder under HOME
// (~/.orvex-desktop/webkit/), made private (0700) when missing or looser. The GTK layer gives it to
// WebKit as the persistent data and cache folder of shared web views when `uses_profile_store`.
// A folder that cannot be made is warned about here; the shared views then keep WebKit's own store.
std::expected<std::filesystem::path, std::error_code> profile_store_folder();

}  // namespace process_pool

}  // namespace orvex_native_views
