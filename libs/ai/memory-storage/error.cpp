#include "libs/ai/memory-storage/error.h"

#include <fmt/format.h>

#include <cerrno>

#include "libs/platform/json/utf8.h"

namespace memory_storage::error {

std::string display_path(const std::filesystem::path& path) { return orvex_json::lossy_utf8(path.native()); }

StorageError StorageError::io(const std::filesystem::path& path, std::error_code code) {
  if (code == std::errc::no_such_file_or_directory) return not_found(display_path(path));
  StorageError e = of(Kind::Io, display_path(path));
  e.code = code;
  return e;
}

StorageError StorageError::corrupt(const std::filesystem::path& path, std::string detail) {
  return of(Kind::Corrupt, display_path(path), std::move(detail));
}

StorageError StorageError::already_exists(const std::filesystem::path& path) {
  return of(Kind::AlreadyExists, display_path(path));
}

StorageError StorageError::legacy_layout(const std::filesystem::path& path, std::string detail) {
  return of(Kind::LegacyLayout, display_path(path), std::move(detail));
}

StorageError StorageError::missing_snapshot(std::uint64_t position, std::uint64_t count) {
  StorageError e = of(Kind::MissingSnapshot, {});
  e.position = position;
  e.count = count;
  return e;
}

StorageError StorageError::serialise(std::string context, std::string detail) {
  return of(Kind::Serialise, std::move(context), std::move(detail));
}

std::string StorageError::display() const {
  switch (kind) {
    case Kind::NotFound:
      return "not found: " + text;
    case Kind::AlreadyExists:
      return "already exists: " + text;
    case Kind::InvalidName:
      return "invalid name '" + text + "' (must be a single, non-hidden path segment)";
    case Kind::Io:
      return "I/O error on " + text + ": " + code.message();
    case Kind::Corrupt:
      return "corrupt data in " + text + ": " + detail;
    case Kind::LegacyLayout:
      return "unsupported legacy layout in " + text + ": " + detail;
    case Kind::MissingSnapshot:
      return fmt::format("snapshot {} does not exist ({} snapshots)", position, count);
    case Kind::Serialise:
      return "could not serialise " + text + ": " + detail;
  }
  return text;
}

}  // namespace memory_storage::error
