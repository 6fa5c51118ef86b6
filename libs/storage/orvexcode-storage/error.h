// The error of every document-store operation and of the verified file access beneath it.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "libs/platform/json/error.h"

namespace orvexcode_storage::error {

class StorageError {
 public:
  // A system call failed and no more specific kind applies.
  struct Io {
    std::error_code error;
  };
  // A private value could not be encoded, or a document could not be decoded.
  struct Json {
    orvex_json::Error error;
  };
  // A refusal with one of the fixed texts ("SessionPathUnsafe", "Key cannot be empty", ...).
  struct InvalidKey {
    std::string message;
  };
  // Another holder has the lease, or a file was replaced while it was being installed.
  struct Contended {};
  // The blocking-pool task failed; the runtime's description of why.
  struct Task {
    std::string message;
  };
  using Kind = std::variant<Io, Json, InvalidKey, Contended, Task>;

  // Any one kind is an error of its own.
  template <class V>
  requires std::is_constructible_v<Kind, V&&> StorageError(V&& kind)
      : kind_(std::forward<V>(kind)) {}  // NOLINT(google-explicit-constructor)

  // `Io` with that error, except EROFS: the read-only disk's refusal ("… the disk is read-only").
  static StorageError io(int errno_value);
  static StorageError invalid_key(std::string_view message) { return InvalidKey{std::string(message)}; }
  static StorageError contended() { return Contended{}; }

  const Kind& kind() const { return kind_; }
  template <class V>
  const V* as() const {
    return std::get_if<V>(&kind_);
  }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(kind_);
  }
  // The text of an `InvalidKey`, empty for the other kinds.
  std::string_view invalid_key_text() const;
  // The system error of an `Io`, or none.
  std::error_code io_error() const;

  // The display form: "I/O error: <system text>", "JSON error: <decoder text>", the fixed text
  // of an `InvalidKey`, "operation contended", "blocking task failed: <text>".
  std::string to_string() const;

 private:
  Kind kind_;
};

// The fixed texts of `InvalidKey`.
namespace texts {
// Verified access: a path outside the root, a "." or ".." or other non-name component, a link or
// non-folder on the way, a target, temporary or lock file that is not a lone regular file.
inline constexpr std::string_view kPathUnsafe = "SessionPathUnsafe";
inline constexpr std::string_view kMissingParent = "Missing parent";
inline constexpr std::string_view kMissingFilename = "Missing filename";
// A mode change failed or did not take (a file system without owner permissions; a read-only
// disk is `kReadOnly`).
inline constexpr std::string_view kPermissionsUnsupported = "PrivateStatePermissionsUnsupported";
// A change refused because the file system is mounted read-only (EROFS).
inline constexpr std::string_view kReadOnly = "The document store cannot be written: the disk is read-only";
// A private file whose permissions are not exactly 0600, or that has more than one link; an
// existing folder below the root, on the way to a write, that is another user's or open to others.
inline constexpr std::string_view kPrivateUnsafe = "PrivateStateUnsafe";
// Keys and bounds of the document store.
inline constexpr std::string_view kEmptyKey = "Key cannot be empty";
inline constexpr std::string_view kInvalidComponent = "Invalid key component: ";
inline constexpr std::string_view kInvalidBound = "Invalid recovery size bound";
inline constexpr std::string_view kTooLarge = "LegacySessionTooLarge";
inline constexpr std::string_view kPrivateTooLarge = "PrivateStateTooLarge";
}  // namespace texts

// The error category of I/O failures that have no system error number: a write that made no
// progress ("failed to write whole buffer").
enum class IoFailure { write_zero = 1 };
const std::error_category& io_failure_category() noexcept;
inline std::error_code make_error_code(IoFailure failure) noexcept {
  return {static_cast<int>(failure), io_failure_category()};
}

}  // namespace orvexcode_storage::error
