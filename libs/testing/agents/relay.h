// Running the hook relay script as an agent program's hook runs it: `/bin/sh relay.sh` with the
// event's JSON on standard input, the hook variables in an environment of its own (PATH, HOME and
// TMPDIR besides), within a time limit.
//
//   auto ran = orvex_testing::agents::run_relay(script, R"({"hook_event_name":"Stop"})",
//                                               {{"ORVEX_HOOK_URL", url}, {"ORVEX_PTY_FILE_HOOK_HEADER", header}});
//   EXPECT_EQ(ran.out, "{}\n");
//
// Header only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/process/spawn.h"
#include "libs/testing/files.h"

namespace orvex_testing::agents {

// What a relay run printed and how it ended; `status` none when it ran past the limit (it was
// killed) or could not start.
struct RelayRun {
  std::optional<int> status;
  std::string out;
  std::string err;
  // The exit code when it exited; -1 otherwise.
  int exit_code() const { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }
};

// The lines every relay run gets: the system PATH (so the system's curl), and the caller's HOME
// and TMPDIR when set.
inline std::vector<std::pair<std::string, std::string>> relay_base_env() {
  std::vector<std::pair<std::string, std::string>> env{{"PATH", "/usr/bin:/bin"}};
  for (const char* name : {"HOME", "TMPDIR"}) {
    if (const char* value = std::getenv(name)) env.emplace_back(name, value);
  }
  return env;
}

// Runs the script with `body` on its standard input and `vars` added to (or replacing entries of)
// the base environment.
inline RelayRun run_relay(const std::filesystem::path& script, std::string_view body,
                          std::vector<std::pair<std::string, std::string>> vars,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const TempDir scratch("orvex-relay-input");
  const std::filesystem::path input = scratch.path() / "event.json";
  write_file(input, body);
  const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return RelayRun{};
  std::vector<std::pair<std::string, std::string>> env = relay_base_env();
  for (auto& var : vars) {
    // A variable given replaces the base's of that name.
    std::erase_if(env, [&](const auto& entry) { return entry.first == var.first; });
    env.push_back(std::move(var));
  }
  orvex_process::Spawn spawn;
  spawn.program = "/bin/sh";
  spawn.args = {script.string()};
  spawn.stdin_fd = fd;
  spawn.env = std::move(env);
  spawn.env_only = true;
  auto ran = orvex_process::run_collecting(std::move(spawn), limit);
  ::close(fd);
  if (!ran) return RelayRun{};
  return RelayRun{.status = ran->status, .out = std::move(ran->out), .err = std::move(ran->err)};
}

}  // namespace orvex_testing::agents
