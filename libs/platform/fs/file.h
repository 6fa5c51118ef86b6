// Small file operations written once for every component.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvex_fs {

// Opens `file` for appending, creating it with permission bits 0600 when missing (files that hold
// paths, ids, error details or log lines are their owner's alone); close-on-exec. Answers the
// descriptor, or -1 with errno set.
int open_private_append(const std::filesystem::path& file) noexcept;
// The same, open for reading as well, for a writer that looks at what the file already ends with.
int open_private_append_readable(const std::filesystem::path& file) noexcept;

// Writes all of `bytes` to `fd`, going on after short writes and interruptions. False on the
// first error, with errno set; part of the bytes may have been written.
bool write_all(int fd, std::string_view bytes) noexcept;

// Appends all of `bytes` to `fd`, a descriptor opened for appending, as one record: when the
// write fails part-way, what was written of it is cut off again, so that a failed append never
// leaves a partial record for the next one to run into. False on failure, with errno set.
bool append_whole(int fd, std::string_view bytes) noexcept;

// The whole content of a file. A missing file is the error `no_such_file_or_directory`.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file);

// The step of `write_file_atomic` that failed.
enum class ReplaceStep : std::uint8_t {
  create,  // making the temporary file beside the target
  write,   // writing the bytes into it
  sync,    // forcing them to the disk
  rename,  // renaming it over the target
};

struct ReplaceError {
  ReplaceStep step;
  std::error_code error;
};

// Replaces `file` with a file holding `bytes`, so that a reader (and a crash) sees the old content
// or the new one, never a part: the bytes go to a new temporary file of its own in the same folder
// ("<name>.tmp-XXXXXX", created 0600), which is written, forced to the disk, given `mode` and
// renamed over the target; then the folder itself is forced to the disk, best effort (the file is
// in place by then, so that failure is not reported). The folder must exist. On failure the
// temporary file is removed and the target is left as it was.
std::expected<void, ReplaceError> write_file_atomic(const std::filesystem::path& file, std::string_view bytes,
                                                    mode_t mode = 0600);

// Moves `file`, which could not be read as what it should hold, out of the way so that nothing
// replaces it: it is renamed to `file` + `suffix` (then + "-2", "-3", ... when that name is taken;
// an existing file is never replaced) in the same folder and, when it is a regular file, made
// readable by its owner alone (0600). Answers the new path.
std::expected<std::filesystem::path, std::error_code> keep_aside(const std::filesystem::path& file,
                                                                 std::string_view suffix);

}  // namespace orvex_fs
