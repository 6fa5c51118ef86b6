#include "desktop/terminal/storage_size.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace orvex_terminal::storage::size {

namespace {

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// An open folder listing that closes itself.
class Listing {
 public:
  explicit Listing(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~Listing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  bool open() const { return dir_ != nullptr; }
  int fd() const { return ::dirfd(dir_); }
  // The next entry's name other than "." and "..", or null at the end (or on a read error).
  const char* next() {
    while (const dirent* entry = ::readdir(dir_)) {
      if (!is_dot_or_dot_dot(entry->d_name)) return entry->d_name;
    }
    return nullptr;
  }

 private:
  DIR* dir_;
};

std::string child_of(const std::string& folder, const char* name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool passed(const std::optional<orvex_clock::SteadyTime>& deadline, const orvex_clock::Clock& clock) {
  return deadline && clock.steady_now() >= *deadline;
}

}  // namespace

Measured measure(const std::string& path, std::optional<orvex_clock::SteadyTime> deadline,
                 const orvex_clock::Clock& clock) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return {};
  if (!S_ISDIR(own.st_mode)) return Measured{static_cast<std::uint64_t>(own.st_size), false};

  Measured out;
  std::vector<std::string> stack{path};
  while (!stack.empty()) {
    if (passed(deadline, clock)) {
      out.cut_short = true;
      return out;
    }
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    Listing listing(folder);
    if (!listing.open()) continue;
    while (const char* name = listing.next()) {
      struct stat entry {};
      if (::fstatat(listing.fd(), name, &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(entry.st_mode)) {
        stack.push_back(child_of(folder, name));
      } else {
        out.bytes = add_saturating(out.bytes, static_cast<std::uint64_t>(entry.st_size));
      }
    }
  }
  return out;
}

std::string human(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  // to_chars, not printf: the number never takes the decimal comma of the person's locale.
  char text[48];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, value < 100.0 ? 1 : 0);
  std::string out(text, written.ptr);
  out.push_back(' ');
  out.append(kUnits[unit]);
  return out;
}

bool newer(const struct stat& metadata, orvex_clock::WallTime since) {
  using namespace std::chrono;
  // A modification time the wall clock cannot hold counts as unavailable.
  const auto seconds_max = duration_cast<seconds>(orvex_clock::WallTime::duration::max()).count();
  const auto seconds_min = duration_cast<seconds>(orvex_clock::WallTime::duration::min()).count();
  const auto secs = static_cast<long long>(metadata.st_mtim.tv_sec);
  if (secs >= seconds_max || secs <= seconds_min) return true;
  const orvex_clock::WallTime modified =
      orvex_clock::WallTime{} + duration_cast<orvex_clock::WallTime::duration>(seconds(secs)) +
      duration_cast<orvex_clock::WallTime::duration>(nanoseconds(metadata.st_mtim.tv_nsec));
  return modified > since;
}

bool touched_since(const std::string& path, orvex_clock::WallTime since, std::chrono::steady_clock::duration budget,
                   const orvex_clock::Clock& clock) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return true;
  if (newer(own, since)) return true;
  if (!S_ISDIR(own.st_mode)) return false;

  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(clock, budget);
  std::vector<std::string> stack{path};
  while (!stack.empty()) {
    if (passed(deadline, clock)) return true;
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    Listing listing(folder);
    if (!listing.open()) return true;
    while (const char* name = listing.next()) {
      struct stat entry {};
      if (::fstatat(listing.fd(), name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return true;
      if (newer(entry, since)) return true;
      if (S_ISDIR(entry.st_mode)) stack.push_back(child_of(folder, name));
    }
  }
  return false;
}

}  // namespace orvex_terminal::storage::size
