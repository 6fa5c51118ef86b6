// Files and folders for tests: a temp folder of a test's own, content with a known digest.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_testing {

// `n` bytes of every value, the same for the same seed: content whose digest means something.
std::string random_bytes(std::size_t n, unsigned seed);

// Writes `bytes` as the whole file, creating its folder.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes a settings file whose disk-space floors are zero: a test that makes worktrees must not
// depend on how full the machine's disk happens to be.
void write_settings_without_disk_floors(const std::filesystem::path& settings_file);

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Every regular file below `root` whose bytes hold `text` (where a secret may have leaked to).
std::vector<std::filesystem::path> files_holding(const std::filesystem::path& root, std::string_view text);

// Sets the file's access and modification times `age` into the past (a leftover of a writer that
// died that long ago). False when the file cannot be touched.
[[nodiscard]] bool age_file(const std::filesystem::path& path, std::chrono::seconds age);

// A folder made under the system's temp folder, removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "orvex-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A folder on a file system of its own (a small tmpfs; mounting it needs root, which the tests run
// as), to be filled to the last byte or made read-only while a store works in it, and given room
// again. Taken away on destruction.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::filesystem::path& at, std::string_view size = "64m");
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  // Why the mount failed.
  std::string error() const;
  const std::filesystem::path& path() const { return at_; }

  // Writes a filler file until the file system has no byte left; false when it cannot be made.
  [[nodiscard]] bool fill();
  // Removes the filler.
  void make_room();
  // Makes `folder` read-only by a read-only bind mount of it on itself (a program that keeps files
  // of the file system open for writing stops the whole file system from being made read-only
  // under it), and writable again by taking that mount away.
  [[nodiscard]] static bool read_only(const std::filesystem::path& folder, bool on);

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  int error_ = 0;
};

}  // namespace orvex_testing
