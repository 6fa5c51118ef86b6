// Small helpers of the store's tests: file content, modes and the temporaries in a folder.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libs/storage/orvexcode-storage/error.h"

namespace orvexcode_storage::test_support {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The permission, set-id and sticky bits of the entry itself (a link is not followed).
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The names in `folder` that an install's temporary would have.
inline std::vector<std::string> temporaries_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".msg_") != std::string::npos && name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

// The fixed text of an `InvalidKey`, empty for the other kinds.
inline std::string text_of(const error::StorageError& error) { return std::string(error.invalid_key_text()); }

}  // namespace orvexcode_storage::test_support
