// Fixtures shared by the process log's tests: a temp folder, file reading, waiting with a deadline,
// the level put back after a test, and a clock that can hold a writer inside the log.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/telemetry/logging.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/files.h"
#include "libs/platform/fs/file.h"

namespace orvex_telemetry::logging::testing_support {

using orvex_testing::TempDir;

// This test program's own path, for running copies of it as child processes.
inline std::filesystem::path self_exe() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) std::abort();
  return std::string(buffer, static_cast<std::size_t>(n));
}

// An environment variable's value; empty when unset.
inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Writes a whole file at once (readers polling for it never see a part).
inline void put(const std::filesystem::path& file, std::string_view text) {
  if (!orvex_fs::write_file_atomic(file, text)) std::abort();
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::vector<std::string> file_lines(const std::filesystem::path& p) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(p));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Polls until `done` holds or a generous deadline passes; answers whether it held.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Puts the process's cached level back after a test that changes it.
class LevelGuard {
 public:
  LevelGuard() : saved_(level()) {}
  ~LevelGuard() { set_level(saved_); }

 private:
  Level saved_;
};

// 2026-12-17T18:36:07.042Z.
inline orvex_clock::WallTime fixed_time() {
  using namespace std::chrono;
  return orvex_clock::WallTime(sys_days(year(2026) / December / 17).time_since_epoch() + hours(18) + minutes(36) +
                               seconds(7) + milliseconds(42));
}

// A fixed clock whose reading can be made to run a callback: the log reads its clock while it holds
// its lock, so the callback runs inside the log.
class HookClock final : public orvex_clock::Clock {
 public:
  orvex_clock::WallTime now() const override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      hook = std::exchange(hook_, nullptr);
    }
    if (hook) hook();
    return fixed_time();
  }
  orvex_clock::SteadyTime steady_now() const override { return {}; }
  // The next reading runs `hook` once.
  void on_next_reading(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }

 private:
  mutable std::mutex mu_;
  mutable std::function<void()> hook_;
};

}  // namespace orvex_telemetry::logging::testing_support
