// Walking the tree under one folder in a fixed order, leaving out what ignore files and the
// caller's exclusion patterns name.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace orvex_walk {

enum class FileType : std::uint8_t { dir, file, symlink, other };

struct Entry {
  // root / relative as text (the root exactly as given for the root itself): kept a string, since
  // making a path of it would split it into components for every entry of the walk.
  std::string path;
  std::string relative;        // '/'-separated bytes; "" for the root itself
  std::size_t depth = 0;       // 0 for the root, 1 for its direct entries
  FileType type = FileType::other;  // the entry's own type: links are not followed (but a root
                                    // given as a link to a folder is that folder, and walked)
  // The open folder that holds the entry, for calls relative to it (`fstatat`, `openat` with the
  // last component of `relative`), which look up one name instead of the whole path. Valid until
  // the next call of `next`; -1 for the root itself.
  int folder_fd = -1;
};

struct WalkError {
  std::optional<std::filesystem::path> path;  // what it concerns, when known
  std::error_code error;                      // the operating-system error; empty when none
  std::string message;                        // the error's own text
};

// Sorted listings of large folders (4096 entries or more) kept from one walk to the next, so that
// a walk paged through one folder with many entries does not read and sort the whole folder again
// for every page. A listing is used again only while the folder's identity, size and change and
// modification times are those it was read at, and is kept only when those times lay more than
// `settled` before the reading began: a change after the reading then always gives the folder
// other times (two seconds cover the coarsest time stamps of local file systems). Shared between
// threads; the least recently used listings go first when more names than the bound are held.
class Listings {
 public:
  explicit Listings(std::size_t max_names = 500'000, std::chrono::nanoseconds settled = std::chrono::seconds(2));
  ~Listings();
  Listings(const Listings&) = delete;
  Listings& operator=(const Listings&) = delete;

  // How many names the kept listings hold.
  std::size_t names() const;

  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

struct WalkOptions {
  // Honour ignore files: .gitignore files and the repository's .git/info/exclude (only inside a git
  // repository: a folder at or above the entry holding ".git"), and .ignore files (anywhere), each
  // including those in folders above the root. The user's global git excludes file is never read.
  // False: no ignore file is read at all.
  //
  // Which rule decides: the caller's exclusions first; then the .ignore files, the deepest folder's
  // first, within a file the last matching line; then likewise the .gitignore files of the
  // repository the entry lies in (never those above its top folder); then its exclude file. A
  // "!" line that matches takes the entry back and ends the search. An excluded folder is not
  // entered, so nothing inside it can be taken back. Ignore files that are links are not read.
  bool gitignore = true;
  std::size_t max_depth = 12;  // deepest level walked (the root is 0); entries deeper are not listed
  // Exclusion patterns in gitignore-line syntax relative to the root; each only excludes (none
  // re-includes); an excluded folder is not entered. ".git" here excludes every entry named .git.
  std::vector<std::string> exclude;
  // When set: asked for every entry below the root before it is yielded (and before a folder is
  // entered); false drops it, and a dropped folder's subtree is not walked.
  std::function<bool(std::string_view relative, FileType type)> keep;
  // When not empty: a '/'-separated path below the root where a paged walk goes on. In each folder
  // on the way to it, the entries whose names sort before the path's component there are passed
  // by without being looked at, as if `keep` had dropped them: a caller's `keep` must drop them.
  std::string resume_at;
  // When set: where listings of large folders are looked up before a folder is read, and kept.
  std::shared_ptr<Listings> listings;
  // The root is a resolved path (absolute, every link followed, no "." or ".."), to be walked as
  // resolved: it is reached from "/" one component at a time without following links
  // (`orvex_fs::open_entry`), so a folder on the way swapped for a link since is refused (the
  // root's error), never walked through.
  bool root_resolved = false;
};

struct PatternError {
  std::string pattern;  // the exclusion pattern as given
  std::string message;  // why it is rejected
};

class Walker {
 public:
  // Fails only on an exclusion pattern that is rejected.
  static std::expected<Walker, PatternError> open(std::filesystem::path root, WalkOptions options);

  Walker(Walker&&) noexcept;
  Walker& operator=(Walker&&) noexcept;
  ~Walker();

  // The next item: the root first, then depth-first, each folder's entries in ascending order of
  // file name compared byte by byte (a prefix first); hidden (dot) entries like any other; links
  // never entered. Problems (an unreadable folder or ignore file, an entry gone meanwhile) are
  // WalkError items and the walk goes on. None at the end.
  std::optional<std::variant<Entry, WalkError>> next();

 private:
  struct State;
  explicit Walker(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvex_walk
