// The walk that "fs.find" and "fs.search" share: the checks of their common arguments, one walker
// per root, the resume position a cursor names, the budgets that stop a call early, the error
// records met on the way and the tail every reply ends with.
//
// A call keeps no state of its own (the listings of large folders live where the caller keeps
// them): the walk goes over the roots in argument order and each root's tree in
// ascending order of relative path compared component by component, so a position in that order
// (a `Key`) is all a caller needs to hand back to go on where a page stopped.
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
#include <vector>

#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"
#include "libs/platform/walk/glob.h"
#include "libs/platform/walk/walker.h"

namespace orvex_codemode_host::fs_find {

using FindArgs = orvex_wm_types::args::fs::FindArgs;
using SearchArgs = orvex_wm_types::args::fs::SearchArgs;
using Globs = orvex_wm_types::args::fs::Globs;
using Needle = orvex_wm_types::args::fs::Needle;
using orvex_wm_types::error::ApiError;

// What one call may spend before it stops with a cursor.
inline constexpr std::uint64_t kMaxExamined = 200000;
inline constexpr std::chrono::seconds kMaxTime{5};
inline constexpr std::size_t kMaxErrors = 50;
// The bounds of the arguments.
inline constexpr std::uint64_t kDefaultLimit = 200;
inline constexpr std::uint64_t kMaxLimit = 2000;
inline constexpr std::uint64_t kDefaultMaxDepth = 12;
inline constexpr std::uint64_t kMaxDepth = 64;

// Orders '/'-separated relative paths component by component, each component compared byte by
// byte with a prefix first: the order the walker yields a tree in ("a", "a/x", "a.txt").
int compare_relative(std::string_view a, std::string_view b);

// The entry's name in the folder that holds it (the last component of its relative path), for
// calls relative to `entry.folder_fd`.
const char* name_in_folder(const orvex_walk::Entry& entry);
// The entry's own size (a link's is that of the link), looked up by name in its open folder; 0 when
// it cannot be looked at.
std::uint64_t own_size(const orvex_walk::Entry& entry);

// A position in the walk order: the root's index in the roots argument, the 1-based line inside
// the file when a search page stopped inside one, and the path relative to the root.
struct Key {
  std::uint64_t root = 0;
  std::optional<std::uint64_t> line;
  std::string relative;

  // The cursor text: "<root>:<line or *>:<relative>", e.g. "0:*:src/main.cpp" or "1:57:notes.md";
  // invalid UTF-8 in the path is replaced by U+FFFD.
  std::string text() const;
  // The position a cursor text names: the text is split at its first two ':' (the path may hold
  // more); none when a part is missing or a number is not an unsigned decimal.
  static std::optional<Key> parse(std::string_view cursor);

  // Whether this position lies at or beyond the entry at `relative` under root `root`: a later
  // page lists only entries this gives false for. An equal path with a line is not passed: the
  // search goes on inside that file.
  bool passed(std::uint64_t root, std::string_view relative) const;

  friend bool operator==(const Key&, const Key&) = default;
};

// Puts the position into `key`, reusing the storage its path already holds: the walk notes one
// position per entry, and most paths fit where the last one was.
void set_key(std::optional<Key>& key, std::uint64_t root, std::optional<std::uint64_t> line,
             std::string_view relative);

// The state of one call's walk.
class Walk {
 public:
  // Checks the shared arguments in this order and builds the walk: roots not empty, limit 1 to
  // 2000, maxDepth at most 64, each root resolved (and an existing folder), the globs compiled,
  // the cursor read. The clock's monotonic time is taken as the walk's start. The walkers look up
  // and keep the listings of large folders in `listings` when it is set.
  static std::expected<Walk, ApiError> make(const FindArgs& args, const orvex_clock::Clock& clock,
                                            std::shared_ptr<orvex_walk::Listings> listings = nullptr);

  // The walker of one root with the call's options: ignore files when gitignore is set, ".git"
  // and the ignore patterns excluded, the depth bound, a filter that passes by the guarded places
  // below the root (Orvex's own folders and files, the home's keys and credentials: a walk never
  // enters them from above; one that starts inside them was judged as such), and on a resumed walk
  // one that keeps the walker out of everything the cursor has passed but the folders leading to it.
  std::expected<orvex_walk::Walker, ApiError> walker(std::size_t root_index, const std::filesystem::path& root) const;

  // What `each` does after an entry was examined.
  enum class Step : std::uint8_t { next, stop };
  // Walks the roots from the cursor's root on and calls `visit` with each entry below a root that
  // the cursor has not passed, after counting it against the budgets (a spent budget ends the
  // walk). Walker problems become error records on the way. Fails only when a root's walker
  // cannot be built (a rejected ignore pattern). The entry is the visitor's to take its texts from.
  std::expected<void, ApiError> each(
      const std::function<Step(std::size_t root_index, orvex_walk::Entry& entry)>& visit);

  // Files one problem the walker met.
  void walk_error(const orvex_walk::WalkError& error);
  // The path a walker problem concerns, if it names one.
  static std::optional<std::filesystem::path> error_path(const orvex_walk::WalkError& error);
  // Keeps an error record while fewer than 50 are kept; counts it omitted after that.
  void error(std::optional<std::string> path, std::string_view code, std::string message);
  // The error code of an operating-system error: "not_found", "permission" or "io".
  static std::string_view error_code_of(const std::error_code& error);

  // The root's path as reply text; empty for an index outside the list.
  static std::string root_label(const std::vector<std::filesystem::path>& roots, std::size_t index);

  // Appends the common tail to a reply: errors, errorsOmitted (when any), truncated, cursor (when
  // truncated) and budget (when one stopped the walk). `next` is where the limit stopped the
  // walk; after a budget stop the walk goes on after the last examined entry.
  orvex_json::Value finish(orvex_json::Object reply, std::optional<Key> next) const;

  const std::vector<std::filesystem::path>& roots() const noexcept { return roots_; }
  std::uint64_t limit() const noexcept { return limit_; }
  const std::optional<Key>& start() const noexcept { return start_; }
  // Whether the glob set (when the call gave globs) keeps an entry.
  bool selected(std::string_view relative) const;
  // Records the entry as the last one examined: a budget stop resumes after it.
  void examined(std::size_t root_index, std::string_view relative);
  // Stops the walk for a budget ("entries", "time" or "bytes").
  void stop_for(std::string_view budget);
  bool stopped() const noexcept { return budget_.has_value(); }

 private:
  Walk() = default;
  // Counts one more examined entry; false (with the budget set) when that spends a budget.
  bool charge();

  const orvex_clock::Clock* clock_ = nullptr;
  std::shared_ptr<orvex_walk::Listings> listings_;
  std::vector<std::filesystem::path> roots_;
  // For each root, the guarded places below it, relative to it.
  std::vector<std::vector<std::string>> passed_by_;
  std::optional<orvex_walk::GlobSet> globs_;
  std::vector<std::string> ignore_;
  bool gitignore_ = true;
  std::uint64_t max_depth_ = kDefaultMaxDepth;
  std::uint64_t limit_ = kDefaultLimit;
  std::optional<Key> start_;
  std::optional<Key> last_examined_;
  orvex_clock::SteadyTime started_{};
  std::uint64_t examined_ = 0;
  orvex_json::Array errors_;
  std::uint64_t errors_omitted_ = 0;
  std::optional<std::string> budget_;
};

}  // namespace orvex_codemode_host::fs_find
