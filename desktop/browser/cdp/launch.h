// How the headless page's browser is found and started: its executable, its profile folder and
// its command line, all fixed; nothing comes from the settings.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_browser::cdp {

// Reads one variable of the environment; none when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
Environment process_environment();

// The program names looked for on PATH, in order.
inline constexpr std::string_view kProgramNames[] = {
    "chrome",          "chrome-browser",         "google-chrome-stable",  "google-chrome-beta",
    "google-chrome-dev", "google-chrome-unstable", "chromium",            "chromium-browser",
    "msedge",          "microsoft-edge",         "microsoft-edge-stable", "microsoft-edge-beta",
    "microsoft-edge-dev"};

// Where Debian installs Chromium, tried last.
inline constexpr std::string_view kDebianChromium = "/usr/bin/chromium";

// Why no browser was found.
inline constexpr std::string_view kNotFound = "Could not auto detect a chrome executable";

// The browser to start: `CHROME` when it names an existing file, else the first of the program
// names found on PATH (each name looked for in every PATH entry before the next name), else
// Debian's Chromium when it is there; else `kNotFound`.
std::expected<std::string, std::string> find_executable(const Environment& environment,
                                                        std::string_view debian_chromium = kDebianChromium);

// The page's own window and viewport, in CSS pixels.
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 800;
inline constexpr int kViewportWidth = 800;
inline constexpr int kViewportHeight = 600;

// What the command line depends on.
struct LaunchConfig {
  std::filesystem::path profile;
  // Without `VAVOVEZ_ER_CDP_HEAD` in the environment the browser runs headless.
  bool headless = true;
  // Chromium refuses to start sandboxed as root: only then is the sandbox turned off.
  bool no_sandbox = false;
  // "http://127.0.0.1:<port>" of the proxy every connection of the browser goes through, its
  // loopback ones included; none when empty.
  std::string proxy{};
};

// The configuration for a launch with this profile: headless unless `VAVOVEZ_ER_CDP_HEAD` is set
// (to any value, the empty one too); without the sandbox only for root.
LaunchConfig launch_config(const Environment& environment, std::filesystem::path profile, bool root);

// The browser's arguments after argv[0]: the DevTools pipe, the profile, no first run, none of the
// background traffic (QUIC, background networking, component updates, sync), then the page's own
// switches in order, the window size, headless or not, and the proxy (with nothing bypassing it).
std::vector<std::string> launch_args(const LaunchConfig& config);

// "<temp>/orvex-desktop-cdp-<this process's pid>-<uuid v4>", made with mode 0700; the system's
// error text when it cannot be. The browser's connection removes it once the browser has ended.
std::expected<std::filesystem::path, std::string> make_profile(const std::filesystem::path& temp);
// Removes the profiles in `temp` that runs of ours left behind: the folders of this user named as
// `make_profile` names them whose process has ended (a run killed before it could remove its own).
// Answers how many went.
std::size_t sweep_profiles(const std::filesystem::path& temp);

// `folder` made (with any missing parents) as this user's own private folder: a folder that is
// there already must be a real folder of this user's, and is then closed to everyone else.
std::expected<void, std::string> private_folder(const std::filesystem::path& folder);

}  // namespace orvex_browser::cdp
