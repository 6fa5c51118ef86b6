#include "desktop/telemetry/env_path.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/process/spawn.h"


namespace orvex_telemetry::env_path {
namespace {

constexpr std::string_view kTarget = "orvex_telemetry::env_path";
constexpr std::string_view kBeginMarker = "__ORVEX_PATH_BEGIN__";
constexpr std::string_view kEndMarker = "__ORVEX_PATH_END__";
constexpr std::chrono::seconds kProbeLimit(2);
constexpr std::chrono::milliseconds kPollEvery(10);
// What a login shell prints is kept up to this size; a shell that prints more is not believed.
constexpr std::size_t kMaxProbeOutput = 1 << 20;

// After the probed folders, in this order: the person's own installs (~/.local/bin, where pip,
// pipx and most per-user installers put programs), then the machine's local installs, then the
// distribution's folders, so that among appended folders the more specific one is found first;
// within each level bin comes before sbin, and the merged-/usr /bin and /sbin come last.
constexpr std::string_view kUserFallback = ".local/bin";
constexpr const char* kSystemFallbacks[] = {"/usr/local/bin", "/usr/local/sbin", "/usr/bin", "/usr/sbin", "/bin",
                                            "/sbin"};

// The shell prints its own PATH between the two markers.
std::string probe_script() {
  std::string script = "printf '";
  script.append(kBeginMarker);
  script.append("%s");
  script.append(kEndMarker);
  script.append("' \"$PATH\"");
  return script;
}

// Reads what is in the pipe now, without waiting; keeps at most kMaxProbeOutput bytes.
struct ProbeOutput {
  int fd = -1;
  std::string text;
  bool open = true;      // no end of file yet
  bool failed = false;   // a read failed or the output grew too large
  void drain() {
    char buffer[8192];
    while (open && !failed) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        if (text.size() + static_cast<std::size_t>(n) > kMaxProbeOutput) {
          failed = true;
        } else {
          text.append(buffer, static_cast<std::size_t>(n));
        }
      } else if (n == 0) {
        open = false;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
      } else if (errno != EINTR) {
        failed = true;
      }
    }
  }
};

// The PATH the login shell reports, or none.
std::optional<std::string> probe(const char* shell) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);

  const auto start = std::chrono::steady_clock::now();
  const auto spawned = orvex_process::spawn(orvex_process::Spawn{
      .program = shell,
      .search_path = true,
      .args = {"-l", "-c", probe_script()},
      .stdout_fd = out[1],
      .env = {{"ORVEX_PATH_PROBE", "1"}},
  });
  ::close(out[1]);
  ProbeOutput output;
  output.fd = out[0];
  if (!spawned) {
    ::close(out[0]);
    return std::nullopt;
  }
  const pid_t pid = *spawned;

  // Waits for the shell to exit, reading what it prints meanwhile so that a talkative login shell
  // never blocks on a full pipe.
  int status = 0;
  for (;;) {
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) break;
    if (waited < 0 && errno != EINTR) {
      ::close(out[0]);
      return std::nullopt;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= kProbeLimit) {
      ::kill(pid, SIGKILL);
      pid_t reaped;
      do {
        reaped = ::waitpid(pid, &status, 0);
      } while (reaped < 0 && errno == EINTR);
      ::close(out[0]);
      ORVEX_LOG_WARN(kTarget, "login shell did not report PATH within {}s; using fallbacks", kProbeLimit.count());
      return std::nullopt;
    }
    if (output.open && !output.failed) {
      pollfd readable{out[0], POLLIN, 0};
      ::poll(&readable, 1, static_cast<int>(kPollEvery.count()));
      output.drain();
    } else {
      std::this_thread::sleep_for(kPollEvery);
    }
  }
  // All the shell printed is in the pipe by now. What is not there yet can only come from a
  // process it left behind, which is not waited for.
  output.drain();
  ::close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.failed || !orvex_json::valid_utf8(output.text)) {
    return std::nullopt;
  }
  const std::string_view text = output.text;
  const std::size_t begin = text.find(kBeginMarker);
  if (begin == std::string_view::npos) return std::nullopt;
  const std::size_t from = begin + kBeginMarker.size();
  const std::size_t end = text.find(kEndMarker, from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(from, end - from));
}

// A folder's text compared component by component: doubled and trailing slashes and "."
// components make no difference.
std::string folder_key(std::string_view folder) {
  std::string key;
  if (folder.starts_with('/')) key.push_back('/');
  bool first = true;
  while (!folder.empty()) {
    const std::size_t slash = folder.find('/');
    const std::string_view part = folder.substr(0, slash);
    folder = slash == std::string_view::npos ? std::string_view() : folder.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (!first) key.push_back('/');
    key.append(part);
    first = false;
  }
  return key;
}

std::vector<std::string_view> entries(std::string_view path) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t colon = path.find(':');
    out.push_back(path.substr(0, colon));
    if (colon == std::string_view::npos) return out;
    path.remove_prefix(colon + 1);
  }
}

std::vector<std::string> fallback_folders() {
  std::vector<std::string> folders;
  if (const char* home = std::getenv("HOME"); home != nullptr && orvex_json::valid_utf8(home)) {
    if (std::string_view(home).starts_with('/')) folders.push_back((std::filesystem::path(home) / kUserFallback).string());
  }
  for (const char* folder : kSystemFallbacks) folders.emplace_back(folder);
  return folders;
}

}  // namespace

std::vector<std::string> repair() {
  if (std::getenv("ORVEX_NO_PATH_REPAIR") != nullptr) {
    ORVEX_LOG_DEBUG(kTarget, "PATH repair skipped: ORVEX_NO_PATH_REPAIR is set");
    return {};
  }
  // Kept as the bytes it is: a folder whose name is not UTF-8 stays on PATH like any other.
  const char* current_path = std::getenv("PATH");
  const std::string current = current_path != nullptr ? current_path : "";

  std::optional<std::string> probed;
  if (const char* shell = std::getenv("SHELL"); shell != nullptr && *shell != '\0' && orvex_json::valid_utf8(shell)) {
    probed = probe(shell);
  }

  std::vector<std::string_view> current_entries = entries(current);
  std::unordered_set<std::string> known;
  for (const std::string_view entry : current_entries) known.insert(folder_key(entry));

  std::vector<std::string> candidates;
  if (probed) {
    for (const std::string_view entry : entries(*probed)) candidates.emplace_back(entry);
  }
  for (std::string& folder : fallback_folders()) candidates.push_back(std::move(folder));

  std::vector<std::string> appended;
  for (const std::string& candidate : candidates) {
    // Only absolute folders: a relative one would name a different folder in every working folder.
    if (!candidate.starts_with('/')) continue;
    std::string key = folder_key(candidate);
    if (known.contains(key)) continue;
    std::error_code error;
    if (!std::filesystem::is_directory(candidate, error)) continue;
    known.insert(std::move(key));
    appended.push_back(candidate);
  }
  if (appended.empty()) return appended;

  std::string repaired;
  for (const std::string_view entry : current_entries) {
    if (entry.empty()) continue;
    repaired.append(entry);
    repaired.push_back(':');
  }
  std::string listed;
  for (const std::string& folder : appended) {
    repaired.append(folder);
    repaired.push_back(':');
    if (!listed.empty()) listed.append(", ");
    listed.append(folder);
  }
  repaired.pop_back();
  ::setenv("PATH", repaired.c_str(), 1);
  ORVEX_LOG_INFO(kTarget, "PATH repaired for a GUI launch; appended {}", listed);
  return appended;
}

}  // namespace orvex_telemetry::env_path
