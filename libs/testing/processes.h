// Whether the processes a test started have gone: a child or its whole process group; and the
// names of this process's threads.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/fs/file.h"
#include "libs/testing/files.h"

namespace orvex_testing {

// The whole text of the open file of /proc `fd`, read with plain reads; none when a read fails,
// as it does (ESRCH) once the process or thread the file is of has gone since it was opened.
inline std::optional<std::string> read_proc_at(int fd) {
  auto text = orvex_fs::read_to_end(fd);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The whole text of a file of /proc; none when its process or thread is gone (before the open or
// during the read) or it cannot be read.
inline std::optional<std::string> read_proc(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text = read_proc_at(fd);
  ::close(fd);
  return text;
}

// Whether the process has ended: gone (also while its state was being read), or a zombie waiting
// for its parent.
inline bool process_ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  const std::optional<std::string> stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const std::size_t close = stat->rfind(')');
  return close == std::string::npos ||
         (close + 2 < stat->size() && ((*stat)[close + 2] == 'Z' || (*stat)[close + 2] == 'X'));
}

// Whether no process is left in the group.
inline bool process_group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

// This process's open descriptors (the entries of /proc/self/fd), or with `under` only those
// naming a path inside that folder.
inline std::vector<std::string> open_descriptors(const std::string& under = {}) {
  std::vector<std::string> out;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return out;
  const int own = ::dirfd(fds);
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.' || std::to_string(own) == entry->d_name) continue;
    char target[4096];
    const ssize_t n = ::readlinkat(own, entry->d_name, target, sizeof target);
    std::string path = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
    if (!under.empty() && !(path.starts_with(under) && (path.size() == under.size() || path[under.size()] == '/'))) {
      continue;
    }
    out.push_back(std::move(path));
  }
  ::closedir(fds);
  return out;
}

// The names of this process's threads, in no order; a thread that ends meanwhile may be left out.
inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    // A thread that ended since the listing has no name to give.
    const std::optional<std::string> comm = read_proc(std::string("/proc/self/task/") + entry->d_name + "/comm");
    if (!comm) continue;
    names.push_back(comm->substr(0, comm->find('\n')));
  }
  ::closedir(tasks);
  return names;
}

}  // namespace orvex_testing
