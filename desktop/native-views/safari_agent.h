// The user-agent text that browser views present: a Safari of a recent version on Linux, so
// that sites serve their full pages to the embedded WebKit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex_native_views::safari_agent_adapter {

// The file the Safari version follows when it exists (it does on macOS only).
inline constexpr std::string_view kSystemVersionFile = "/System/Library/CoreServices/SystemVersion.plist";
// The version presented when the system names none of 26 or later.
inline constexpr std::string_view kDefaultVersion = "26.0";

// The Safari version for a system version property list: the text of the first <string> after
// the first <key>ProductVersion</key>, trimmed, as "major.minor" when the major number is 26 or
// more (a missing or unreadable minor is 0); none for an older or unreadable version.
std::optional<std::string> os_to_safari(std::string_view plist);

// `os_to_safari` of the property list's text, or "26.0".
std::string safari_version_of(std::string_view plist);

// The user agent for a Safari version.
std::string user_agent_for(std::string_view version);

// The Safari version, read once from `kSystemVersionFile` (an unreadable file counts as empty).
const std::string& safari_version();

// The user agent, made once: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like
// Gecko) Version/" + `safari_version()` + " Safari/605.1.15".
const std::string& user_agent();

}  // namespace orvex_native_views::safari_agent_adapter
