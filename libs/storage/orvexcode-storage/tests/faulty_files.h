// A `Files` for tests: the system's calls, with a hook run before each one and failures that can
// be planted on the n-th call of a kind.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "libs/storage/orvexcode-storage/files.h"

namespace orvexcode_storage::test_support {

enum class Call {
  open_at,
  make_folder_at,
  status,
  status_at,
  change_mode,
  write,
  read,
  sync,
  duplicate,
  rename_at,
  unlink_at,
  lock,
  list
};

class FaultyFiles final : public files::Files {
 public:
  // An error value for `fail` on `write`: the write answers zero bytes instead of an error.
  static constexpr int kNoProgress = -1;

  // Runs before every call with its kind and the name it is given (empty for a descriptor call).
  std::function<void(Call, std::string_view name)> before;

  // The call of kind `call` that comes after `skip` more of them fails with `error`, not made.
  void fail(Call call, int error, int skip = 0) {
    std::lock_guard lock(mu_);
    planted_[call] = {skip, error};
  }

  std::expected<files::Fd, int> open_at(int folder, const char* name, int flags, mode_t mode) override {
    if (int e = enter(Call::open_at, name)) return std::unexpected(e);
    return real_.open_at(folder, name, flags, mode);
  }
  int make_folder_at(int folder, const char* name, mode_t mode) override {
    if (int e = enter(Call::make_folder_at, name)) return e;
    return real_.make_folder_at(folder, name, mode);
  }
  std::expected<struct stat, int> status(int fd) override {
    if (int e = enter(Call::status, {})) return std::unexpected(e);
    return real_.status(fd);
  }
  std::expected<struct stat, int> status_at(int folder, const char* name) override {
    if (int e = enter(Call::status_at, name)) return std::unexpected(e);
    return real_.status_at(folder, name);
  }
  int change_mode(int fd, mode_t mode) override {
    if (int e = enter(Call::change_mode, {})) return e;
    return real_.change_mode(fd, mode);
  }
  std::expected<std::size_t, int> write(int fd, const char* bytes, std::size_t size) override {
    if (int e = enter(Call::write, {})) {
      if (e == kNoProgress) return 0;
      return std::unexpected(e);
    }
    return real_.write(fd, bytes, size);
  }
  std::expected<std::size_t, int> read(int fd, char* bytes, std::size_t size) override {
    if (int e = enter(Call::read, {})) return std::unexpected(e);
    return real_.read(fd, bytes, size);
  }
  int sync(int fd) override {
    if (int e = enter(Call::sync, {})) return e;
    return real_.sync(fd);
  }
  std::expected<files::Fd, int> duplicate(int fd) override {
    if (int e = enter(Call::duplicate, {})) return std::unexpected(e);
    return real_.duplicate(fd);
  }
  int rename_at(int from_folder, const char* from, int to_folder, const char* to) override {
    if (int e = enter(Call::rename_at, from)) return e;
    return real_.rename_at(from_folder, from, to_folder, to);
  }
  int unlink_at(int folder, const char* name) override {
    if (int e = enter(Call::unlink_at, name)) return e;
    return real_.unlink_at(folder, name);
  }
  int lock(int fd, int operation) override {
    if (int e = enter(Call::lock, {})) return e;
    return real_.lock(fd, operation);
  }
  std::expected<std::vector<std::string>, int> list(int folder) override {
    if (int e = enter(Call::list, {})) return std::unexpected(e);
    return real_.list(folder);
  }

 private:
  // Runs the hook, then answers the planted error of this call or 0.
  int enter(Call call, std::string_view name) {
    if (before) before(call, name);
    std::lock_guard lock(mu_);
    auto it = planted_.find(call);
    if (it == planted_.end()) return 0;
    if (it->second.first > 0) {
      --it->second.first;
      return 0;
    }
    const int error = it->second.second;
    planted_.erase(it);
    return error;
  }

  files::SystemFiles real_;
  std::mutex mu_;
  std::map<Call, std::pair<int, int>> planted_;  // call -> (calls still to let through, error)
};

}  // namespace orvexcode_storage::test_support
