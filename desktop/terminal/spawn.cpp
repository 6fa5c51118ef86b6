#include "desktop/terminal/spawn.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "libs/platform/log/log.h"
#include "libs/platform/priority/priority.h"
#include "libs/platform/process/spawn.h"

namespace orvex_terminal::pty::spawn {

namespace {

constexpr std::string_view kLogTarget = "orvex_terminal::pty::spawn";

SystemError system_error(int error) {
  const std::error_code kind(error, std::system_category());
  return SystemError{.kind = kind, .text = kind.message()};
}

SystemError invalid_input(std::string text) {
  return SystemError{.kind = std::make_error_code(std::errc::invalid_argument), .text = std::move(text)};
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string status_text(const std::optional<ExitStatus>& status) {
  if (!status) return "none";
  std::string text = "code " + std::to_string(status->code);
  if (status->signal) text += ", signal " + *status->signal;
  return text;
}

}  // namespace

std::expected<std::optional<ExitStatus>, SystemError> reap(pid_t pid, bool block) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (got == pid) break;
    if (got == 0) return std::optional<ExitStatus>();  // still running
    if (errno == EINTR) continue;
    if (errno == ECHILD) return std::optional<ExitStatus>(ExitStatus{.code = 1});
    return std::unexpected(system_error(errno));
  }
  const int low = status & 0x7f;
  if (low >= 1 && low <= 126) {
    return std::optional<ExitStatus>(ExitStatus{.code = 1, .signal = "Signal " + std::to_string(low)});
  }
  return std::optional<ExitStatus>(ExitStatus{.code = static_cast<std::uint32_t>((status >> 8) & 0xff)});
}

std::expected<void, SystemError> PidKiller::kill() const {
  if (::kill(pid_, SIGHUP) != 0) return std::unexpected(system_error(errno));
  return {};
}

std::string PidKiller::debug() const { return "PidKiller(" + std::to_string(pid_) + ")"; }

std::optional<pid_t> SpawnedChild::process_id() const noexcept {
  if (pid_ < 0) return std::nullopt;
  return pid_;
}

std::expected<std::optional<ExitStatus>, SystemError> SpawnedChild::try_wait() {
  if (status_) return status_;
  auto reaped = reap(pid_, false);
  if (!reaped) return std::unexpected(reaped.error());
  if (*reaped) status_ = *reaped;
  return *reaped;
}

std::expected<ExitStatus, SystemError> SpawnedChild::wait() {
  if (status_) return *status_;
  auto reaped = reap(pid_, true);
  if (!reaped) return std::unexpected(reaped.error());
  status_ = reaped->value_or(ExitStatus{.code = 1});  // a blocking wait always collects
  return *status_;
}

std::expected<void, SystemError> SpawnedChild::kill() {
  auto ended = try_wait();
  if (ended && *ended) return {};
  if (::kill(pid_, SIGHUP) != 0) return std::unexpected(system_error(errno));
  ended = try_wait();
  if (ended && *ended) return {};
  for (int check = 0; check < 4; ++check) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended = try_wait();
    if (!ended) return std::unexpected(ended.error());
    if (*ended) return {};
  }
  // The shell leads its own process group (it leads its session), and its pid cannot have been
  // reused while it is uncollected: the forced kill takes what it started in the group with it.
  if (::kill(-pid_, SIGKILL) != 0 && ::kill(pid_, SIGKILL) != 0) return std::unexpected(system_error(errno));
  auto waited = wait();
  if (!waited) return std::unexpected(waited.error());
  return {};
}

std::string SpawnedChild::debug() const {
  return "SpawnedChild { pid: " + std::to_string(pid_) + ", status: " + status_text(status_) + " }";
}

std::expected<SpawnedChild, SystemError> spawn(std::string_view device_path, const Spawn& spawn) {
  if (spawn.argv.empty()) return std::unexpected(invalid_input("nothing to spawn"));
  orvex_process::TerminalSpawn start{
      .program = spawn.argv.front(), .argv = spawn.argv, .terminal = std::string(device_path)};
  bool nul = has_nul(device_path) || (spawn.folder && has_nul(*spawn.folder));
  for (const std::string& argument : spawn.argv) nul = nul || has_nul(argument);
  start.env.reserve(spawn.env.size());
  for (const auto& [name, value] : spawn.env) {
    nul = nul || has_nul(name) || has_nul(value);
    start.env.push_back(name + "=" + value);
  }
  if (nul) return std::unexpected(invalid_input("a NUL byte in a spawn argument"));
  start.working_dir = spawn.folder;
  const auto pid = orvex_process::spawn_on_terminal(start);
  if (!pid) return std::unexpected(system_error(pid.error().value()));
  if (spawn.background) {
    // Raising a process's own nice value needs no privilege; should it be refused all the same,
    // the shell runs on at the program's priority.
    const int nice = orvex_native_views::priority::nice_of(orvex_native_views::priority::QosClass::Utility).value_or(0);
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(*pid), nice) != 0) {
      ORVEX_LOG_WARN(kLogTarget, "could not lower shell {} to the utility class: {}", *pid, system_error(errno).text);
    }
  }
  return SpawnedChild(*pid);
}

std::optional<std::string> cwd_of(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  char path[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return std::nullopt;
  return std::string(path, static_cast<std::size_t>(n));
}

}  // namespace orvex_terminal::pty::spawn
