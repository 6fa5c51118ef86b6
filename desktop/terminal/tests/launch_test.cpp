#include "desktop/terminal/launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/pty.h"

namespace orvex_terminal::pty {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every variable the launch looks at, saved and put back; each case starts from them unset.
class LaunchEnv : public ::testing::Test {
 protected:
  LaunchEnv() {
    for (const char* name : kNames) ::unsetenv(name);
    home_ = std::filesystem::canonical(temp_.path()).string() + "/home";
    std::filesystem::create_directory(home_);
    ::setenv("HOME", home_.c_str(), 1);
  }
  static void set(const std::vector<std::pair<const char*, const char*>>& vars) {
    for (const auto& [name, value] : vars) ::setenv(name, value, 1);
  }

  static constexpr std::initializer_list<const char*> kNames = {"SHELL",
                                                                "TERM",
                                                                "COLORTERM",
                                                                "LANG",
                                                                "LC_ALL",
                                                                "LC_CTYPE",
                                                                "HOME",
                                                                "CLAUDECODE",
                                                                "CLAUDE_CODE_SESSION_ID",
                                                                "CLAUDE_CODE_CHILD_SESSION",
                                                                "VAVOVEZ_ER_TOKEN",
                                                                "ORVEX_EXTRA"};
  orvex_testing::SavedEnv saved_{kNames};
  orvex_testing::TempDir temp_;
  std::string home_;
};

std::string account_shell() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr && entry->pw_shell != nullptr && *entry->pw_shell != '\0' ? entry->pw_shell : "/bin/bash";
}

TEST_F(LaunchEnv, TheShellIsSHELLThenTheAccountsThenBash) {
  EXPECT_EQ(default_shell(), account_shell());
  set({{"SHELL", "/bin/sh"}});
  EXPECT_EQ(default_shell(), "/bin/sh");
  set({{"SHELL", ""}});
  EXPECT_EQ(default_shell(), "");  // set: taken as it is
  set({{"SHELL", "/bin/\xff"}});
  EXPECT_EQ(default_shell(), account_shell());  // not text
}

TEST_F(LaunchEnv, TheLaunchFollowsTheProgramsEnvironment) {
  const std::string file = home_ + "/a-file";
  orvex_testing::write_file(file, "x");
  const std::string dir = home_ + "/work";
  std::filesystem::create_directory(dir);
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> env;
    std::optional<std::string> folder;
    std::optional<std::string> command;
    std::vector<std::string> argv;
    std::vector<std::string> remove;
    Pairs set;
    std::optional<std::string> expected_folder;
  };
  const Pairs base = {{"SHELL", "/bin/bash"}, {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};
  const auto with = [](Pairs pairs, const Pairs& more) {
    pairs.insert(pairs.end(), more.begin(), more.end());
    return pairs;
  };
  const Pairs locale = {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "C.UTF-8"}};
  const std::vector<Case> cases = {
      {"LANG kept", {{"SHELL", "/bin/bash"}, {"LANG", "de_DE.UTF-8"}}, dir, {}, {"/bin/bash", "-l"}, {}, base, dir},
      {"LC_CTYPE counts",
       {{"SHELL", "/bin/bash"}, {"LC_CTYPE", "de_DE.UTF-8"}},
       {},
       "ls",
       {"/bin/bash", "-l", "-c", "ls"},
       {},
       base,
       home_},
      {"an empty LC_ALL does not",
       {{"SHELL", "/bin/bash"}, {"LC_ALL", ""}},
       {},
       {},
       {"/bin/bash", "-l"},
       {},
       with(base, locale),
       home_},
      {"markers and the token removed",
       {{"SHELL", "/bin/bash"},
        {"LANG", "C"},
        {"CLAUDECODE", "1"},
        {"CLAUDE_CODE_CHILD_SESSION", "x"},
        {"VAVOVEZ_ER_TOKEN", "secret"}},
       file,
       {},
       {"/bin/bash", "-l"},
       {"CLAUDECODE", "CLAUDE_CODE_CHILD_SESSION", "VAVOVEZ_ER_TOKEN"},
       base,
       home_},
      {"a missing folder",
       {{"SHELL", "/bin/bash"}, {"LANG", "C"}},
       home_ + "/missing",
       {},
       {"/bin/bash", "-l"},
       {},
       base,
       home_},
      {"no HOME either",
       {{"SHELL", "/bin/bash"}, {"LANG", "C"}, {"HOME", "/nonexistent"}},
       home_ + "/missing",
       {},
       {"/bin/bash", "-l"},
       {},
       base,
       std::nullopt},
  };
  for (const Case& c : cases) {
    for (const char* name : kNames) ::unsetenv(name);
    ::setenv("HOME", home_.c_str(), 1);
    set(c.env);
    const ShellLaunch launch = ShellLaunch::build(c.folder, c.command, true, {{"ORVEX_EXTRA", "1"}, {"TERM", "again"}});
    EXPECT_EQ(launch.argv, c.argv) << c.what;
    EXPECT_EQ(launch.remove, c.remove) << c.what;
    EXPECT_EQ(launch.set, with(c.set, {{"ORVEX_EXTRA", "1"}, {"TERM", "again"}})) << c.what;
    EXPECT_EQ(launch.folder, c.expected_folder) << c.what;
    EXPECT_TRUE(launch.background) << c.what;
  }
}

TEST_F(LaunchEnv, TheEnvironmentKeepsItsOrderWithoutTheRemovedAndTheSetNames) {
  set({{"LANG", "C"}, {"TERM", "dumb"}, {"CLAUDECODE", "1"}, {"ORVEX_EXTRA", "old"}});
  const ShellLaunch launch = ShellLaunch::build({}, {}, false, {{"ORVEX_EXTRA", "new"}});
  const auto env = launch.environment();
  Pairs expected;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (name != "CLAUDECODE" && name != "TERM" && name != "SHELL" && name != "COLORTERM" && name != "ORVEX_EXTRA") {
      expected.emplace_back(name, text.substr(text.find('=') + 1));
    }
  }
  expected.insert(expected.end(), launch.set.begin(), launch.set.end());
  EXPECT_EQ(env, expected);
}

// What the shell itself sees: its environment, its folder, its arguments and its descriptors.
struct Seen {
  std::map<std::string, std::string> env;
  std::string cwd;
  std::string output;
};

Seen run_launch(const ShellLaunch& launch) {
  Seen seen;
  auto pair = PtyPair::open(PtySize{});
  if (!pair) {
    ADD_FAILURE() << pair.error();
    return seen;
  }
  auto child = launch.spawn(*pair);
  if (!child) {
    ADD_FAILURE() << child.error();
    return seen;
  }
  seen.output = orvex_testing::read_to_end(pair->master());
  std::istringstream lines(seen.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("cwd=")) {
      seen.cwd = line.substr(4);
    } else if (const std::size_t equals = line.find('='); equals != std::string::npos) {
      seen.env.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
  }
  const auto status = child->wait();
  EXPECT_TRUE(status && *status == spawn::ExitStatus{.code = 0}) << seen.output;
  return seen;
}

TEST_F(LaunchEnv, TheShellReadsBackItsLaunch) {
  const std::string dir = home_ + "/work";
  std::filesystem::create_directory(dir);
  const std::string file = home_ + "/a-file";
  orvex_testing::write_file(file, "x");
  const std::string command = "env; echo \"cwd=$(/bin/pwd -P)\"";
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> env;
    std::optional<std::string> folder;
    std::map<std::string, std::optional<std::string>> expected;  // none: absent
    std::string cwd;
  };
  const std::vector<Case> cases = {
      {"LANG kept",
       {{"TERM", "dumb"},
        {"CLAUDECODE", "1"},
        {"CLAUDE_CODE_SESSION_ID", "s"},
        {"VAVOVEZ_ER_TOKEN", "secret"},
        {"LANG", "de_DE.UTF-8"}},
       dir,
       {{"SHELL", account_shell()},
        {"TERM", "xterm-256color"},
        {"COLORTERM", "truecolor"},
        {"CLAUDECODE", {}},
        {"CLAUDE_CODE_SESSION_ID", {}},
        {"VAVOVEZ_ER_TOKEN", {}},
        {"LANG", "de_DE.UTF-8"},
        {"LC_CTYPE", {}},
        {"ORVEX_EXTRA", "given"}},
       dir},
      {"locale filled, a missing folder",
       {{"LC_ALL", ""}},
       home_ + "/missing",
       {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "C.UTF-8"}, {"LC_ALL", ""}, {"ORVEX_EXTRA", "given"}},
       home_},
      {"a file as the folder", {{"LANG", "C"}}, file, {{"LANG", "C"}, {"LC_CTYPE", {}}}, home_},
  };
  for (const Case& c : cases) {
    for (const char* name : kNames) ::unsetenv(name);
    ::setenv("HOME", home_.c_str(), 1);
    set(c.env);
    const ShellLaunch launch = ShellLaunch::build(c.folder, command, false, {{"ORVEX_EXTRA", "given"}});
    const Seen seen = run_launch(launch);
    for (const auto& [name, value] : c.expected) {
      const auto found = seen.env.find(name);
      if (value) {
        EXPECT_TRUE(found != seen.env.end() && found->second == *value) << c.what << ": " << name << "\n"
                                                                        << seen.output;
      } else {
        EXPECT_TRUE(found == seen.env.end()) << c.what << ": " << name << " present\n" << seen.output;
      }
    }
    EXPECT_EQ(seen.cwd, c.cwd) << c.what << "\n" << seen.output;
  }
}

// The running shell has its command under "-l -c", and the terminal, at 0, 1 and 2, as its only
// descriptors, though this process holds one that is not close-on-exec.
TEST_F(LaunchEnv, TheShellHasItsArgumentsAndOnlyTheTerminal) {
  set({{"SHELL", "/bin/bash"}, {"LANG", "C"}});
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  auto pair = PtyPair::open(PtySize{});
  ASSERT_TRUE(pair) << pair.error();
  const ShellLaunch launch = ShellLaunch::build({}, "echo ready; read line", false, {});
  auto child = launch.spawn(*pair);
  ::close(leaked);
  ASSERT_TRUE(child) << child.error();
  const auto ready = orvex_testing::read_until(pair->master(), "ready\r\n");
  ASSERT_TRUE(ready.found) << ready.text;
  const std::string proc = "/proc/" + std::to_string(*child->process_id());
  constexpr char kCmdline[] = "/bin/bash\0-l\0-c\0echo ready; read line";  // each argument ends in a NUL
  EXPECT_EQ(orvex_testing::read_file(proc + "/cmdline"), std::string(kCmdline, sizeof kCmdline));
  std::vector<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    fds.push_back(entry.path().filename().string() + " " + std::filesystem::read_symlink(entry.path()).string());
  }
  std::ranges::sort(fds);
  const std::string& slave = pair->slave_path();
  EXPECT_EQ(fds, (std::vector<std::string>{"0 " + slave, "1 " + slave, "2 " + slave}));
  ASSERT_TRUE(child->kill());
}

TEST_F(LaunchEnv, AShellThatCannotStartIsASpawnFailure) {
  auto pair = PtyPair::open(PtySize{});
  ASSERT_TRUE(pair) << pair.error();
  const auto child = ShellLaunch{.argv = {"/nonexistent/shell", "-l"}}.spawn(*pair);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "spawn shell failed: No such file or directory");
}

}  // namespace
}  // namespace orvex_terminal::pty
