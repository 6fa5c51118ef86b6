#include "libs/testing/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace orvex_testing {

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / std::string(prefix)).string();
  pattern.append("-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("could not make a temp folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_settings_without_disk_floors(const std::filesystem::path& settings_file) {
  write_file(settings_file, R"({"storage": {"warnFreeBytes": 0, "worktreeFreeBytes": 0}})");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::filesystem::path> files_holding(const std::filesystem::path& root, std::string_view text) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && read_file(entry.path()).find(text) != std::string::npos) out.push_back(entry.path());
  }
  return out;
}

bool age_file(const std::filesystem::path& path, std::chrono::seconds age) {
  struct timespec times[2] = {};
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= age.count();
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

SmallFileSystem::SmallFileSystem(const std::filesystem::path& at, std::string_view size) : at_(at) {
  std::filesystem::create_directories(at_);
  const std::string options = "size=" + std::string(size) + ",mode=0700";
  mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  error_ = mounted_ ? 0 : errno;
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

std::string SmallFileSystem::error() const { return std::strerror(error_); }

bool SmallFileSystem::fill() {
  const int fd = ::open((at_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(1u << 16, 'f');
  for (std::size_t size = block.size(); size > 0;) {
    if (::write(fd, block.data(), size) < 0) {
      if (errno != ENOSPC) break;
      size /= 2;
    }
  }
  ::close(fd);
  return true;
}

void SmallFileSystem::make_room() {
  std::error_code ignored;
  std::filesystem::remove(at_ / ".filler", ignored);
}

bool SmallFileSystem::read_only(const std::filesystem::path& folder, bool on) {
  if (!on) return ::umount2(folder.c_str(), MNT_DETACH) == 0;
  return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

}  // namespace orvex_testing
