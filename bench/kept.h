// Objects a benchmark keeps for the whole process and never destroys (an engine's workers or a
// server outlive main's return), with the folders they hold removed at the exit all the same.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace orvex_bench {

// Removes `folder` and everything under it when the process exits.
inline void remove_at_exit(std::filesystem::path folder) {
  static std::mutex mu;
  static auto* folders = new std::vector<std::filesystem::path>();
  std::lock_guard lock(mu);
  if (folders->empty()) {
    std::atexit([] {
      for (const std::filesystem::path& f : *folders) {
        std::error_code ignored;
        std::filesystem::remove_all(f, ignored);
      }
    });
  }
  folders->push_back(std::move(folder));
}

// A `T` made once and kept for the process; the folder `folder(t)` names goes at the exit.
template <class T, class Folder>
T* kept(Folder folder) {
  auto* made = new T();
  remove_at_exit(folder(*made));
  return made;
}

}  // namespace orvex_bench
