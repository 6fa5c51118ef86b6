#include "desktop/codemode/fs/target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/consent/paths.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/utf8.h"

namespace orvex_codemode_host::fs {

namespace stdfs = std::filesystem;

namespace {

std::string shown(const stdfs::path& path) { return orvex_json::lossy_utf8(path.native()); }

// Whether `given` names a link whose target cannot be reached.
bool names_broken_link(const stdfs::path& given) {
  if (given.native().find('\0') != std::string::npos) return false;  // the system would read less of it
  struct stat own {}, followed {};
  return ::lstat(given.c_str(), &own) == 0 && S_ISLNK(own.st_mode) && ::stat(given.c_str(), &followed) != 0;
}

}  // namespace

Result<Target> resolve(std::string_view given) {
  if (const stdfs::path* checked = orvex_policy::sets::checked_path(given, orvex_policy::sets::CheckedPaths::Form::path)) {
    return Target{*checked, shown(*checked)};
  }
  if (const std::string* why = orvex_policy::sets::checked_unresolved(given, orvex_policy::sets::CheckedPaths::Form::path)) {
    return std::unexpected(ApiError(kCode, *why));
  }
  const stdfs::path path(given);
  auto resolved = orvex_policy::sets::canonicalize_for_check(path);
  if (!resolved && names_broken_link(path)) {
    // The resolution refuses what it cannot see through; such a link is resolved as its folder
    // and its own name, and the operations act on the link itself, never through it.
    stdfs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    if (auto in = orvex_policy::sets::canonicalize_for_check(folder)) resolved = *in / path.filename();
  }
  if (!resolved) return std::unexpected(ApiError(kCode, std::move(resolved.error())));
  std::string text = shown(*resolved);
  return Target{std::move(*resolved), std::move(text)};
}

Result<Target> resolve_entry(std::string_view given) {
  if (const stdfs::path* checked =
          orvex_policy::sets::checked_path(given, orvex_policy::sets::CheckedPaths::Form::entry)) {
    return Target{*checked, shown(*checked)};
  }
  if (const std::string* why =
          orvex_policy::sets::checked_unresolved(given, orvex_policy::sets::CheckedPaths::Form::entry)) {
    return std::unexpected(ApiError(kCode, *why));
  }
  auto resolved = orvex_policy::sets::canonicalize_entry_for_check(stdfs::path(given));
  if (!resolved) return std::unexpected(ApiError(kCode, std::move(resolved.error())));
  std::string text = shown(*resolved);
  return Target{std::move(*resolved), std::move(text)};
}

std::string parent_text(const Target& target) { return shown(target.path.parent_path()); }

ApiError failure(std::string_view what, std::string_view path, int error) {
  std::string message(what);
  message += ' ';
  message += path;
  message += ": ";
  message += orvex_fs::os_error_text(error);
  return ApiError(kCode, std::move(message));
}

std::expected<orvex_fs::Entry, int> entry_of(const Target& target, orvex_fs::MissingFolders missing) {
  return orvex_fs::open_entry(target.path, missing);
}

Result<orvex_fs::Entry> guarded_entry_of(const Guard* guard, const Target& target, orvex_fs::MissingFolders missing,
                                         std::string_view what, std::string_view path) {
  if (guard != nullptr && missing == orvex_fs::MissingFolders::create) {
    // The folders to make are judged where the first of them would be made, before it is.
    auto existing = orvex_fs::open_existing_folder(target.path.parent_path());
    if (!existing) return std::unexpected(failure(what, path, existing.error()));
    if (auto refused = guard->folder(target, existing->folder.get())) return std::unexpected(std::move(*refused));
  }
  auto entry = entry_of(target, missing);
  if (!entry) return std::unexpected(failure(what, path, entry.error()));
  if (guard != nullptr) {
    if (auto refused = guard->folder(target, entry->folder.get())) return std::unexpected(std::move(*refused));
  }
  return std::move(*entry);
}

int link_error(const orvex_fs::Entry& entry, int error) {
  if (error != ELOOP && error != ENOTDIR) return error;
  struct stat st {};
  if (::fstatat(entry.folder.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
    return error;
  }
  if (::fstatat(entry.folder.get(), entry.name.c_str(), &st, 0) != 0) return errno;
  return ELOOP;
}

int stat_entry(const orvex_fs::Entry& entry, bool follow, struct stat& out) {
  if (::fstatat(entry.folder.get(), entry.name.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (follow && S_ISLNK(out.st_mode)) return link_error(entry, ELOOP);
  return 0;
}

Result<Found> stat_target(const Target& target, bool follow, const Guard* guard) {
  auto entry = guarded_entry_of(guard, target, orvex_fs::MissingFolders::refuse, "cannot stat", target.text);
  if (!entry) return std::unexpected(std::move(entry.error()));
  Found found{std::move(*entry), {}};
  if (const int error = stat_entry(found.entry, follow, found.st); error != 0) {
    return std::unexpected(failure("cannot stat", target.text, error));
  }
  if (guard != nullptr) {
    if (auto refused = guard->file(target, found.st, found.entry.folder.get(), found.entry.name.c_str())) return std::unexpected(std::move(*refused));
  }
  return found;
}

std::expected<orvex_fs::Fd, int> open_file(const orvex_fs::Entry& entry, int flags) {
  orvex_fs::Fd file(::openat(entry.folder.get(), entry.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return std::unexpected((flags & O_CREAT) != 0 ? errno : link_error(entry, errno));
  return file;
}

Result<Opened> open_for_reading(const Target& target, const Guard* guard) {
  auto entry = guarded_entry_of(guard, target, orvex_fs::MissingFolders::refuse, "cannot read", target.text);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // A pipe, a device or a socket is refused before it is opened: opening a pipe would let a writer
  // waiting for a reader go on, and a device may never end.
  struct stat st {};
  if (stat_entry(*entry, false, st) == 0 && special(st.st_mode)) {
    return std::unexpected(not_regular(target.text, st.st_mode));
  }
  // Without O_NONBLOCK a pipe put there since would hold the thread at the open.
  auto file = open_file(*entry, O_RDONLY | O_NONBLOCK);
  if (!file) return std::unexpected(failure("cannot read", target.text, file.error()));
  if (::fstat(file->get(), &st) != 0) return std::unexpected(failure("cannot read", target.text, errno));
  if (guard != nullptr) {
    if (auto refused = guard->file(target, st, file->get())) return std::unexpected(std::move(*refused));
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::unexpected(not_regular(target.text, st.st_mode));
  return Opened{std::move(*entry), std::move(*file)};
}

ApiError not_regular(std::string_view path, mode_t mode) {
  std::string message(path);
  message += " is not a regular file (";
  message += S_ISFIFO(mode)   ? "a named pipe"
             : S_ISCHR(mode)  ? "a character device"
             : S_ISBLK(mode)  ? "a block device"
             : S_ISSOCK(mode) ? "a socket"
                              : "of an unknown kind";
  message += ")";
  return ApiError(kCode, std::move(message));
}

bool special(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode); }

Result<void> replace_whole(const Target& target, const orvex_fs::Entry& entry, std::string_view bytes) {
  // A folder (the root among them) is refused before a temporary is made beside it, and so is a
  // file the caller may not write: the rename would replace it all the same.
  struct stat st {};
  if (stat_entry(entry, false, st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(failure("cannot write", target.text, EISDIR));
    // The rename would put a regular file in the place of a pipe or a device.
    if (special(st.st_mode)) return std::unexpected(not_regular(target.text, st.st_mode));
    if (S_ISREG(st.st_mode) && ::faccessat(entry.folder.get(), entry.name.c_str(), W_OK, AT_EACCESS) != 0) {
      return std::unexpected(failure("cannot write", target.text, errno));
    }
  }
  auto written = orvex_fs::write_file_atomic_at(entry.folder.get(), entry.name, bytes, std::nullopt);
  if (!written) return std::unexpected(failure("cannot write", target.text, written.error().error.value()));
  return {};
}

}  // namespace orvex_codemode_host::fs
