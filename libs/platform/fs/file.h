// Small file operations written once for every component.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace orvex_fs {

// Opens `file` for appending, creating it with permission bits 0600 when missing (files that hold
// paths, ids, error details or log lines are their owner's alone); close-on-exec. Answers the
// descriptor, or -1 with errno set.
int open_private_append(const std::filesystem::path& file) noexcept;
// The same, open for reading as well, for a writer that looks at what the file already ends with.
int open_private_append_readable(const std::filesystem::path& file) noexcept;

// Creates `file` empty with permission bits 0600 when it is missing, for a store that another
// library creates and opens (SQLite would give a new database the process's default permissions,
// and its write-ahead log and shared-memory files take those of the database file). An existing
// file is not opened at all: closing a descriptor of a database this process has open elsewhere
// would drop every POSIX lock the process holds on it. A failure is left to whoever opens it next.
void create_private_if_missing(const std::filesystem::path& file) noexcept;

// Writes all of `bytes` to `fd`, going on after short writes and interruptions. False on the
// first error, with errno set; part of the bytes may have been written.
bool write_all(int fd, std::string_view bytes) noexcept;

// Appends all of `bytes` to `fd`, a descriptor opened for appending, as one record: when the
// write fails part-way, what was written of it is cut off again, so that a failed append never
// leaves a partial record for the next one to run into. False on failure, with errno set.
bool append_whole(int fd, std::string_view bytes) noexcept;

// Forces the entries of `folder` (a file just created or renamed in it) to the disk, so that the
// new name survives a power loss with the data it names. False on failure, with errno set.
bool sync_folder(const std::filesystem::path& folder) noexcept;

// The error of a read that found neither a regular file nor a folder there (a FIFO, a device, a
// socket): "not a regular file".
std::error_code not_a_regular_file() noexcept;

// Everything left to read from the open descriptor `fd`, to its end; a read a signal interrupts is
// made again. More than `limit` bytes is `file_too_large`, found before they are kept; any other
// failed read is its error.
std::expected<std::string, std::error_code> read_to_end(int fd, std::size_t limit = static_cast<std::size_t>(-1));

// The whole content of a regular file (a link is followed). A missing file is the error
// `no_such_file_or_directory`; a folder `is_a_directory`; anything else that is not a regular file
// `not_a_regular_file()`, found without waiting on it (it is opened without blocking, so a FIFO
// with no writer does not hold the caller); one of more than `limit` bytes is `file_too_large`,
// found without reading past the limit.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file,
                                                      std::size_t limit = static_cast<std::size_t>(-1));

// The whole content of a file when it is there; none when it is missing (no such file, or a folder
// on its path is missing or is not a folder): a path that cannot exist holds nothing that a later
// write could lose. Any other failure is the error, as `read_file` gives it.
std::expected<std::optional<std::string>, std::error_code> read_if_present(
    const std::filesystem::path& file, std::size_t limit = static_cast<std::size_t>(-1));

// What `read_tail` found: the end of a file, and whether it is all of the file.
struct Tail {
  std::string text;
  bool whole = true;  // false: the file held more before `text`, which was not read
};

// The last `limit` bytes of a regular file at most, refused as `read_file` refuses what is no
// regular file; nothing before them is read. For a file that grows at its end (a log), whose
// newest part is what its reader wants and whose size has no bound of its own.
std::expected<Tail, std::error_code> read_tail(const std::filesystem::path& file, std::size_t limit);

// `read_tail` for a file of lines: when the file held more, the part of a line its last `limit`
// bytes begin inside is left out, so that the text begins at a line.
std::expected<Tail, std::error_code> read_tail_lines(const std::filesystem::path& file, std::size_t limit);

// The first `limit` bytes of a regular file at most (all of a shorter one), refused as
// `read_file` refuses what is no regular file: for a reader of a header (a program's format).
std::expected<std::string, std::error_code> read_head(const std::filesystem::path& file, std::size_t limit);

// Keeps aside what stands at `file` when it is there and is no regular file (a FIFO, a link to a
// device, a folder, a dangling link), as `file` + ".not-regular-<UTC stamp>", so that a writer
// that must have a regular file there (a log, a lock) makes one afresh; a link to a regular file
// stays. Answers where it went; none when `file` is a regular file or missing.
std::expected<std::optional<std::filesystem::path>, std::error_code> set_aside_unless_regular(
    const std::filesystem::path& file);

// What `read_within` found: the content, none when the file is missing or was over the bound, and
// where an oversized file was kept aside.
struct Within {
  std::optional<std::string> text;
  std::optional<std::filesystem::path> kept_aside;
};

// A store's file read with the store's bound: `read_if_present` with `limit`, and a file over it
// kept aside as `file` + ".too-large-<UTC stamp>" (it then reads as missing, so the store starts
// afresh and nothing the person had is lost). The store logs where it went.
std::expected<Within, std::error_code> read_within(const std::filesystem::path& file, std::size_t limit);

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
  std::filesystem::path temporary{};  // the temporary file's path, once it was made
};

// Replaces `file` with a file holding `bytes`, so that a reader (and a crash) sees the old content
// or the new one, never a part: the bytes go to a new temporary file of its own in the same folder
// ("<name>.tmp-XXXXXX", created 0600), which is written, forced to the disk, given `mode` and
// renamed over the target; then the folder itself is forced to the disk, best effort (the file is
// in place by then, so that failure is not reported). The folder must exist. On failure the
// temporary file is removed and the target is left as it was.
std::expected<void, ReplaceError> write_file_atomic(const std::filesystem::path& file, std::string_view bytes,
                                                    mode_t mode = 0600);

// `write_file_atomic` without forcing anything to the disk: a reader, and a crash of the program,
// still see the old content or the new one, never a part, but a power cut soon after may leave
// the old content or an empty file. For a file that is itself only a best-effort copy whose
// appends are not forced either (the diagnostic rings), rewritten often enough that two forced
// writes per rewrite would be most of its cost.
std::expected<void, ReplaceError> write_file_atomic_unforced(const std::filesystem::path& file, std::string_view bytes,
                                                             mode_t mode = 0600);

// `write_file_atomic` for a writer that must know whether the folder reached the disk as well: the
// same replacement, with `folder_error` set to the error of opening or forcing the folder, or
// cleared when it was forced. A failure there is no failure of the write: the file is in place.
std::expected<void, ReplaceError> write_file_atomic_synced(const std::filesystem::path& file, std::string_view bytes,
                                                           mode_t mode, std::error_code& folder_error);

// `write_file_atomic` for a file that another program may rewrite while this one does: once the
// temporary holds every byte and just before it is renamed over `file`, `still_wanted` is asked
// (it may read `file` again); false removes the temporary, leaves `file` as it is and answers the
// step `rename` with `operation_canceled`. `mode` as for `write_file_atomic_at`.
std::expected<void, ReplaceError> write_file_atomic_unless_changed(const std::filesystem::path& file,
                                                                   std::string_view bytes, std::optional<mode_t> mode,
                                                                   const std::function<bool()>& still_wanted);

// `write_file_atomic` for the entry `name` of the open folder `folder` (an O_PATH descriptor
// will do), for a target that must be reached without following links (see `open_entry`): the
// temporary is made in `folder` with O_EXCL and O_NOFOLLOW, and the rename replaces whatever
// `name` is, a link itself included, never what a link points to. `mode` as there; none gives the
// file the permission bits (and, where the writer may, the owner) of the regular file it
// replaces, or those of a plain new file: 0666 narrowed by the file-creation mask. The
// `temporary` of an error is the temporary's name in `folder`. A name that is empty, "." or ".."
// or holds a "/" is EINVAL.
std::expected<void, ReplaceError> write_file_atomic_at(int folder, const std::string& name, std::string_view bytes,
                                                       std::optional<mode_t> mode);

// How long a temporary of `write_file_atomic` may stand beside its target before a sweep takes it
// as left behind, when it is younger than the running process: no writer takes that long.
inline constexpr std::chrono::seconds kLeftoverAge{60};

// Removes the temporaries that `write_file_atomic` left beside `file` when the writing process
// ended between creating and renaming them ("<name>.tmp-" and six characters, nothing else):
// those last changed more than two seconds before the running process started (file times
// and the start time are only known to a clock tick) or longer than `kLeftoverAge` ago. A
// younger one may be another process's write in progress and stays. Answers how many went; a
// missing folder has none. The owner of a file calls this where it opens the file, since a
// leftover can hold a complete copy of what was since removed from the file.
std::size_t sweep_leftovers(const std::filesystem::path& file);
// The same for every target in `folder` whose name `owned` accepts ("crash-1.json" for the
// temporary "crash-1.json.tmp-Ab12Cd"): for a folder of many files written atomically.
std::size_t sweep_leftovers_in(const std::filesystem::path& folder, bool (*owned)(std::string_view target));
// The rule of both, for a store that names and finds its temporaries itself: a temporary last
// changed before this time was left by a writer that is gone (two seconds before the running
// process started, or `kLeftoverAge` ago when that is later).
std::chrono::system_clock::time_point leftovers_changed_before();

// Whether `ensure_private_folder` makes an existing folder private too.
enum class ExistingFolder : std::uint8_t {
  keep,     // a folder the person may have chosen (an overridden path): left as it is
  tighten,  // a folder of our own (the per-user folder, the crash folder): made 0700 when looser
};

// Makes `folder` with its missing ancestors, each created with permission bits 0700 whatever the
// file-creation mask, so that no other user can plant, swap or read files in a folder that holds
// private ones. With `tighten`, an existing `folder` that this user owns loses every group and
// other bit (its ancestors are never changed); a folder another user owns is left alone and is no
// error. A path that exists and is not a folder is `not_a_directory`.
std::expected<void, std::error_code> ensure_private_folder(const std::filesystem::path& folder,
                                                            ExistingFolder existing = ExistingFolder::keep);

// An exclusive advisory lock that spans processes: `flock` on a lock file of its own beside the
// file it guards ("<file>.lock", created 0600 and never removed, so that every process locks the
// same inode). Held from `acquire` until destruction. Two holders in one process exclude each other
// too (each opens the lock file anew), so a read-modify-write done under it is safe against
// threads, other store objects and other processes alike. The guarded file itself is never locked:
// it is replaced by renames. Where a lock file would show in a folder that is not ours (a
// package's workspace), `acquire_on` locks the folder itself instead.
class FileLock {
 public:
  // Waits until the lock of `file` is free and takes it. The folder must exist.
  static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& file);
  // Takes the lock of `file` when it is free; none, without waiting, while another holder has it.
  static std::expected<std::optional<FileLock>, std::error_code> try_acquire(const std::filesystem::path& file);
  // Waits until the lock of `existing` itself is free and takes it: the `flock` is on that file or
  // folder, and no lock file is made. For what is never replaced by a rename (a folder whose files
  // are), so that every holder locks the same inode; a folder of the person's stays as it was.
  static std::expected<FileLock, std::error_code> acquire_on(const std::filesystem::path& existing);

  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// Removes `path` and, when it is a folder, everything in it, never following a link (a link goes
// as a link and its target stays). What another process changes under the walk is no failure: an
// entry that vanishes (removed, or renamed away as a temporary is) is gone already, and a folder
// that gained entries while it was emptied is emptied again, up to `kRemoveRounds` times. A path
// that is not there is removed. Answers the first other error, with the rest left in place.
inline constexpr unsigned kRemoveRounds = 16;
std::error_code remove_tree(const std::filesystem::path& path);

// Renames `from` to `to` unless something is at `to`, which is then `file_exists` (on a file
// system without the no-replace rename it looks first, then renames). Empty when it moved.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `file`, which could not be read as what it should hold, out of the way so that nothing
// replaces it: it is renamed to `file` + `suffix` (then + "-2", "-3", ... when that name is taken;
// an existing file is never replaced) in the same folder and, when it is a regular file, made
// readable by its owner alone (0600). Answers the new path.
std::expected<std::filesystem::path, std::error_code> keep_aside(const std::filesystem::path& file,
                                                                 std::string_view suffix);

// What a store's rewrite makes of the content `update_locked` hands it.
struct Rewrite {
  // The file's new content; none leaves the file as it is (a refused change, or content the store
  // will not replace). A view of the caller's text, which must outlive the call.
  std::optional<std::string_view> bytes;
  // Set when the content could not be read as what the file should hold: before the new content
  // replaces it, the file is kept aside as `file` + this suffix (see `keep_aside`).
  std::optional<std::string> keep_aside_as;
};

// The step of `update_locked` that failed.
enum class UpdateStep : std::uint8_t {
  folder,   // making the file's folder
  lock,     // taking the file's lock
  read,     // reading the file: it is there but cannot be read, and is left as it is
  keep,     // keeping a damaged file aside: it is left in place, not replaced
  replace,  // writing the new content: `replaced` says which step of `write_file_atomic`
};

struct UpdateError {
  UpdateStep step;
  std::error_code error;
  ReplaceError replaced{};                      // for `replace`
  std::optional<std::filesystem::path> kept{};  // where a damaged file went before `replace` failed
};

struct Updated {
  bool replaced = false;                      // the new content was written
  std::optional<std::filesystem::path> kept;  // where a damaged file went
};

// A read-modify-write of a store's file that other processes (and other store objects) may make
// at the same time: makes the file's folder (`ensure_private_folder` with `existing`), takes the
// file's `FileLock`, reads the file afresh and hands its content (none when it is missing) to
// `rewrite`, whose answer replaces the file (`write_file_atomic`, 0600) before the lock is let go.
// What another writer saved before the lock was taken is thus in the content `rewrite` gets, and
// no writer that takes the lock saves in between. A file that is there but cannot be read is never replaced, nor
// is a damaged one that could not be kept aside. `rewrite` runs under the lock: it should only
// compute, never wait for another writer. When it throws, the file is left as it was (a damaged
// file not yet kept aside) and the exception goes on to the caller, the lock let go. The file is
// read within the store's `limit`: one over it is the `read` step's `file_too_large`, left as it is.
std::expected<Updated, UpdateError> update_locked(
    const std::filesystem::path& file, ExistingFolder existing,
    const std::function<Rewrite(const std::optional<std::string>& content)>& rewrite,
    std::size_t limit = static_cast<std::size_t>(-1));

// What tells one version of a file from another without reading it: device, inode, size and the
// change and modification times. A replacement (a new inode) or a write changes it.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at `file` (its last component not followed) when any later change
// is sure to give another stamp. None for a missing or non-regular file, and none for one changed
// so lately that a write within the same tick of the file system's clock could keep every field:
// a cache keyed on the stamp reads such a file again, so it never keeps a version it did not see.
std::optional<FileStamp> settled_stamp(const std::filesystem::path& file) noexcept;
// The same, of the file at `relative` inside the open folder `dir` (a walk over a folder's entries
// looks each one up from the folder, not from the root again).
std::optional<FileStamp> settled_stamp_at(int dir, const char* relative) noexcept;

}  // namespace orvex_fs
