// The text of an operating-system error as replies and messages show it: its description, then
// the error number, "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <system_error>

namespace orvex_fs {

// "<description> (os error <n>)" for an error of the system's (or the generic) category; other
// categories give their message alone.
std::string os_error_text(const std::error_code& error);

// The same for an `errno` value.
std::string os_error_text(int errno_value);

}  // namespace orvex_fs
