// The file routines every file of a memory goes through: whole-file replacement, appends with and
// without a sync to the disk, removal that tolerates absence, and the reader of JSON Lines files
// that cuts a torn last line (left by a crash) back to the last whole record, with a warning.
//
// No state and no locks: callers serialise the writers of one file. Every call blocks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-storage/error.h"
#include "libs/platform/json/codec.h"

namespace memory_storage::files {

using error::StorageError;
namespace fs = std::filesystem;

// The path with `suffix` appended to its last component ("state.json" + ".tmp").
fs::path with_suffix(const fs::path& path, std::string_view suffix);

// Replaces the file whole (a temporary of its own, created 0600, synced, renamed over it, then
// the folder synced): a reader or a crash sees the old content or the new. Errors name the
// temporary ("<name>.tmp" when it could not be made) for the steps before the rename, the file
// for the rename.
std::expected<void, StorageError> atomic_write(const fs::path& path, std::string_view bytes);

// A missing path is no error.
std::expected<void, StorageError> remove_file_if_exists(const fs::path& path);
std::expected<void, StorageError> remove_dir_if_exists(const fs::path& path);

// The file's bytes; none when it does not exist. A file that is not a regular one, or of more
// than `limit` bytes, is an error (the reader's), found without waiting on it or reading past the
// limit.
std::expected<std::optional<std::string>, StorageError> read_optional(
    const fs::path& path, std::size_t limit = static_cast<std::size_t>(-1));

// ASCII white space as the logs count it: space, tab, line feed, form feed, carriage return (not
// vertical tab).
bool is_space(char c) noexcept;

// Decodes one trimmed line; false with the decoder's text in `error`.
using LineDecoder = std::function<bool(std::string_view line, std::string& error)>;

// The records of a JSON Lines file in line order, each handed to `decode`; a missing or empty file
// has none and is not created. A torn final line (not one JSON value) is cut off with a warning;
// any other line that does not decode is "line N: <error>", N counting blank lines too, and
// nothing is changed. A last line without its line feed gets one.
// A file of more than `limit` bytes is the reader's `file_too_large`, found before it is read.
std::expected<void, StorageError> read_jsonl_with(const fs::path& path, const LineDecoder& decode,
                                                  std::size_t limit = static_cast<std::size_t>(-1));

// What a JSON Lines file holds, read without changing it: whether every line decodes, whether
// only a torn final line does not (what an interrupted append leaves), and how many records
// decode before the first line that does not.
struct JsonlCheck {
  std::uint64_t records = 0;
  bool torn_tail = false;
  std::optional<std::string> bad;  // "line N: <error>" for a line that does not decode
};
// A missing file holds nothing; one of more than `limit` bytes is the reader's `file_too_large`.
std::expected<JsonlCheck, StorageError> check_jsonl(const fs::path& path, const LineDecoder& decode,
                                                    std::size_t limit);

template <class R>
std::expected<std::vector<R>, StorageError> read_jsonl(const fs::path& path,
                                                       std::size_t limit = static_cast<std::size_t>(-1)) {
  std::vector<R> records;
  auto read = read_jsonl_with(path, [&](std::string_view line, std::string& error) {
    auto record = orvex_json::from_text<R>(line);
    if (!record) {
      error = record.error().to_string();
      return false;
    }
    records.push_back(std::move(*record));
    return true;
  }, limit);
  if (!read) return std::unexpected(std::move(read.error()));
  return records;
}

// One line of a JSON Lines file as `scan_jsonl` hands it on.
struct JsonlLine {
  std::uint64_t number = 0;  // from 1, blank lines counted
  std::uint64_t offset = 0;  // of its first byte
  std::uint64_t length = 0;  // its bytes, its line feed included
  std::string_view text;     // without the white space around it; empty for a line over the bound
  bool too_long = false;     // over the bound: not read, only passed over
  bool final = false;        // the file's final line
};
// What `scan_jsonl` does next: read on, or stop.
enum class Scan : std::uint8_t { next, stop };

// Hands every line that is not blank to `each`, in order, reading the file a chunk at a time: what
// is held at once is one chunk and one line of at most `max_line` bytes; a longer line is passed
// over unread and handed on as `too_long`. `bytes_read`, when given, counts what was read. A
// missing file has no lines.
std::expected<void, StorageError> scan_jsonl(const fs::path& path, std::size_t max_line,
                                             const std::function<Scan(const JsonlLine&)>& each,
                                             std::uint64_t* bytes_read = nullptr);

// The same rule as the reader's for the file's final line, reading only its tail: a window of
// 64 KiB before the end, doubled until it holds the final line's start. A missing file is fine.
// `windows`, when given, gets the size of every window read (for tests of the tail reading).
// `cut`, when given, gets the bytes a torn final line held when they were cut off.
std::expected<void, StorageError> repair_jsonl_tail(const fs::path& path,
                                                    std::vector<std::uint64_t>* windows = nullptr,
                                                    std::string* cut = nullptr);

// The final line of a JSON Lines file without its surrounding white space, read from the tail as
// `repair_jsonl_tail` reads it; none for a missing file or one without a line.
std::expected<std::optional<std::string>, StorageError> last_jsonl_line(const fs::path& path,
                                                                         std::vector<std::uint64_t>* windows = nullptr);

// Cuts the file of `length` bytes to `valid` with the warning "trimmed torn final line" when
// shorter, else adds the missing line feed after a last byte that is not one. Not synced.
std::expected<void, StorageError> finish_tail(const fs::path& path, std::uint64_t length, std::uint64_t valid,
                                              bool has_last, char last);

// Appends one record and its line feed in one write, creating the file (0600) when missing; a
// failed write leaves no part of the line. `bytes` holds no line feed.
std::expected<void, StorageError> append_line(const fs::path& path, std::string_view bytes);
// The same, then the file's data synced to the disk; when the append created the file, its
// folder is synced too, so that the new file's name survives with it. When a sync fails the
// record is cut off again: it was not acknowledged.
std::expected<void, StorageError> append_line_synced(const fs::path& path, std::string_view bytes);

}  // namespace memory_storage::files
