// A name that keeps changing, on a thread of its own, between a real folder and a link to another
// folder, as a client with nothing but renames can make it: the real folder moved in and out, then
// the link moved in and out, so that in between the name is missing too; or, `exchanged`, the two
// trading places in one step, so that the name is never missing. A folder that someone else made
// at the name while it was missing is removed, so that the flips go on. Stops when it is destroyed.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>

namespace orvex_testing {

class FlippingFolder {
 public:
  // `name` starts out missing (or, `exchanged`, as the real folder); `real` is the folder and `link`
  // the link, made beforehand, that take turns at it.
  FlippingFolder(std::filesystem::path name, std::filesystem::path real, std::filesystem::path link, bool exchanged)
      : name_(std::move(name)), real_(std::move(real)), link_(std::move(link)) {
    if (exchanged) std::filesystem::rename(real_, name_);
    thread_ = std::thread([this, exchanged] { exchanged ? exchange() : move(); });
  }
  ~FlippingFolder() {
    done_ = true;
    thread_.join();
  }
  FlippingFolder(const FlippingFolder&) = delete;
  FlippingFolder& operator=(const FlippingFolder&) = delete;

  // How many rounds of flips were made so far.
  long flips() const { return flips_.load(); }

 private:
  void exchange() {
    while (!done_.load()) {
      (void)::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
      ++flips_;
    }
  }
  void move() {
    while (!done_.load()) {
      (void)::rename(real_.c_str(), name_.c_str());
      (void)::rename(name_.c_str(), real_.c_str());
      (void)::rename(link_.c_str(), name_.c_str());
      (void)::rename(name_.c_str(), link_.c_str());
      struct stat st {};
      if (::lstat(name_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(real_.c_str(), F_OK) == 0) {
        std::error_code ec;
        std::filesystem::remove_all(name_, ec);
      }
      ++flips_;
    }
  }

  std::filesystem::path name_, real_, link_;
  std::atomic<bool> done_{false};
  std::atomic<long> flips_{0};
  std::thread thread_;
};

}  // namespace orvex_testing
