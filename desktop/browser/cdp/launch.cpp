#include "desktop/browser/cdp/launch.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "libs/platform/fs/file.h"
#include "libs/platform/hash/uuid.h"

namespace orvex_browser::cdp {

namespace {

// Whether something that is not a folder is at `path` (following links, as exec does).
bool names_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Whether `path` is a file this user may run.
bool runnable(const std::filesystem::path& path) { return names_file(path) && ::access(path.c_str(), X_OK) == 0; }

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::expected<std::string, std::string> find_executable(const Environment& environment,
                                                        std::string_view debian_chromium) {
  if (const std::optional<std::string> chrome = environment("CHROME"); chrome && !chrome->empty() && names_file(*chrome)) {
    return *chrome;
  }
  const std::string path = environment("PATH").value_or("");
  for (const std::string_view name : kProgramNames) {
    for (std::size_t start = 0; start <= path.size();) {
      const std::size_t end = std::min(path.find(':', start), path.size());
      const std::string_view entry = std::string_view(path).substr(start, end - start);
      // An empty entry is the working folder, as for the shell.
      const std::filesystem::path candidate = std::filesystem::path(entry.empty() ? "." : std::string(entry)) / name;
      if (runnable(candidate)) return candidate.string();
      start = end + 1;
    }
  }
  if (runnable(debian_chromium)) return std::string(debian_chromium);
  return std::unexpected(std::string(kNotFound));
}

LaunchConfig launch_config(const Environment& environment, std::filesystem::path profile, bool root) {
  return LaunchConfig{.profile = std::move(profile),
                      .headless = !environment("VAVOVEZ_ER_CDP_HEAD").has_value(),
                      .no_sandbox = root};
}

std::vector<std::string> launch_args(const LaunchConfig& config) {
  std::vector<std::string> args = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + config.profile.string(),
      "--no-first-run",
      "--disable-quic",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // The page's own switches, in this order.
      "--disable-gpu",
      "--disable-dev-shm-usage",
      "--disable-extensions",
      "--force-color-profile=srgb",
      "--hide-scrollbars",
      "--window-size=" + std::to_string(kWindowWidth) + "," + std::to_string(kWindowHeight),
  };
  if (config.headless) args.emplace_back("--headless");
  if (config.no_sandbox) args.emplace_back("--no-sandbox");
  if (!config.proxy.empty()) {
    args.emplace_back("--proxy-server=" + config.proxy);
    // Chromium lets loopback addresses bypass a proxy unless told otherwise.
    args.emplace_back("--proxy-bypass-list=<-loopback>");
  }
  return args;
}

namespace {
constexpr std::string_view kProfilePrefix = "orvex-desktop-cdp-";
}  // namespace

std::expected<std::filesystem::path, std::string> make_profile(const std::filesystem::path& temp) {
  const std::filesystem::path profile =
      temp / (std::string(kProfilePrefix) + std::to_string(::getpid()) + "-" + orvex_hash::Uuid::new_v4().to_string());
  // A new name each time: a folder already there (made by someone else) is refused, not reused.
  if (::mkdir(profile.c_str(), 0700) != 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
  return profile;
}

std::size_t sweep_profiles(const std::filesystem::path& temp) {
  std::size_t removed = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kProfilePrefix)) continue;
    // The pid, then "-" and a uuid of 36 characters.
    const std::string_view rest = std::string_view(name).substr(kProfilePrefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || rest.size() != dash + 1 + 36) continue;
    pid_t pid = 0;
    bool digits = true;
    for (const char c : rest.substr(0, dash)) {
      digits = digits && c >= '0' && c <= '9' && pid < 100'000'000;
      if (digits) pid = pid * 10 + (c - '0');
    }
    if (!digits || pid <= 0 || pid == ::getpid()) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // its run goes on (or is another user's)
    if (!orvex_fs::remove_tree(entry.path())) ++removed;
  }
  return removed;
}

std::expected<void, std::string> private_folder(const std::filesystem::path& folder) {
  const std::expected<void, std::error_code> made =
      orvex_fs::ensure_private_folder(folder, orvex_fs::ExistingFolder::tighten);
  if (!made) return std::unexpected(made.error().message());
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return std::unexpected(folder.string() + " is not a private folder of this user's");
  }
  return {};
}

}  // namespace orvex_browser::cdp
