// A session bus of a test's own: `dbus-run-session` running a shell that prints the bus address
// and then waits on its input; closing that input ends the shell, and with it the bus. While it
// runs, DBUS_SESSION_BUS_ADDRESS names it. `playerctl` reads the program's MPRIS player on it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "libs/platform/process/spawn.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/programs.h"

namespace orvex_native_views::gtk::testing {

class SessionBus {
 public:
  // Whether the tools the bus and its reader need are installed.
  static bool available() {
    return orvex_testing::find_program("dbus-run-session") && orvex_testing::find_program("playerctl");
  }

  // Starts the bus and points DBUS_SESSION_BUS_ADDRESS at it.
  ::testing::AssertionResult start() {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      return ::testing::AssertionFailure() << "no pipes";
    }
    orvex_process::Spawn spawn;
    spawn.program = "dbus-run-session";
    spawn.search_path = true;
    spawn.args = {"--", "sh", "-c", "echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null"};
    spawn.stdin_fd = in[0];
    spawn.stdout_fd = out[1];
    spawn.own_process_group = true;
    auto pid = orvex_process::spawn(spawn);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    if (!pid) {
      ::close(out[0]);
      return ::testing::AssertionFailure() << "dbus-run-session did not start";
    }
    bus_ = *pid;
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    if (line.empty()) return ::testing::AssertionFailure() << "dbus-run-session printed no address";
    setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
    return ::testing::AssertionSuccess();
  }

  // Ends the bus (its shell's input closed) and waits for it.
  void stop() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (bus_ > 0) (void)orvex_process::wait_for(bus_);
    bus_ = 0;
  }
  ~SessionBus() { stop(); }

  // What `playerctl` prints for the program's player, without the line break; none when it fails.
  static std::optional<std::string> playerctl(const std::string& args) {
    std::optional<std::string> out = orvex_testing::run_capture("playerctl -p orvex " + args + " 2>/dev/null");
    if (out && !out->empty() && out->back() == '\n') out->pop_back();
    return out;
  }

  // Whether `playerctl` comes to print `expected` for `args`.
  static ::testing::AssertionResult shows(const std::string& args, const std::string& expected) {
    std::optional<std::string> seen;
    if (orvex_testing::eventually([&] { return (seen = playerctl(args)) == expected; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "playerctl " << args << " printed " << seen.value_or("<failed>")
                                         << ", not " << expected;
  }

 private:
  orvex_testing::SavedEnv env_{"DBUS_SESSION_BUS_ADDRESS"};
  int input_ = -1;
  pid_t bus_ = 0;
};

}  // namespace orvex_native_views::gtk::testing
