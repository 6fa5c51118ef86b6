#include "libs/storage/orvexcode-storage/error.h"

#include <cerrno>

#include "libs/platform/fs/os_error.h"

namespace orvexcode_storage::error {

namespace {

class IoFailureCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orvexcode_storage::io"; }
  std::string message(int value) const override {
    switch (static_cast<IoFailure>(value)) {
      case IoFailure::write_zero:
        return "failed to write whole buffer";
    }
    return "unknown I/O failure";
  }
};

}  // namespace

const std::error_category& io_failure_category() noexcept {
  static const IoFailureCategory category;
  return category;
}

StorageError StorageError::io(int errno_value) {
  if (errno_value == EROFS) return invalid_key(texts::kReadOnly);
  return Io{std::error_code(errno_value, std::system_category())};
}

std::string_view StorageError::invalid_key_text() const {
  const auto* invalid = as<InvalidKey>();
  return invalid != nullptr ? std::string_view(invalid->message) : std::string_view();
}

std::error_code StorageError::io_error() const {
  const auto* io = as<Io>();
  return io != nullptr ? io->error : std::error_code();
}

std::string StorageError::to_string() const {
  struct Display {
    std::string operator()(const Io& e) const { return "I/O error: " + orvex_fs::os_error_text(e.error); }
    std::string operator()(const Json& e) const { return "JSON error: " + e.error.to_string(); }
    std::string operator()(const InvalidKey& e) const { return e.message; }
    std::string operator()(const Contended&) const { return "operation contended"; }
    std::string operator()(const Task& e) const { return "blocking task failed: " + e.message; }
  };
  return std::visit(Display{}, kind_);
}

}  // namespace orvexcode_storage::error
