#include "desktop/codemode/fs_find/walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>
#include <variant>

#include "desktop/codemode/fs/guard.h"
#include "desktop/consent/paths.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"

namespace orvex_codemode_host::fs_find {

namespace code = orvex_wm_types::error::code;

namespace {

// The byte at `at` as the walk order weighs it: the end of the path before the end of a
// component ('/'), which comes before every byte a name can hold.
int order_weight(std::string_view path, std::size_t at) {
  if (at >= path.size()) return -1;
  if (path[at] == '/') return 0;
  return static_cast<unsigned char>(path[at]) + 1;
}

// Whether `path` is `folder` or lies below it, by whole components.
bool leads_to(std::string_view path, std::string_view folder) {
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string path_text(const std::filesystem::path& path) { return orvex_json::lossy_utf8(path.native()); }

}  // namespace

const char* name_in_folder(const orvex_walk::Entry& entry) {
  const std::size_t slash = entry.relative.rfind('/');
  return entry.relative.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

std::uint64_t own_size(const orvex_walk::Entry& entry) {
  struct stat st {};
  const int looked = entry.folder_fd >= 0 ? ::fstatat(entry.folder_fd, name_in_folder(entry), &st, AT_SYMLINK_NOFOLLOW)
                                          : ::lstat(entry.path.c_str(), &st);
  return looked == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

int compare_relative(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t at = 0;
  while (at < n && a[at] == b[at]) ++at;
  const int wa = order_weight(a, at);
  const int wb = order_weight(b, at);
  return wa < wb ? -1 : wa > wb ? 1 : 0;
}

std::string Key::text() const {
  std::string out = std::to_string(root);
  out += ':';
  out += line ? std::to_string(*line) : std::string("*");
  out += ':';
  out += orvex_json::lossy_utf8(relative);
  return out;
}

std::optional<Key> Key::parse(std::string_view cursor) {
  const std::size_t first = cursor.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = cursor.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  Key key;
  const auto root = unsigned_decimal(cursor.substr(0, first));
  if (!root) return std::nullopt;
  key.root = *root;
  if (const std::string_view line = cursor.substr(first + 1, second - first - 1); line != "*") {
    key.line = unsigned_decimal(line);
    if (!key.line) return std::nullopt;
  }
  key.relative = std::string(cursor.substr(second + 1));
  return key;
}

bool Key::passed(std::uint64_t entry_root, std::string_view entry_relative) const {
  if (entry_root != root) return entry_root < root;
  const int order = compare_relative(entry_relative, relative);
  if (order != 0) return order < 0;
  return !line.has_value();
}

std::expected<Walk, ApiError> Walk::make(const FindArgs& args, const orvex_clock::Clock& clock,
                                         std::shared_ptr<orvex_walk::Listings> listings) {
  Walk walk;
  walk.clock_ = &clock;
  walk.listings_ = std::move(listings);
  if (args.roots.empty()) return std::unexpected(ApiError(code::invalid_args, "roots: name one or more folders"));
  walk.limit_ = args.limit.value_or(kDefaultLimit);
  if (walk.limit_ < 1 || walk.limit_ > kMaxLimit)
    return std::unexpected(ApiError(code::invalid_args, "limit must be 1 to 2000"));
  walk.max_depth_ = args.max_depth.value_or(kDefaultMaxDepth);
  if (walk.max_depth_ > kMaxDepth) return std::unexpected(ApiError(code::invalid_args, "maxDepth must be at most 64"));

  // For a caller Orvex's own places are kept from, each root is judged by what it is, too.
  const std::optional<orvex_codemode_host::fs::Guard> guard = orvex_codemode_host::fs::Guard::in_force();
  for (const std::string& given : args.roots) {
    if (const std::string* why = orvex_policy::sets::checked_unresolved(given, orvex_policy::sets::CheckedPaths::Form::path)) {
      return std::unexpected(ApiError(code::invalid_args, *why));
    }
    // The root as the policy's check of this call resolved it, when it did: the walk is of what
    // was judged (and is reached without following links, see `walker`).
    const std::filesystem::path* checked =
        orvex_policy::sets::checked_path(given, orvex_policy::sets::CheckedPaths::Form::path);
    auto resolved = checked != nullptr ? std::expected<std::filesystem::path, std::string>(*checked)
                                       : orvex_policy::sets::canonicalize_for_check(given);
    if (!resolved) return std::unexpected(ApiError(code::invalid_args, std::move(resolved.error())));
    std::error_code ec;
    if (!std::filesystem::is_directory(*resolved, ec))
      return std::unexpected(ApiError(code::not_found, "root " + path_text(*resolved) + " is not a folder"));
    if (guard) {
      if (auto refused = guard->resolved(*resolved)) return std::unexpected(std::move(*refused));
    }
    std::vector<std::string> below = orvex_policy::sets::guarded_below(*resolved);
    // A mount below the root that shows an own place is passed by as the own places are.
    if (guard) {
      const std::string_view root = orvex_policy::sets::without_trailing_slashes(resolved->native());
      for (const std::filesystem::path& point : guard->own_mount_points()) {
        if (point.native().size() <= root.size() || !orvex_policy::sets::is_within(point, *resolved)) continue;
        std::string relative = point.native().substr(root == "/" ? 1 : root.size() + 1);
        if (std::ranges::find(below, relative) == below.end()) below.push_back(std::move(relative));
      }
    }
    walk.passed_by_.push_back(std::move(below));
    walk.roots_.push_back(std::move(*resolved));
  }

  if (args.glob) {
    orvex_walk::GlobSet set;
    for (const std::string& given : args.glob->patterns) {
      // A glob without a folder in it names entries at any depth; one with a folder names the
      // whole relative path.
      const std::string pattern = given.find('/') == std::string::npos ? "**/" + given : given;
      auto glob = orvex_walk::Glob::compile(pattern);
      if (!glob)
        return std::unexpected(ApiError(code::invalid_args, "glob " + orvex_json::quoted(given) + ": " + glob.error()));
      set.add(std::move(*glob));
    }
    walk.globs_ = std::move(set);
  }
  walk.ignore_ = args.ignore.value_or(std::vector<std::string>{});
  walk.gitignore_ = args.gitignore.value_or(true);

  if (args.cursor) {
    walk.start_ = Key::parse(*args.cursor);
    if (!walk.start_) {
      return std::unexpected(ApiError(
          code::invalid_args, "cursor " + orvex_json::quoted(*args.cursor) + " is not one this command returned"));
    }
  }
  walk.started_ = clock.steady_now();
  return walk;
}

std::expected<orvex_walk::Walker, ApiError> Walk::walker(std::size_t root_index,
                                                        const std::filesystem::path& root) const {
  orvex_walk::WalkOptions options;
  options.gitignore = gitignore_;
  options.max_depth = static_cast<std::size_t>(max_depth_);
  options.exclude.reserve(ignore_.size() + 1);
  options.exclude.emplace_back(".git");
  options.exclude.insert(options.exclude.end(), ignore_.begin(), ignore_.end());
  // The guarded places below the root are dropped before the walker enters them, and so is, on a
  // resumed walk, everything the cursor has passed, except the folders on the way to the cursor's
  // own entry.
  std::vector<std::string> passed_by =
      root_index < passed_by_.size() ? passed_by_[root_index] : std::vector<std::string>{};
  if (start_ || !passed_by.empty()) {
    options.keep = [start = start_, root_index, passed_by = std::move(passed_by)](std::string_view relative,
                                                                                   orvex_walk::FileType) {
      if (std::ranges::find(passed_by, relative) != passed_by.end()) return false;
      return !start || !start->passed(root_index, relative) || leads_to(start->relative, relative);
    };
  }
  // A resumed walk of the cursor's root skips, in each folder on the way to the cursor's entry,
  // the names before it: `keep` drops them all.
  if (start_ && start_->root == root_index) options.resume_at = start_->relative;
  options.listings = listings_;
  // Every root here is resolved: it is walked as resolved, so a link swapped in since is refused.
  options.root_resolved = true;
  auto walker = orvex_walk::Walker::open(root, std::move(options));
  if (!walker) {
    const orvex_walk::PatternError& rejected = walker.error();
    return std::unexpected(ApiError(
        code::invalid_args, "ignore pattern " + orvex_json::quoted(rejected.pattern) + ": " + rejected.message));
  }
  return std::move(*walker);
}

std::expected<void, ApiError> Walk::each(
    const std::function<Step(std::size_t root_index, orvex_walk::Entry& entry)>& visit) {
  for (std::size_t i = start_ ? start_->root : 0; i < roots_.size(); ++i) {
    auto walker = this->walker(i, roots_[i]);
    if (!walker) return std::unexpected(std::move(walker.error()));
    while (auto item = walker->next()) {
      if (const auto* problem = std::get_if<orvex_walk::WalkError>(&*item)) {
        walk_error(*problem);
        continue;
      }
      auto& entry = std::get<orvex_walk::Entry>(*item);
      if (entry.relative.empty()) continue;
      if (start_ && start_->passed(i, entry.relative)) continue;
      if (!charge()) return {};
      if (visit(i, entry) == Step::stop) return {};
    }
  }
  return {};
}

bool Walk::charge() {
  if (++examined_ > kMaxExamined) {
    stop_for("entries");
    return false;
  }
  if (clock_->steady_now() - started_ > kMaxTime) {
    stop_for("time");
    return false;
  }
  return true;
}

void Walk::walk_error(const orvex_walk::WalkError& error) {
  auto path = error_path(error);
  this->error(path ? std::optional<std::string>(path_text(*path)) : std::nullopt, error_code_of(error.error),
              error.message);
}

std::optional<std::filesystem::path> Walk::error_path(const orvex_walk::WalkError& error) { return error.path; }

void Walk::error(std::optional<std::string> path, std::string_view code, std::string message) {
  if (errors_.size() >= kMaxErrors) {
    ++errors_omitted_;
    return;
  }
  orvex_json::Object record;
  record.push_back("path", path ? orvex_json::Value(std::move(*path)) : orvex_json::Value());
  record.push_back("code", code);
  record.push_back("message", std::move(message));
  errors_.emplace_back(std::move(record));
}

std::string_view Walk::error_code_of(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return "not_found";
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) return "permission";
  return "io";
}

std::string Walk::root_label(const std::vector<std::filesystem::path>& roots, std::size_t index) {
  return index < roots.size() ? path_text(roots[index]) : std::string();
}

bool Walk::selected(std::string_view relative) const { return !globs_ || globs_->matches(relative); }

void set_key(std::optional<Key>& key, std::uint64_t root, std::optional<std::uint64_t> line,
             std::string_view relative) {
  if (!key) key.emplace();
  key->root = root;
  key->line = line;
  key->relative.assign(relative);
}

void Walk::examined(std::size_t root_index, std::string_view relative) {
  set_key(last_examined_, root_index, std::nullopt, relative);
}

void Walk::stop_for(std::string_view budget) { budget_ = std::string(budget); }

orvex_json::Value Walk::finish(orvex_json::Object reply, std::optional<Key> next) const {
  if (!next && budget_) next = last_examined_ ? last_examined_ : start_ ? start_ : Key{};
  reply.push_back("errors", errors_);
  if (errors_omitted_ > 0) reply.push_back("errorsOmitted", errors_omitted_);
  reply.push_back("truncated", next.has_value());
  if (next) reply.push_back("cursor", next->text());
  if (budget_) reply.push_back("budget", *budget_);
  return orvex_json::Value(std::move(reply));
}

}  // namespace orvex_codemode_host::fs_find
