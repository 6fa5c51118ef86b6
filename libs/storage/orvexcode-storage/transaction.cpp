#include "libs/storage/orvexcode-storage/transaction.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "libs/storage/orvexcode-storage/path_parts.h"
#include "libs/storage/orvexcode-storage/temporaries.h"

namespace orvexcode_storage::transaction::persistence {

namespace {

using error::StorageError;

StorageError io(int errno_value) { return StorageError::io(errno_value); }

// The text of a path made of `parts` (as `path_parts::split` gives them); "." for none.
std::string joined(const path_parts::Parts& parts, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (parts[i] == path_parts::kRootMarker) {
      text.push_back('/');  // only ever the first component
      continue;
    }
    if (!text.empty() && text.back() != '/') text.push_back('/');
    text.append(parts[i]);
  }
  if (text.empty()) text.push_back('.');
  return text;
}

// Makes the folder `parts` and its missing ancestors; one that exists (made by anyone) is fine.
std::expected<void, StorageError> make_folders(files::Files& files, const path_parts::Parts& parts) {
  for (std::size_t count = 1; count <= parts.size(); ++count) {
    if (parts[count - 1] == path_parts::kRootMarker || parts[count - 1] == ".") continue;
    const std::string folder = joined(parts, count);
    const int error = files.make_folder_at(AT_FDCWD, folder.c_str(), 0777);
    if (error != 0 && error != EEXIST) return std::unexpected(io(error));
  }
  return {};
}

// Writes, forces and renames the open temporary `fd`, then forces the folder.
std::expected<void, StorageError> fill_and_rename(files::Files& files, int fd, const std::string& temporary,
                                                  const std::string& target, const std::string& folder,
                                                  std::string_view bytes) {
  if (const std::error_code written = files::write_all(files, fd, bytes)) {
    return std::unexpected(StorageError(StorageError::Io{written}));
  }
  if (const int error = files.sync(fd); error != 0) return std::unexpected(io(error));
  if (const int error = files.rename_at(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str()); error != 0) {
    return std::unexpected(io(error));
  }
  auto opened = files.open_at(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (!opened) return std::unexpected(io(opened.error()));
  if (const int error = files.sync(opened->get()); error != 0) return std::unexpected(io(error));
  return {};
}

}  // namespace

std::expected<void, StorageError> make_parent_folders(files::Files& files, const std::filesystem::path& path) {
  const auto folder_parts = path_parts::parent(path_parts::split(path));
  if (!folder_parts) return std::unexpected(StorageError::invalid_key(error::texts::kMissingParent));
  return make_folders(files, *folder_parts);
}

std::expected<void, StorageError> install_serialized(files::Files& files, const orvex_clock::Clock& clock,
                                                     const std::filesystem::path& path, std::string_view bytes) {
  if (auto made = make_parent_folders(files, path); !made) return made;
  const auto folder_parts = path_parts::parent(path_parts::split(path));

  const std::string target = path.native();
  const std::string temporary = temporaries::plain_path(path, clock).native();
  if (target.find('\0') != std::string::npos) return std::unexpected(io(EINVAL));
  auto file = files.open_at(AT_FDCWD, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (!file) return std::unexpected(io(file.error()));
  auto done =
      fill_and_rename(files, file->get(), temporary, target, joined(*folder_parts, folder_parts->size()), bytes);
  file->close();
  if (!done) files.unlink_at(AT_FDCWD, temporary.c_str());  // gone already after the rename
  return done;
}

}  // namespace orvexcode_storage::transaction::persistence
