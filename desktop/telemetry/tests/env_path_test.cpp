#include "desktop/telemetry/env_path.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "desktop/telemetry/tests/log_test_support.h"
#include "libs/testing/captured_log.h"

namespace env_path = orvex_telemetry::env_path;
namespace fs = std::filesystem;
using orvex_telemetry::logging::testing_support::read_file;
using orvex_telemetry::logging::testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

// Every system folder the repair may append; with all of them on PATH only the probed folders
// and ~/.local/bin can be appended.
constexpr const char* kSystemPath = "/usr/local/bin:/usr/local/sbin:/usr/bin:/usr/sbin:/bin:/sbin";

// A variable's value, or none when unset.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void put_variable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// A temp folder with a home (HOME pointed at it) and the working folder in it; the variables the
// repair reads and changes, and the working folder, are put back exactly afterwards.
class PathRepair : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    put_variable("HOME", home().string());
    put_variable("ORVEX_NO_PATH_REPAIR", std::nullopt);
    put_variable("SHELL", std::nullopt);
    put_variable("PATH", kSystemPath);
    fs::current_path(dir_.path());
    orvex_testing::captured_log().take();
  }
  void TearDown() override {
    fs::current_path(cwd_);
    for (const auto& [name, value] : saved_) put_variable(name, value);
  }

  fs::path home() const { return dir_.path() / "home"; }
  std::string user_bin() const { return (home() / ".local/bin").string(); }
  // A new folder in the temp folder.
  std::string folder(const std::string& name) const {
    fs::create_directories(dir_.path() / name);
    return (dir_.path() / name).string();
  }
  std::string at(const std::string& name) const { return (dir_.path() / name).string(); }

  // A login shell script: it answers only when called as a probe (`-l -c <script>`, with
  // ORVEX_PATH_PROBE=1 and standard input from the null device) and exits 97 otherwise.
  void login_shell(const std::string& body) {
    const fs::path script = dir_.path() / "login-shell";
    std::ofstream(script) << "#!/bin/sh\n"
                             "[ \"$#\" -eq 3 ] && [ \"$1\" = -l ] && [ \"$2\" = -c ] || exit 97\n"
                             "[ \"$ORVEX_PATH_PROBE\" = 1 ] || exit 97\n"
                             "[ \"$(readlink /proc/self/fd/0)\" = /dev/null ] || exit 97\n"
                          << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    put_variable("SHELL", script.string());
  }
  // A login shell that reports `path` between a greeting and a farewell.
  void reporting_shell(const std::string& path) {
    login_shell(fmt::format("echo 'Last login: today'\nPATH='{}' eval \"$3\"\necho\necho 'Have a nice day'", path));
  }

  // The lines the repair logged, as "<level> <text>".
  static std::vector<std::string> logged() {
    std::vector<std::string> lines;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.target != "orvex_telemetry::env_path") continue;
      const char* level = line.level == orvex_log::Level::warn    ? "WARN"
                          : line.level == orvex_log::Level::info  ? "INFO"
                          : line.level == orvex_log::Level::debug ? "DEBUG"
                                                                  : "OTHER";
      lines.push_back(fmt::format("{} {}", level, line.text));
    }
    return lines;
  }

  TempDir dir_;

 private:
  fs::path cwd_ = fs::current_path();
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_ = {
      {"PATH", variable("PATH")},
      {"SHELL", variable("SHELL")},
      {"HOME", variable("HOME")},
      {"ORVEX_NO_PATH_REPAIR", variable("ORVEX_NO_PATH_REPAIR")}};
};

std::string joined(const std::vector<std::string>& folders, std::string_view separator) {
  std::string out;
  for (const std::string& folder : folders) {
    if (!out.empty()) out.append(separator);
    out.append(folder);
  }
  return out;
}

TEST_F(PathRepair, AppendsTheProbedFoldersThenTheFallbacks) {
  fs::create_directories(user_bin());
  const std::string tools = folder("tools");
  const std::string node = folder("node/bin");
  // Empty entries of the current PATH are dropped when folders are appended.
  const std::string current = fmt::format("/usr/local/bin::{}:", kSystemPath);
  put_variable("PATH", current);
  reporting_shell(fmt::format("{}:{}:/usr/bin", tools, node));

  const std::vector<std::string> expected = {tools, node, user_bin()};
  EXPECT_EQ(env_path::repair(), expected);
  EXPECT_EQ(variable("PATH"), fmt::format("/usr/local/bin:{}:{}", kSystemPath, joined(expected, ":")));
  EXPECT_EQ(logged(), std::vector<std::string>{
                          fmt::format("INFO PATH repaired for a GUI launch; appended {}", joined(expected, ", "))});
}

// Which probed entries are appended, one probe each; nothing else can be appended.
TEST_F(PathRepair, AppendsOnlyNewExistingAbsoluteFolders) {
  const std::string on_path = folder("on-path");
  const std::string fresh = folder("fresh");
  folder("relative");
  fs::create_directory_symlink(fresh, at("link-to-folder"));
  std::ofstream(at("a-file")) << "x";
  fs::create_symlink(at("a-file"), at("link-to-file"));
  const std::string current = fmt::format("{}:{}", kSystemPath, on_path);

  const struct {
    const char* what;
    std::string probed;
    std::vector<std::string> appended;
  } cases[] = {
      {"a new folder", fresh, {fresh}},
      {"a PATH folder with a trailing slash", on_path + "/", {}},
      {"a PATH folder with doubled slashes", at("/on-path//"), {}},
      {"a PATH folder through a dot", at("./on-path"), {}},
      {"a folder that does not exist", at("missing"), {}},
      {"a relative folder that exists here", "relative", {}},
      {"a dot", ".", {}},
      {"a symbolic link to a folder", at("link-to-folder"), {at("link-to-folder")}},
      {"a file", at("a-file"), {}},
      {"a symbolic link to a file", at("link-to-file"), {}},
      {"a folder given twice", fmt::format("{}:{}/", fresh, fresh), {fresh}},
      {"empty entries", fmt::format("::{}:", fresh), {fresh}},
  };
  for (const auto& c : cases) {
    put_variable("PATH", current);
    reporting_shell(c.probed);
    EXPECT_EQ(env_path::repair(), c.appended) << c.what;
    const std::string path = c.appended.empty() ? current : fmt::format("{}:{}", current, joined(c.appended, ":"));
    EXPECT_EQ(variable("PATH"), path) << c.what;
  }
}

TEST_F(PathRepair, LeavesPathAsItWasWhenNothingIsAppended) {
  const std::string current = fmt::format("::{}::.:", kSystemPath);
  put_variable("PATH", current);
  reporting_shell(kSystemPath);
  EXPECT_EQ(env_path::repair(), std::vector<std::string>{});
  EXPECT_EQ(variable("PATH"), current);
  EXPECT_EQ(logged(), std::vector<std::string>{});
}

// A probe that gives nothing leaves the fallbacks, silently.
TEST_F(PathRepair, FallsBackWhenTheProbeGivesNothing) {
  fs::create_directories(user_bin());
  const std::string probed = folder("probed");
  const struct {
    const char* what;
    std::optional<std::string> shell;  // none: SHELL unset
  } cases[] = {
      {"no SHELL", std::nullopt},
      {"an empty SHELL", ""},
      {"a SHELL that cannot start", at("no-such-shell")},
      {"a non-zero exit", fmt::format("PATH='{}' eval \"$3\"\nexit 3", probed)},
      {"no end marker", fmt::format("printf '__ORVEX_PATH_BEGIN__{}'", probed)},
      {"no begin marker", fmt::format("printf '{}__ORVEX_PATH_END__'", probed)},
      {"the markers the wrong way round", fmt::format("printf '__ORVEX_PATH_END__{}__ORVEX_PATH_BEGIN__'", probed)},
      {"output that is not UTF-8", fmt::format("printf '__ORVEX_PATH_BEGIN__{}:\\377__ORVEX_PATH_END__'", probed)},
  };
  for (const auto& c : cases) {
    put_variable("PATH", kSystemPath);
    if (!c.shell) {
      put_variable("SHELL", std::nullopt);
    } else if (c.shell->empty() || c.shell->starts_with('/')) {
      put_variable("SHELL", *c.shell);
    } else {
      login_shell(*c.shell);
    }
    EXPECT_EQ(env_path::repair(), std::vector<std::string>{user_bin()}) << c.what;
    EXPECT_EQ(logged(), std::vector<std::string>{"INFO PATH repaired for a GUI launch; appended " + user_bin()})
        << c.what;
  }
}

TEST_F(PathRepair, AppendsTheExistingFallbacksInTheirOrder) {
  fs::create_directories(user_bin());
  put_variable("PATH", at("elsewhere"));
  std::vector<std::string> expected = {user_bin()};
  for (const char* system : {"/usr/local/bin", "/usr/local/sbin", "/usr/bin", "/usr/sbin", "/bin", "/sbin"}) {
    if (fs::is_directory(system)) expected.push_back(system);
  }
  EXPECT_EQ(env_path::repair(), expected);
  EXPECT_EQ(variable("PATH"), fmt::format("{}:{}", at("elsewhere"), joined(expected, ":")));
}

TEST_F(PathRepair, IsSwitchedOffByAnEmptyNoRepairVariable) {
  fs::create_directories(user_bin());
  put_variable("ORVEX_NO_PATH_REPAIR", "");
  login_shell(fmt::format("touch '{}'\nPATH='{}' eval \"$3\"", at("probed"), folder("tools")));
  EXPECT_EQ(env_path::repair(), std::vector<std::string>{});
  EXPECT_EQ(variable("PATH"), kSystemPath);
  EXPECT_FALSE(fs::exists(at("probed"))) << "the login shell was not asked";
  EXPECT_EQ(logged(), std::vector<std::string>{"DEBUG PATH repair skipped: ORVEX_NO_PATH_REPAIR is set"});
}

// ---------------------------------------------------------------------------------------------
// Login shells that take their time or say a lot.

TEST_F(PathRepair, KillsALoginShellThatNeverAnswers) {
  fs::create_directories(user_bin());
  // It prints the PATH but never exits.
  login_shell(fmt::format("echo $$ > '{}'\nPATH='{}' eval \"$3\"\nexec /bin/sleep 600", at("pid"), folder("tools")));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(env_path::repair(), std::vector<std::string>{user_bin()});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 2s);
  EXPECT_LT(waited, 60s) << "not waited for";
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "WARN login shell did not report PATH within 2s; using fallbacks",
                          "INFO PATH repaired for a GUI launch; appended " + user_bin()}));
  // Killed and reaped: no such process any more, not even a zombie.
  const pid_t shell = std::stoi(read_file(at("pid")));
  EXPECT_EQ(::kill(shell, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// Output beyond what a pipe holds does not stall the shell, and a process that the shell leaves
// behind holding its output does not stall the repair.
TEST_F(PathRepair, ReadsALongGreetingAndDoesNotWaitForWhatTheShellLeftBehind) {
  const std::string tools = folder("tools");
  login_shell(fmt::format("head -c 300000 /dev/zero | tr '\\0' 'x'\n"
                          "/bin/sleep 30 &\necho $! > '{}'\n"
                          "PATH='{}' eval \"$3\"",
                          at("left-behind"), tools));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(env_path::repair(), std::vector<std::string>{tools});
  const auto waited = std::chrono::steady_clock::now() - start;
  ::kill(std::stoi(read_file(at("left-behind"))), SIGKILL);
  EXPECT_LT(waited, 20s) << "waited for the process left behind";
}

}  // namespace
