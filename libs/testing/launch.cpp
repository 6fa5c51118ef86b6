#include "libs/testing/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/eventually.h"
#include "libs/testing/port_client.h"

namespace orvex_testing {
namespace {

namespace fs = std::filesystem;

// How long `stop` waits for the program to end after SIGTERM.
constexpr std::chrono::seconds kStopLimit{30};
using orvex_json::Value;

std::string read_text(const fs::path& file) { return orvex_fs::read_file(file).value_or(std::string()); }

// The programs the tests of this process started and have not ended yet: launches, and the
// successors their restarts started.
struct Running {
  pid_t pid;
  std::string home;
};

std::mutex& running_mu() {
  static std::mutex* const the = new std::mutex();
  return *the;
}
std::vector<Running>& running() {
  static auto* const the = new std::vector<Running>();
  return *the;
}

std::terminate_handler earlier_handler = nullptr;

// Tells of every program still running and kills it, then goes on as the handler before did.
[[noreturn]] void end_children_and_terminate() {
  // A lock the dying thread holds already is not waited for.
  std::unique_lock lock(running_mu(), std::try_to_lock);
  for (const Running& child : running()) {
    std::fprintf(stderr, "[launch] the test ended by std::terminate; killing orvex-desktop pid %d (HOME %s)\n",
                 static_cast<int>(child.pid), child.home.c_str());
    ::kill(child.pid, SIGKILL);
  }
  if (earlier_handler != nullptr) earlier_handler();
  std::abort();
}

void keep(Running child) {
  const std::lock_guard lock(running_mu());
  static const bool installed = [] {
    earlier_handler = std::set_terminate(end_children_and_terminate);
    return true;
  }();
  (void)installed;
  running().push_back(std::move(child));
}

void let_go(pid_t pid) {
  const std::lock_guard lock(running_mu());
  std::erase_if(running(), [pid](const Running& child) { return child.pid == pid; });
}

}  // namespace

void end_with_the_test(pid_t pid) { keep(Running{.pid = pid, .home = "a successor"}); }
void forget(pid_t pid) { let_go(pid); }

Launch::Launch(const fs::path& program, const fs::path& home, LaunchOptions options) : home_(home) {
  fs::create_directories(home_);
  if (options.working_dir) fs::create_directories(*options.working_dir);
  if (options.frontend) {
    EXPECT_TRUE(options.working_dir.has_value()) << "a frontend is copied into the working folder";
    if (options.working_dir) {
      fs::copy(*options.frontend, *options.working_dir / "dist",
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
  }
  const int out = ::open((home_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int err = ::open((home_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // The program dies with this process however it ends, a signal it cannot catch included.
  orvex_process::Spawn spawn{
      .program = program.string(), .stdout_fd = out, .stderr_fd = err, .ends_with_starter = true};
  spawn.env = {{"HOME", home_.string()},
               {"VAVOVEZ_ER_PORT", "0"},
               {"VAVOVEZ_ER_TOKEN", kLaunchToken},
               {"VAVOVEZ_ER_SETTINGS", ""},
               {"VAVOVEZ_ER_LOG", (home_ / ".orvex-desktop" / "orvex.log").string()},
               {"ORVEX_SECRETS_FILE", (home_ / "secrets.json").string()},
               {"DOZAVUZ_IZ_ERIZE_RE", (home_ / "tasks.sqlite").string()}};
  if (!options.display) {
    spawn.env.emplace_back("DISPLAY", "");
  } else if (options.display_name) {
    spawn.env.emplace_back("DISPLAY", *options.display_name);
  }
  for (auto& e : options.env) spawn.env.push_back(std::move(e));
  spawn.args = std::move(options.args);
  if (options.working_dir) spawn.working_dir = options.working_dir->string();
  auto pid = orvex_process::spawn(spawn);
  ::close(out);
  ::close(err);
  EXPECT_TRUE(pid.has_value());
  pid_ = pid.value_or(-1);
  if (pid_ > 0) keep(Running{.pid = pid_, .home = home_.string()});
}

Launch::~Launch() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    orvex_process::wait_for(pid_);
  }
  if (pid_ > 0) let_go(pid_);
}

std::optional<int> Launch::port() {
  std::optional<int> port;
  eventually([&] {
    auto doc = orvex_json::read(read_text(profile() / "command-api.json"));
    if (!doc || !doc->is_object()) return false;
    const Value* pid = doc->as_object().find("pid");
    if (pid == nullptr || *pid != Value(static_cast<std::int64_t>(pid_))) return false;
    // Another endpoint (the remote control's) may be published before the command port's.
    const Value* published = doc->as_object().find("port");
    if (published == nullptr) return false;
    port = static_cast<int>(published->to_i64().value_or(0));
    return true;
  });
  return port;
}

int Launch::wait_exit() {
  auto status = orvex_process::wait_for(pid_);
  exited_ = true;
  let_go(pid_);
  return status ? *status : -1;
}

std::optional<int> Launch::exit_status() {
  if (exited_) return std::nullopt;
  auto status = orvex_process::wait_for(pid_, std::chrono::milliseconds(0));
  if (!status) {
    exited_ = true;  // not our child any more: nothing left to wait for or kill
    return -1;
  }
  if (!*status) return std::nullopt;
  exited_ = true;
  let_go(pid_);
  return **status;
}

bool Launch::stop() {
  if (::kill(pid_, SIGTERM) != 0) return false;
  // A program that does not end on SIGTERM fails the stop and is killed, rather than holding the
  // test for ever.
  auto status = orvex_process::wait_for(pid_, kStopLimit);
  if (status && !*status) {
    ::kill(pid_, SIGKILL);
    orvex_process::wait_for(pid_);
    exited_ = true;
    let_go(pid_);
    return false;
  }
  exited_ = true;
  let_go(pid_);
  return status && WIFEXITED(**status) && WEXITSTATUS(**status) == 0;
}

std::string Launch::out() const { return read_text(home_ / "stdout.txt"); }
std::string Launch::err() const { return read_text(home_ / "stderr.txt"); }
std::string Launch::log() const { return read_text(profile() / "orvex.log"); }

orvex_json::Value command(std::uint16_t port, std::string_view name, std::string_view args_json) {
  const std::string body = R"({"cmd": ")" + std::string(name) + R"(", "args": )" + std::string(args_json) + "}";
  const std::string answer =
      http_exchange(port, http_request("POST", "/command", body, std::string("Bearer ") + kLaunchToken));
  const std::size_t head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) return orvex_json::Value();
  auto parsed = orvex_json::read(answer.substr(head_end + 4));
  return parsed ? std::move(*parsed) : orvex_json::Value();
}

orvex_json::Value command_result(std::uint16_t port, std::string_view name, std::string_view args_json) {
  orvex_json::Value answer = command(port, name, args_json);
  const orvex_json::Value* got = answer.find("result");
  EXPECT_TRUE(got != nullptr) << name << ": " << orvex_json::to_string(answer);
  return got != nullptr ? *got : orvex_json::Value();
}

}  // namespace orvex_testing
