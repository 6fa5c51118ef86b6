// The real orvex-stt-sidecar as a child of a test, over real pipes: requests written, reply frames
// read, standard error gathered, its threads and their nice values read from /proc, and its exit
// status and peak memory taken when it ends.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/stt-sidecar/frames.h"
#include "libs/platform/process/spawn.h"

namespace orvex_stt_sidecar::testing {

// One of the process's threads: its name and nice value.
struct TaskInfo {
  std::string name;
  int nice = 0;
};

class SidecarProcess {
 public:
  // Starts the program (or, with `wrapper`, the wrapper with the program's path and `args` after
  // its own arguments) with the environment overrides.
  SidecarProcess(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env,
                 std::vector<std::string> wrapper = {}) {
    int in[2];
    int out[2];
    int err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    orvex_process::Spawn spawn;
    if (wrapper.empty()) {
      spawn.program = ORVEX_STT_SIDECAR;
      spawn.args = std::move(args);
    } else {
      spawn.program = wrapper.front();
      spawn.args.assign(wrapper.begin() + 1, wrapper.end());
      spawn.args.push_back(ORVEX_STT_SIDECAR);
      spawn.args.insert(spawn.args.end(), args.begin(), args.end());
    }
    spawn.env = std::move(env);
    spawn.env_removed = {"ORVEX_ROLE", "ORVEX_STT_MODEL", "ORVEX_TTS_MODEL", "ORVEX_TTS_VOICE", "ORVEX_ONNXRUNTIME"};
    spawn.stdin_fd = in[0];
    spawn.stdout_fd = out[1];
    spawn.stderr_fd = err[1];
    auto pid = orvex_process::spawn(spawn);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    EXPECT_TRUE(pid.has_value());
    pid_ = pid.value_or(-1);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    errors_ = std::thread([this] {
      char chunk[4096];
      for (;;) {
        const ssize_t got = ::read(err_, chunk, sizeof chunk);
        if (got <= 0) break;
        std::lock_guard lock(mu_);
        stderr_.append(chunk, static_cast<std::size_t>(got));
      }
    });
  }

  ~SidecarProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      (void)finish();
    }
    if (in_ >= 0) ::close(in_);
    if (errors_.joinable()) errors_.join();
    ::close(out_);
    ::close(err_);
  }

  pid_t pid() const { return pid_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t w = ::write(in_, bytes.data(), bytes.size());
      if (w <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(w));
    }
  }
  void request(std::uint8_t kind, std::string_view payload) { send(frames::request_bytes(kind, payload)); }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next reply frame's payload; none when the output ended.
  std::optional<std::string> frame() {
    auto got = frames::read_reply(out_);
    if (!got) return std::nullopt;
    return std::move(*got);
  }
  // The frames of one speech reply up to its end frame.
  std::vector<std::string> speech() {
    std::vector<std::string> out;
    while (auto next = frame()) {
      if (next->empty()) return out;
      out.push_back(std::move(*next));
    }
    ADD_FAILURE() << "the output ended inside a speech reply";
    return out;
  }
  // Everything left on the output, up to its end.
  std::string rest_of_output() {
    std::string all;
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) return all;
      all.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Closes the input if still open and waits for the end: the exit code (-1 for a signal).
  int finish() {
    close_input();
    if (!status_) {
      int status = 0;
      rusage usage{};
      ::wait4(pid_, &status, 0, &usage);
      status_ = status;
      peak_kib_ = usage.ru_maxrss;
    }
    if (errors_.joinable()) errors_.join();
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }
  long peak_kib() const { return peak_kib_; }
  std::string errors() {
    std::lock_guard lock(mu_);
    return stderr_;
  }

  // The process's threads now.
  std::vector<TaskInfo> tasks() const {
    std::vector<TaskInfo> out;
    const std::string folder = "/proc/" + std::to_string(pid_) + "/task";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return out;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string task = folder + "/" + entry->d_name;
      TaskInfo info;
      std::ifstream comm(task + "/comm");
      std::getline(comm, info.name);
      std::ifstream stat_file(task + "/stat");
      std::stringstream text;
      text << stat_file.rdbuf();
      const std::string stat = text.str();
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 2));
      std::string field;
      for (int i = 0; i <= 16 && fields >> field; ++i) {
        if (i == 16) info.nice = std::stoi(field);
      }
      out.push_back(std::move(info));
    }
    ::closedir(dir);
    return out;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::thread errors_;
  std::mutex mu_;
  std::string stderr_;
  std::optional<int> status_;
  long peak_kib_ = 0;
};

}  // namespace orvex_stt_sidecar::testing
