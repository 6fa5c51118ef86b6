// The one error of a memory's storage: what failed, on which path, in the texts that callers show
// and log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace memory_storage::error {

struct StorageError {
  enum class Kind : std::uint8_t {
    NotFound,         // text: a path, or what is missing
    AlreadyExists,    // text: a path
    InvalidName,      // text: the rejected name
    Io,               // text: a path; code: the system's error
    Corrupt,          // text: a path; detail
    LegacyLayout,     // text: a path; detail
    MissingSnapshot,  // position, count
    Serialise,        // text: what was being written; detail: the encoder's error
  };
  Kind kind = Kind::Io;
  std::string text;
  std::string detail;
  std::error_code code;
  std::uint64_t position = 0;
  std::uint64_t count = 0;

  // A system error on the path: "not found" becomes `NotFound` with the path, every other one `Io`.
  static StorageError io(const std::filesystem::path& path, std::error_code code);
  static StorageError io_errno(const std::filesystem::path& path, int error) {
    return io(path, std::error_code(error, std::system_category()));
  }
  static StorageError corrupt(const std::filesystem::path& path, std::string detail);
  static StorageError of(Kind kind, std::string text, std::string detail = {}) {
    StorageError e;
    e.kind = kind;
    e.text = std::move(text);
    e.detail = std::move(detail);
    return e;
  }
  static StorageError not_found(std::string text) { return of(Kind::NotFound, std::move(text)); }
  static StorageError already_exists(const std::filesystem::path& path);
  static StorageError invalid_name(std::string name) { return of(Kind::InvalidName, std::move(name)); }
  static StorageError legacy_layout(const std::filesystem::path& path, std::string detail);
  static StorageError missing_snapshot(std::uint64_t position, std::uint64_t count);
  static StorageError serialise(std::string context, std::string detail);

  // "not found: …", "I/O error on …: …" and so on.
  std::string display() const;
  friend bool operator==(const StorageError&, const StorageError&) = default;
};

// A path's display text (invalid UTF-8 replaced).
std::string display_path(const std::filesystem::path& path);

}  // namespace memory_storage::error
