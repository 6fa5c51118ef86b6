#include "desktop/workspaces/start_from.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "desktop/settings/store.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/creation.h"
#include "desktop/workspaces/packages.h"
#include "desktop/workspaces/sources.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_workspaces::packages::start_from {

namespace {
namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

std::string trimmed(std::string_view text) { return std::string(orvex_text::trim(text)); }

// Whether the path is a directory now (a link to one counts, as the clone would follow it).
bool is_dir(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// Creates the folder and its missing ancestors; the system's error, if any.
std::error_code make_dirs(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return error;
}

// Clones the URL into the target, or fails as the clone did. A clone cut at its limit is taken
// back before the failure is answered.
Result<Prepared> clone_into(const std::string& url, const std::filesystem::path& target,
                            std::chrono::milliseconds limit) {
  Prepared prepared{url, {}, target, is_dir(target)};
  const std::filesystem::path parent = target.parent_path();
  if (std::error_code error = make_dirs(parent)) {
    return std::unexpected(ApiError(code::internal, "mkdir " + parent.string() + ": " + orvex_fs::os_error_text(error)));
  }
  workspaces::GitCall call = plain_git(parent, {"-c", "protocol.ext.allow=never", "clone", "--quiet",
                                                "--no-recurse-submodules", "--", url, target.string()});
  call.access = workspaces::GitAccess::persons;
  const workspaces::GitOutcome outcome = workspaces::run_git_call(call, limit);
  if (!outcome) return std::unexpected(ApiError(code::git_failed, "could not run git: " + outcome.error()));
  if (outcome->cut) {
    prepared.rollback();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return std::unexpected(ApiError(code::git_failed, "git clone " + url + " did not finish within " +
                                                          std::to_string(seconds) + " s"));
  }
  if (outcome->exit_code != 0) {
    return std::unexpected(ApiError(code::git_failed, "git clone " + url + " failed: " + trimmed(outcome->err)));
  }
  prepared.root = packages::canonical(target);
  return prepared;
}

Value found_json(const std::vector<Found>& found) {
  Array out;
  for (const Found& f : found) out.emplace_back(Object{{"id", Value(f.id)}, {"path", Value(f.path)}});
  return Value(std::move(out));
}

Value texts(const std::vector<std::string>& items) {
  Array out;
  for (const std::string& item : items) out.emplace_back(item);
  return Value(std::move(out));
}

}  // namespace

void Prepared::rollback() const {
  if (!created) return;
  const std::filesystem::path parent = created->parent_path();
  const std::string name = created->filename().string();
  // The parent is opened without following a link at its last step; the tree below is removed
  // without following any link, so only what this request cloned can go.
  const int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    (void)orvex_fs::remove_tree_at(dir, name);
    ::close(dir);
  }
  if (was_empty_dir) (void)make_dirs(*created);
}

workspaces::GitCall plain_git(std::filesystem::path folder, std::vector<std::string> args) {
  workspaces::GitCall call{.folder = std::move(folder), .args = std::move(args)};
  call.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_TERMINAL_PROMPT", "0"}};
  return call;
}

bool missing_or_empty(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::directory_iterator it(path, error);
  if (error) {
    std::error_code status_error;
    (void)std::filesystem::symlink_status(path, status_error);
    return static_cast<bool>(status_error);
  }
  return it == std::filesystem::directory_iterator();
}

std::string repo_name(std::string_view url) {
  std::string_view s = url;
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  const std::size_t cut = s.find_last_of("/:");
  if (cut != std::string_view::npos) s = s.substr(cut + 1);
  if (s.size() >= 4 && s.ends_with(".git")) s.remove_suffix(4);
  if (s.empty() || s == "." || s == "..") return "repository";
  return std::string(s);
}

Result<Source> classify(std::string_view from) {
  const std::string text = trimmed(from);
  const std::filesystem::path expanded = workspaces::expand(text);
  if (!text.empty() && is_dir(expanded)) return Source(FolderSource{packages::canonical(expanded)});
  if (text.find("://") != std::string::npos ||
      (text.size() > 3 && (text.ends_with(".git") || text.starts_with("git@")))) {
    return Source(UrlSource{text});
  }
  return std::unexpected(ApiError(code::not_found, text + " is neither a folder nor a git URL"));
}

Result<Prepared> prepare(std::string_view folder, std::string_view from, bool worktree,
                         std::chrono::milliseconds clone_limit) {
  const std::filesystem::path expanded = workspaces::expand(folder);
  Result<Source> source = classify(from);
  if (!source) return std::unexpected(std::move(source.error()));

  if (const auto* local = std::get_if<FolderSource>(&*source)) {
    if (worktree && packages::canonical(expanded) != local->path) {
      return std::unexpected(ApiError(
          code::invalid_args,
          "to branch a local repository, pass it as folder; with worktree, from must be a git URL"));
    }
    return Prepared{trimmed(from), local->path, std::nullopt, false};
  }

  const std::string& url = std::get<UrlSource>(*source).url;
  if (!expanded.is_absolute()) {
    return std::unexpected(ApiError(code::invalid_args, expanded.string() + " is not an absolute path"));
  }
  std::filesystem::path target = expanded;
  if (!missing_or_empty(expanded)) {
    if (worktree) {
      return std::unexpected(ApiError(
          code::conflict, expanded.string() + " is not empty; to clone and branch, folder must be missing or empty"));
    }
    target = expanded / repo_name(url);
  }
  if (missing_or_empty(target)) return clone_into(url, target, clone_limit);

  const workspaces::GitOutcome origin =
      workspaces::run_git_call(plain_git(target, {"remote", "get-url", "origin"}), workspaces::GitLimits{}.facts);
  if (std::optional<std::string> got = workspaces::trimmed_success(origin); got && *got == url) {
    return Prepared{url, packages::canonical(target), std::nullopt, false};
  }
  return std::unexpected(
      ApiError(code::conflict, target.string() + " already exists and is not a clone of " + url));
}

void walk(const std::filesystem::path& folder, int depth, std::vector<Found>& found) {
  if (auto text = orvex_fs::read_file(folder / "manifest.json")) {
    if (auto manifest = orvex_json::read(*text)) {
      const std::string* version = manifest->string_at("version");
      const std::string* id = manifest->string_at("id");
      if (version != nullptr && id != nullptr) {
        found.push_back(Found{*id, workspaces::path_text(packages::canonical(folder))});
        return;
      }
    }
  }
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error || depth == 0) return;
  std::vector<std::filesystem::path> kept;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code type_error;
    if (!it->is_directory(type_error) || it->is_symlink(type_error)) continue;
    const std::string name = orvex_json::lossy_utf8(it->path().filename().native());
    if (name.starts_with(".") || name == "dist" || name == "build" || name == "target" || name == "node_modules")
      continue;
    kept.push_back(it->path());
  }
  std::ranges::sort(kept);
  for (const std::filesystem::path& path : kept) walk(path, depth - 1, found);
}

Result<Created> create(Host& host, const std::optional<std::string>& name, std::string_view folder,
                       const std::optional<std::string>& worktree, const std::optional<std::string>& base,
                       const std::optional<std::string>& from, std::chrono::milliseconds clone_limit) {
  const std::string text = from ? trimmed(*from) : std::string();
  if (text.empty()) {
    Result<Workspace> made = workspaces::create(host, name, folder, worktree, base);
    if (!made) return std::unexpected(std::move(made.error()));
    return Created{std::move(*made), std::nullopt};
  }
  Result<Prepared> prepared = prepare(folder, text, worktree.has_value(), clone_limit);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  Result<Workspace> made = workspaces::create(host, name, folder, worktree, base);
  if (!made) {
    prepared->rollback();
    return std::unexpected(std::move(made.error()));
  }

  std::filesystem::path scan = prepared->root;
  if (worktree) {
    if (std::optional<std::string> primary = made->primary_path()) scan = packages::canonical(*primary);
  }
  bool added = false;
  std::vector<std::string> errors;
  if (!packages::inside(*made, scan)) {
    Result<Value> source = workspaces::add_source(host, made->id, scan.string());
    if (source) {
      added = true;
    } else {
      errors.push_back(source.error().message);
    }
  }
  std::vector<Found> found;
  walk(scan, 3, found);
  std::vector<std::string> linked;
  std::string next;
  if (found.size() == 1) {
    const Found& only = found.front();
    Result<Value> link = bridge::apps::link(host, only.path, true);
    if (link) {
      (void)packages::record(host, only.id, only.path, true);
      linked.push_back(only.id);
      next = "linked; it reloads on save";
    } else {
      errors.push_back("link " + only.id + ": " + link.error().message);
      next = "not linked (see errors): link it with wm.app.link(path)";
    }
  } else if (found.size() > 1) {
    next = std::to_string(found.size()) + " packages: link the ones to work on with wm.app.link(path)";
  } else {
    next = "no package here yet: start one with wm.dev.start";
  }
  Value report(Object{{"from", Value(prepared->source)},
                      {"cloned", Value(prepared->created.has_value())},
                      {"path", Value(workspaces::path_text(scan))},
                      {"addedSource", Value(added)},
                      {"discovered", found_json(found)},
                      {"linked", texts(linked)},
                      {"errors", texts(errors)},
                      {"next", Value(next)}});
  std::optional<Workspace> again = workspaces::get(host, made->id);
  return Created{again ? std::move(*again) : std::move(*made), std::move(report)};
}

}  // namespace orvex_workspaces::packages::start_from
