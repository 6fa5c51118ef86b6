#include "libs/agent/provider/orvexcode-provider/claude_cli_locate.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/white_space.h"

namespace orvexcode_provider::claude_cli {

namespace {

constexpr std::string_view kLogTarget = "orvexcode_provider::claude_cli";
constexpr std::array<std::string_view, 4> kCommonLocations = {"/opt/homebrew/bin/claude", "/usr/local/bin/claude",
                                                               "~/.local/bin/claude", "~/.npm-global/bin/claude"};

std::string lossy(std::string_view bytes) { return orvex_json::lossy_utf8(bytes); }

bool present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// One "--version" run: the collected run, or the start failure.
std::expected<orvex_process::Collected, std::error_code> probe(std::string program, bool on_path,
                                                              std::optional<std::string> enhanced_path,
                                                              const LocateInputs& inputs) {
  orvex_process::Spawn spawn{.program = std::move(program), .args = {"--version"}};
  if (enhanced_path) {
    spawn.search_path = on_path;
    spawn.search_in = *enhanced_path;
    spawn.env = {{"PATH", *enhanced_path}};
  }
  return orvex_process::run_collecting(std::move(spawn), inputs.probe_limit);
}

bool succeeded(const orvex_process::Collected& ran) {
  return ran.status && WIFEXITED(*ran.status) && WEXITSTATUS(*ran.status) == 0;
}

// The status as logged: the system's rendering, or the kill at the limit.
std::string shown_status(const orvex_process::Collected& ran) {
  return ran.status ? orvex_process::status_text(*ran.status) : "killed after the time limit";
}

std::string trimmed_err(const orvex_process::Collected& ran) { return std::string(orvex_text::trim(lossy(ran.err))); }

std::optional<std::string> try_explicit(const LocateInputs& inputs, const std::string& enhanced) {
  const std::optional<std::string> custom = inputs.env ? inputs.env(kPathVariable) : std::nullopt;
  if (!custom || custom->empty()) return std::nullopt;
  ORVEX_LOG_DEBUG(kLogTarget, "Checking custom Claude CLI path from ORVEXCODE_CLAUDE_CLI_PATH path={}", *custom);
  if (!present(*custom)) {
    ORVEX_LOG_WARN(kLogTarget, "Custom Claude CLI path does not exist path={}", *custom);
    return std::nullopt;
  }
  const auto ran = probe(*custom, false, enhanced, inputs);
  if (!ran) {
    ORVEX_LOG_WARN(kLogTarget, "Failed to execute custom Claude CLI path path={} error={}", *custom,
                   orvex_fs::os_error_text(ran.error()));
  } else if (succeeded(*ran)) {
    ORVEX_LOG_DEBUG(kLogTarget, "Using custom Claude CLI path path={}", *custom);
    return custom;
  } else {
    ORVEX_LOG_WARN(kLogTarget, "Custom Claude CLI path exists but failed to run path={} status={} stderr={}", *custom,
                   shown_status(*ran), trimmed_err(*ran));
  }
  return std::nullopt;
}

std::optional<std::string> try_path(const LocateInputs& inputs, const std::string& enhanced) {
  const auto ran = probe("claude", true, enhanced, inputs);
  if (!ran) {
    ORVEX_LOG_DEBUG(kLogTarget, "claude not found in PATH error={}", orvex_fs::os_error_text(ran.error()));
  } else if (succeeded(*ran)) {
    ORVEX_LOG_DEBUG(kLogTarget, "Found claude in PATH");
    return std::string("claude");
  } else {
    ORVEX_LOG_DEBUG(kLogTarget, "claude in PATH failed status={} stderr={}", shown_status(*ran), trimmed_err(*ran));
  }
  return std::nullopt;
}

std::optional<std::string> try_common(const LocateInputs& inputs, const std::string& enhanced) {
  ORVEX_LOG_DEBUG(kLogTarget, "Checking common installation locations home_dir={}",
                  inputs.home ? inputs.home->string() : std::string("none"));
  for (std::string_view location : kCommonLocations) {
    std::filesystem::path path;
    if (location.starts_with("~/")) {
      if (!inputs.home) continue;
      path = *inputs.home / location.substr(2);
    } else {
      path = location;
    }
    const bool there = present(path);
    ORVEX_LOG_DEBUG(kLogTarget, "Checking location path={} exists={}", path.string(), there);
    if (!there) continue;
    const auto ran = probe(path.string(), false, enhanced, inputs);
    if (!ran) {
      ORVEX_LOG_DEBUG(kLogTarget, "Failed to execute Claude CLI path={} error={}", path.string(),
                      orvex_fs::os_error_text(ran.error()));
    } else if (succeeded(*ran)) {
      ORVEX_LOG_DEBUG(kLogTarget, "Found Claude CLI at non-PATH location path={}", path.string());
      return path.string();
    } else {
      ORVEX_LOG_DEBUG(kLogTarget, "Claude CLI exists but failed to run path={} status={} stderr={}", path.string(),
                      shown_status(*ran), trimmed_err(*ran));
    }
  }
  return std::nullopt;
}

std::optional<std::string> try_npm(const LocateInputs& inputs) {
  ORVEX_LOG_DEBUG(kLogTarget, "Trying npm root lookup...");
  orvex_process::Spawn spawn{.program = "npm", .search_path = true, .args = {"root", "-g"}};
  // The process's own environment; its PATH is the one `inputs` gives.
  if (const auto path = inputs.env ? inputs.env("PATH") : std::nullopt) spawn.search_in = *path;
  const auto ran = orvex_process::run_collecting(std::move(spawn), inputs.probe_limit);
  if (!ran) {
    ORVEX_LOG_DEBUG(kLogTarget, "npm command not available");
    return std::nullopt;
  }
  if (!succeeded(*ran)) return std::nullopt;
  const std::string root(orvex_text::trim(lossy(ran->out)));
  ORVEX_LOG_DEBUG(kLogTarget, "Found npm global root npm_root={}", root);
  const auto candidate = npm_candidate(root);
  if (!candidate) return std::nullopt;
  const bool there = present(*candidate);
  ORVEX_LOG_DEBUG(kLogTarget, "Checking npm global bin path={} exists={}", candidate->string(), there);
  if (!there) return std::nullopt;
  const auto version = probe(candidate->string(), false, std::nullopt, inputs);
  if (!version || !succeeded(*version)) return std::nullopt;
  ORVEX_LOG_DEBUG(kLogTarget, "Found Claude CLI via npm root path={}", candidate->string());
  return candidate->string();
}

}  // namespace

LocateInputs LocateInputs::from_environment() {
  LocateInputs inputs;
  inputs.env = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !orvex_json::valid_utf8(value)) return std::nullopt;
    return std::string(value);
  };
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    inputs.home = home;
  } else {
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
      inputs.home = found->pw_dir;
    }
  }
  return inputs;
}

std::string build_enhanced_path(const LocateInputs& inputs) {
  std::vector<std::string> parts = {"/opt/homebrew/bin", "/usr/local/bin"};
  if (inputs.home) {
    parts.push_back(lossy((*inputs.home / ".local/bin").string()));
    parts.push_back(lossy((*inputs.home / ".npm-global/bin").string()));
    const std::filesystem::path nvm = *inputs.home / ".nvm/current/bin";
    if (present(nvm)) parts.push_back(lossy(nvm.string()));
  }
  if (const auto inherited = inputs.env ? inputs.env("PATH") : std::nullopt) parts.push_back(*inherited);
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined.push_back(':');
    joined.append(part);
  }
  return joined;
}

std::optional<std::filesystem::path> npm_candidate(std::string_view npm_root) {
  const std::filesystem::path root(npm_root);
  if (!root.has_relative_path()) return std::nullopt;
  const std::filesystem::path lib = root.parent_path();
  if (lib == root || !lib.has_relative_path()) return std::nullopt;
  return lib.parent_path() / "bin" / "claude";
}

std::optional<std::string> find_claude_cli(const LocateInputs& inputs) {
  ORVEX_LOG_DEBUG(kLogTarget, "Searching for Claude CLI...");
  const std::string enhanced = build_enhanced_path(inputs);
  if (auto found = try_explicit(inputs, enhanced)) return found;
  if (auto found = try_path(inputs, enhanced)) return found;
  if (auto found = try_common(inputs, enhanced)) return found;
  if (auto found = try_npm(inputs)) return found;
  ORVEX_LOG_WARN(kLogTarget, "Claude CLI not found in PATH or common locations");
  return std::nullopt;
}

const std::optional<std::string>& claude_cli_path() {
  static const std::optional<std::string> path = find_claude_cli(LocateInputs::from_environment());
  return path;
}

std::expected<void, error::ProviderError> check_cli_available() {
  if (!claude_cli_path()) return std::unexpected(error::ProviderError::internal(kNotFound));
  ORVEX_LOG_DEBUG(kLogTarget, "Claude CLI found");
  return {};
}

}  // namespace orvexcode_provider::claude_cli
