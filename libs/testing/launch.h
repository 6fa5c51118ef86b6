// One launch of the real `orvex-desktop` for tests: its own HOME (profile, log, secrets and task
// database inside it), port 0 and a known token, standard output and error kept in files, killed
// when the launch goes. Headless unless asked to run under a display. The program is killed too
// when the thread that launched it ends, however it ends (a test killed by a signal included).
//
// A test that ends by std::terminate (a joinable thread left behind, an exception out of a
// noexcept function) runs no destructor: then every launch still running, and every program named
// to `end_with_the_test`, is told on standard error with its pid and HOME and killed before the
// process aborts, so that no program outlives its test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_testing {

// The command token every launch runs with.
inline constexpr const char* kLaunchToken = "test-token-0123456789";

struct LaunchOptions {
  // Variables set (or replaced) in the program's environment, after the launch's own.
  std::vector<std::pair<std::string, std::string>> env{};
  // False: DISPLAY is emptied, so the program finds no display and runs headless. True: the
  // program gets `display_name` as DISPLAY, or this process's DISPLAY when none is given.
  bool display = false;
  std::optional<std::string> display_name{};
  // The program's arguments after its name.
  std::vector<std::string> args{};
  // The program's working folder (made when missing); this process's when absent.
  std::optional<std::filesystem::path> working_dir{};
  // A frontend folder copied to `<working_dir>/dist` before the start (the working folder is then
  // required), where the program looks for the UI's pages.
  std::optional<std::filesystem::path> frontend{};
};

class Launch {
 public:
  // Starts `program` in `home` (made when missing). A start that fails is a test failure and
  // leaves `pid()` at -1.
  Launch(const std::filesystem::path& program, const std::filesystem::path& home, LaunchOptions options = {});
  ~Launch();
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  std::filesystem::path profile() const { return home_ / ".orvex-desktop"; }
  pid_t pid() const { return pid_; }

  // Waits for the endpoint file of this process and answers its port.
  std::optional<int> port();
  // Waits for the program to end: its wait status, -1 when it cannot be had.
  int wait_exit();
  // The wait status once the program has ended, none while it runs; never waits (for
  // `eventually`).
  std::optional<int> exit_status();
  // Ends the program with SIGTERM and answers whether it exited with status 0; a program still
  // running 30 s later is killed and the answer is false.
  bool stop();

  std::string out() const;
  std::string err() const;
  std::string log() const;

 private:
  std::filesystem::path home_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// A program a launch led to that is not this process's child (the successor a restart started):
// ended with the test, and killed like the launches when the test ends by std::terminate.
void end_with_the_test(pid_t pid);
// Done with it: it has ended, or the test ended it itself.
void forget(pid_t pid);

// One command to a launched program's command port (POST /command with the launch token): its
// answer {"ok": …, "result" or "error": …}, JSON null when none could be read.
orvex_json::Value command(std::uint16_t port, std::string_view name, std::string_view args_json);
// The command's "result"; a test failure and JSON null when it answered none.
orvex_json::Value command_result(std::uint16_t port, std::string_view name, std::string_view args_json);

}  // namespace orvex_testing
