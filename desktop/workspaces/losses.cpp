#include "desktop/workspaces/losses.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "desktop/workspaces/git.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/white_space.h"

namespace orvex_workspaces::workspaces::losses {

namespace fs = std::filesystem;

namespace {

// Whether `path` is `folder` or lies below it, compared by whole components.
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing "/" of the folder
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// The part of `path` below `folder`, which it lies inside.
fs::path below(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end() && p != path.end(); ++f, ++p) {
    if (f->empty()) break;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

std::string text_of(const fs::path& path) { return orvex_json::lossy_utf8(path.native()); }

// One read-only git run in the folder: its untrimmed standard output, or the gateway's error text.
// `full` tells whether the output reached the runner's collecting limit, past which the rest was
// dropped (decoding only ever lengthens the bytes, so a cut output is never shorter).
struct Ran {
  std::string out;
  bool full = false;
};

std::expected<Ran, std::string> git(const fs::path& folder, std::vector<std::string> args) {
  const GitLimits limits{};
  GitOutcome outcome = run_git_call(GitCall{.folder = folder, .args = std::move(args)}, limits.facts);
  if (!outcome) return std::unexpected(git_gateway::start_failure(outcome.error()));
  if (outcome->exit_code != 0) return std::unexpected(git_gateway::exit_reason(*outcome));
  const bool full = outcome->out.size() >= orvex_process::kCollectLimit;
  return Ran{std::move(outcome->out), full};
}

// A listing run whose every line counts: an output cut at the collecting limit fails the account
// with the too-many text rather than giving a shorter list.
std::expected<std::string, std::string> listing(const fs::path& folder, std::vector<std::string> args,
                                                const std::string& path) {
  auto ran = git(folder, std::move(args));
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->full) return std::unexpected(too_many(path));
  return std::move(ran->out);
}

std::expected<std::string, std::string> trimmed_git(const fs::path& folder, std::vector<std::string> args) {
  auto ran = git(folder, std::move(args));
  if (!ran) return std::unexpected(std::move(ran.error()));
  return std::string(orvex_text::trim(ran->out));
}

// Lines split at line feeds, a trailing carriage return removed, empty lines skipped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// An unsigned decimal number, an optional leading "+" allowed; 0 for anything else.
std::uint64_t count_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

std::size_t total(const FolderLoss& loss) {
  return loss.modified.size() + loss.untracked.size() + loss.ignored.size() + loss.unpushed_branches.size() +
         loss.other_worktrees.size() + loss.files.size() + static_cast<std::size_t>(std::min<std::uint64_t>(loss.stashes, kMaxEntries + 1));
}

// Every file below the folder, depth first from an explicit stack. Each folder is opened again
// from the top one component at a time without following links, so a folder swapped for a link
// during the walk is refused instead of walked; a link is listed as a file and never entered.
std::expected<std::vector<std::string>, std::string> walk(const fs::path& root, const std::string& path) {
  orvex_fs::Fd top(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top) return std::unexpected(path + " cannot be read: " + orvex_fs::os_error_text(errno));
  std::vector<std::string> files;
  std::vector<std::string> stack{std::string{}};  // relative folders still to read
  while (!stack.empty()) {
    const std::string relative = std::move(stack.back());
    stack.pop_back();
    const auto unreadable = [&](int error) {
      return std::unexpected(text_of(relative.empty() ? root : root / relative) + " cannot be read: " +
                             orvex_fs::os_error_text(error));
    };
    std::vector<fs::path> parts;
    for (const auto& part : fs::path(relative)) parts.push_back(part);
    auto opened = orvex_fs::open_folder_at(top.get(), parts);
    if (!opened) return unreadable(opened.error());
    const int fd = ::openat(opened->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return unreadable(errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      ::close(fd);
      return unreadable(error);
    }
    int failed = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        failed = errno;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string child = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
      bool folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st{};
        folder = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (folder) {
        stack.push_back(std::move(child));
        continue;
      }
      files.push_back(orvex_json::lossy_utf8(child));
      if (files.size() > kMaxEntries) {
        ::closedir(dir);
        return std::unexpected(too_many(path));
      }
    }
    ::closedir(dir);
    if (failed != 0) return unreadable(failed);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::expected<void, std::string> account_git(const fs::path& folder, FolderLoss& loss) {
  auto top_text = trimmed_git(folder, {"rev-parse", "--path-format=absolute", "--show-toplevel"});
  if (!top_text) return std::unexpected(std::move(top_text.error()));
  const fs::path top = canonical(*top_text);

  auto status = listing(folder, {"status", "--porcelain=v1", "-z", "--untracked-files=all", "--ignored=no", "--", "."},
                        loss.path);
  if (!status) return std::unexpected(std::move(status.error()));
  Status parsed = parse_status(*status);
  for (const auto& changed : parsed.changed) loss.modified.push_back(under(folder, top, changed));
  for (const auto& untracked : parsed.untracked) loss.untracked.push_back(under(folder, top, untracked));

  auto ignored = listing(
      folder, {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--directory", "--", "."}, loss.path);
  if (!ignored) return std::unexpected(std::move(ignored.error()));
  for (std::string_view rest = *ignored; !rest.empty();) {
    const auto end = rest.find('\0');
    const std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!piece.empty()) loss.ignored.emplace_back(piece);
  }

  auto common = trimmed_git(folder, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!common) return std::unexpected(std::move(common.error()));
  // Only a folder that holds the repository itself loses its branches, stashes and worktrees.
  if (!inside(fs::path(canonical(*common)), folder)) return {};

  auto branches = listing(folder, {"for-each-ref", "--format=%(refname:short)", "refs/heads"}, loss.path);
  if (!branches) return std::unexpected(std::move(branches.error()));
  for (const std::string_view branch : lines_of(*branches)) {
    auto count = trimmed_git(folder, {"rev-list", "--count", "refs/heads/" + std::string(branch), "--not", "--remotes"});
    if (!count) return std::unexpected(std::move(count.error()));
    if (const std::uint64_t commits = count_of(*count); commits > 0) {
      loss.unpushed_branches.push_back(Branch{std::string(branch), commits});
    }
  }

  auto stashes = listing(folder, {"stash", "list"}, loss.path);
  if (!stashes) return std::unexpected(std::move(stashes.error()));
  loss.stashes = lines_of(*stashes).size();

  auto trees = worktrees(folder);
  if (!trees) return std::unexpected(std::move(trees.error()));
  for (auto& tree : *trees) {
    if (!inside(fs::path(canonical(tree)), folder)) loss.other_worktrees.push_back(std::move(tree));
  }
  return {};
}

}  // namespace

orvex_json::Value to_json(const Branch& branch) {
  return orvex_json::Object{{"name", branch.name}, {"commits", branch.commits}};
}

orvex_json::Value to_json(const FolderLoss& loss) {
  const auto texts = [](const std::vector<std::string>& list) {
    orvex_json::Array array;
    array.reserve(list.size());
    for (const auto& one : list) array.emplace_back(one);
    return array;
  };
  orvex_json::Array branches;
  for (const auto& branch : loss.unpushed_branches) branches.push_back(to_json(branch));
  return orvex_json::Object{{"path", loss.path},
                            {"git", loss.git},
                            {"modified", texts(loss.modified)},
                            {"untracked", texts(loss.untracked)},
                            {"ignored", texts(loss.ignored)},
                            {"unpushedBranches", std::move(branches)},
                            {"stashes", loss.stashes},
                            {"otherWorktrees", texts(loss.other_worktrees)},
                            {"files", texts(loss.files)}};
}

std::string too_many(std::string_view path) {
  return std::string(path) + " holds more than " + std::to_string(kMaxEntries) +
         " files that would be lost, too many to list; move it to the Trash in your file manager yourself if you "
         "mean to";
}

std::expected<FolderLoss, std::string> list(const fs::path& given) {
  std::error_code error;
  const fs::path folder = fs::canonical(given, error);
  if (error) return std::unexpected(text_of(given) + " cannot be read: " + orvex_fs::os_error_text(error));
  FolderLoss loss;
  loss.path = text_of(folder);

  const auto probe = git_gateway::probe_repo(folder);
  switch (probe.kind) {
    case git_gateway::RepoProbe::Kind::failed:
      return std::unexpected("could not ask git what " + loss.path + " holds: " + probe.message);
    case git_gateway::RepoProbe::Kind::not_repo: {
      auto files = walk(folder, loss.path);
      if (!files) return std::unexpected(std::move(files.error()));
      loss.files = std::move(*files);
      break;
    }
    case git_gateway::RepoProbe::Kind::repo: {
      loss.git = true;
      if (auto done = account_git(folder, loss); !done) return std::unexpected(std::move(done.error()));
      break;
    }
  }
  if (total(loss) > kMaxEntries) return std::unexpected(too_many(loss.path));
  return loss;
}

Status parse_status(std::string_view output) {
  Status status;
  while (!output.empty()) {
    const auto end = output.find('\0');
    const std::string_view record = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    if (record.size() < 3) continue;
    // The path must start on a character of its own: a continuation byte there means the record
    // is not "XY <path>".
    if (record.size() > 3 && (static_cast<unsigned char>(record[3]) & 0xC0) == 0x80) continue;
    const std::string_view path = record.substr(3);
    if (record[0] == '?' && record[1] == '?') {
      status.untracked.emplace_back(path);
      continue;
    }
    status.changed.emplace_back(path);
    if (record[0] == 'R' || record[0] == 'C') {
      // The former name follows in a field of its own.
      const auto next = output.find('\0');
      output = next == std::string_view::npos ? std::string_view{} : output.substr(next + 1);
    }
  }
  return status;
}

std::string under(const fs::path& folder, const fs::path& top, std::string_view relative) {
  const fs::path joined = top / fs::path(relative);
  if (inside(joined, folder)) return text_of(below(joined, folder));
  return text_of(joined);
}

std::string canonical(std::string_view path) {
  std::error_code error;
  const fs::path resolved = fs::canonical(fs::path(path), error);
  if (error) return std::string(path);
  return resolved.native();
}

std::expected<std::vector<std::string>, std::string> worktrees(const fs::path& folder) {
  auto out = git(folder, {"worktree", "list", "--porcelain"});
  if (!out) return std::unexpected(std::move(out.error()));
  std::vector<std::string> paths;
  for (const std::string_view line : lines_of(out->out)) {
    if (line.starts_with("worktree ")) paths.emplace_back(line.substr(9));
  }
  return paths;
}

}  // namespace orvex_workspaces::workspaces::losses
