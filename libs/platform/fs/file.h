// Small file operations written once for every component.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvex_fs {

// Opens `file` for appending, creating it with permission bits 0600 when missing (files that hold
// paths, ids, error details or log lines are their owner's alone); close-on-exec. Answers the
// descriptor, or -1 with errno set.
int open_private_append(const std::filesystem::path& file) noexcept;

// Writes all of `bytes` to `fd`, going on after short writes and interruptions. False on the
// first error, with errno set; part of the bytes may have been written.
bool write_all(int fd, std::string_view bytes) noexcept;

}  // namespace orvex_fs
