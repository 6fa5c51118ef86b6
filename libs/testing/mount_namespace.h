// A mount namespace of the calling thread's own, for tests that bind-mount folders and files: the
// mounts made in it are seen by this thread and by the programs it starts from now on, never by the
// rest of the machine (every mount is made private in it first, so nothing propagates out). The
// thread goes back to the namespace it came from when the object goes.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace orvex_testing {

class MountNamespace {
 public:
  MountNamespace() {
    home_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
      why_not_ = std::string("no namespace to come back to: ") + std::strerror(errno);
    } else if (::unshare(CLONE_NEWNS) != 0) {
      why_not_ = std::string("no mount namespace of its own (it needs mount rights): ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_not_ = std::string("the mounts could not be made private: ") + std::strerror(errno);
      (void)::setns(home_, CLONE_NEWNS);
    } else {
      entered_ = true;
    }
  }
  ~MountNamespace() {
    if (entered_) {
      for (auto it = made_.rbegin(); it != made_.rend(); ++it) (void)::umount2(it->c_str(), MNT_DETACH);
      (void)::setns(home_, CLONE_NEWNS);
    }
    if (home_ >= 0) ::close(home_);
  }
  MountNamespace(const MountNamespace&) = delete;
  MountNamespace& operator=(const MountNamespace&) = delete;

  // Empty when the namespace was entered; otherwise why not (a test skips with it).
  const std::string& why_not() const { return why_not_; }

  // Shows `from` at `to` as well (a bind mount), making `to` first when it is missing: an empty
  // folder for a folder, an empty file for a file. Empty, or why it could not be done.
  std::string bind(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!entered_) return why_not_;
    std::error_code ec;
    if (!std::filesystem::exists(to, ec)) {
      std::filesystem::create_directories(to.parent_path(), ec);
      if (std::filesystem::is_directory(from, ec)) {
        std::filesystem::create_directory(to, ec);
      } else {
        const int made = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (made >= 0) ::close(made);
      }
    }
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return "cannot bind " + from.string() + " at " + to.string() + ": " + std::strerror(errno);
    }
    made_.push_back(to);
    return {};
  }

 private:
  int home_ = -1;
  bool entered_ = false;
  std::string why_not_;
  std::vector<std::filesystem::path> made_;
};

}  // namespace orvex_testing
