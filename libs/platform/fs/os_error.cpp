#include "libs/platform/fs/os_error.h"

namespace orvex_fs {

std::string os_error_text(const std::error_code& error) {
  std::string text = error.message();
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    text += " (os error " + std::to_string(error.value()) + ")";
  }
  return text;
}

std::string os_error_text(int errno_value) { return os_error_text(std::error_code(errno_value, std::system_category())); }

}  // namespace orvex_fs
