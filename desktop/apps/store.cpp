#include "desktop/apps/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "desktop/apps/lookup.h"
#include "desktop/apps/store/install.h"
#include "desktop/settings/store.h"
#include "desktop/tools/commands.h"
#include "desktop/tools/install.h"
#include "desktop/tools/paths.h"
#include "desktop/tools/source.h"
#include "desktop/wm-types/package_args.h"
#include "desktop/workspaces/git.h"
#include "desktop/workspaces/start_from.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/path.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/alive.h"
#include "libs/platform/text/white_space.h"

namespace orvex_apps {

std::string bytes_bound_text(std::uintmax_t bytes) {
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB of files";
  return std::to_string(bytes) + " bytes of files";
}

}  // namespace orvex_apps

namespace orvex_apps::store {

namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;


// A full commit id: 40 hex digits, in either case.
bool full_commit(std::string_view ref) {
  return ref.size() == 40 && std::all_of(ref.begin(), ref.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// git with a clean configuration that names no program to run: no system or user configuration,
// no prompt, no `ext::` transport, no hooks, no file-system monitor.
orvex_workspaces::workspaces::GitCall install_git(fs::path folder, std::vector<std::string> args) {
  std::vector<std::string> all{"-c", "protocol.ext.allow=never", "-c", "core.hooksPath=/dev/null",
                               "-c", "core.fsmonitor=false"};
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  auto call = orvex_workspaces::packages::start_from::plain_git(std::move(folder), std::move(all));
  call.access = orvex_workspaces::workspaces::GitAccess::persons;
  return call;
}

std::string trimmed(std::string_view text) { return std::string(orvex_text::trim(text)); }

}  // namespace

std::string origin_text(const Origin& origin) { return orvex_json::to_pretty_string(orvex_json::to_value(origin)); }

Result<void> write_origin(const fs::path& folder, const Origin& origin) {
  auto written = orvex_fs::write_file_atomic(folder / ".origin.json", origin_text(origin), 0644);
  if (!written) return std::unexpected(ApiError(code::internal, "write origin: " + orvex_fs::os_error_text(written.error().error)));
  return {};
}

std::optional<Origin> origin_of(std::string_view package_id) {
  if (dev::is_linked(package_id)) {
    std::optional<fs::path> target = dev::source_of(package_id);
    if (!target) return std::nullopt;
    return Origin{.kind = "link", .source = orvex_json::path_text(*target), .git_ref = std::nullopt, .path = std::nullopt};
  }
  // Where a package came from: a kind, a source, a ref and a path; a larger record is none of ours.
  constexpr std::size_t kOriginBytes = 64 * 1024;
  auto text = orvex_fs::read_file(app_dir(package_id) / ".origin.json", kOriginBytes);
  if (!text) return std::nullopt;
  auto value = orvex_json::read(*text);
  if (!value) return std::nullopt;
  auto origin = orvex_json::from_value<Origin>(std::move(*value));
  if (!origin) return std::nullopt;
  return std::move(*origin);
}

void remove_clone(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

Result<fs::path> clone_folder(std::string_view prefix, std::string_view name) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(ApiError(code::internal, "temporary folder: " + orvex_fs::os_error_text(ec)));
  // The process's id says whose clone it is, for the sweep of the clones a stopped process left.
  const fs::path folder = temp / (std::string(prefix) + std::to_string(::getpid()) + "-" + std::string(name));
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return std::unexpected(ApiError(code::internal, "mkdir " + folder.string() + ": " + orvex_fs::os_error_text(errno)));
  }
  return folder;
}

std::vector<std::string> sweep_clones() {
  std::vector<std::string> swept;
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return swept;
  const orvex_fs::Fd folder(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return swept;
  std::vector<std::string> names;
  for (auto it = fs::directory_iterator(temp, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  for (const std::string& name : names) {
    const auto prefix = std::ranges::find_if(kClonePrefixes, [&](std::string_view p) { return name.starts_with(p); });
    if (prefix == std::end(kClonePrefixes)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix->size());
    pid_t pid = 0;
    const auto [end, failed] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (failed != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-') continue;
    if (orvex_process::alive(pid)) continue;
    // Only a folder of this user's, never anything a link names.
    struct stat seen{};
    if (::fstatat(folder.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode) ||
        seen.st_uid != ::geteuid()) {
      continue;
    }
    if (orvex_fs::remove_tree_at(folder.get(), name) == 0) swept.push_back(name);
  }
  return swept;
}

orvex_workspaces::workspaces::GitOutcome run_clone(std::string_view url, const fs::path& folder,
                                                   std::vector<std::string> options, std::chrono::milliseconds limit) {
  std::vector<std::string> args{"clone", "--quiet", "--no-recurse-submodules"};
  args.insert(args.end(), std::make_move_iterator(options.begin()), std::make_move_iterator(options.end()));
  args.insert(args.end(), {"--", std::string(url), folder.string()});
  return orvex_workspaces::workspaces::run_git_call(install_git(folder.parent_path(), std::move(args)), limit);
}

Result<fs::path> clone(std::string_view url, std::optional<std::string_view> git_ref, std::chrono::milliseconds limit) {
  if (!looks_like_git_url(url)) {
    return std::unexpected(ApiError(code::invalid_args, std::string(url) + " does not look like a git URL"));
  }
  if (git_ref && git_ref->starts_with('-')) {
    return std::unexpected(ApiError(code::invalid_args, "the git ref " + std::string(*git_ref) + " must not begin with '-'"));
  }
  auto made = clone_folder("orvex-desktop-clone-", orvex_hash::Uuid::new_v4().to_string());
  if (!made) return made;
  const fs::path folder = std::move(*made);
  const bool commit = git_ref && full_commit(*git_ref);
  // Nothing is written out before the tree is known to keep to an install's bounds.
  std::vector<std::string> options{"--no-checkout"};
  if (!commit) {
    options.insert(options.end(), {"--depth", "1"});
    if (git_ref) options.insert(options.end(), {"--branch", std::string(*git_ref)});
  }
  auto failed = [&](ApiError error) -> Result<fs::path> {
    remove_clone(folder);
    return std::unexpected(std::move(error));
  };
  const auto cloned = run_clone(url, folder, std::move(options), limit);
  if (!cloned) return failed(ApiError(code::internal, "git clone failed to run: " + cloned.error()));
  if (cloned->cut) {
    return failed(ApiError(code::internal, "git clone " + std::string(url) + " did not finish within " + limit_text(limit)));
  }
  if (cloned->exit_code != 0) return failed(ApiError(code::internal, "git clone: " + trimmed(cloned->err)));
  const std::string revision = commit ? std::string(*git_ref) : std::string("HEAD");
  // Each entry of the tree as "<mode> <size>" (a tree's size is "-").
  const auto listed = orvex_workspaces::workspaces::run_git_call(
      install_git(folder, {"ls-tree", "-r", "-t", "-z", "--full-tree", "--format=%(objectmode) %(objectsize)", revision, "--"}),
      limit);
  if (!listed) return failed(ApiError(code::internal, "git ls-tree failed to run: " + listed.error()));
  if (listed->cut) {
    return failed(ApiError(code::internal, "git ls-tree " + revision + " did not finish within " + limit_text(limit)));
  }
  if (listed->exit_code != 0) {
    if (commit) {
      return failed(ApiError(code::not_found, std::string(url) + " has no commit " + revision + ": " + trimmed(listed->err)));
    }
    return failed(ApiError(code::internal, "git ls-tree: " + trimmed(listed->err)));
  }
  if (auto within = tree_within_bounds(listed->out); !within) return failed(std::move(within.error()));
  const auto checked = orvex_workspaces::workspaces::run_git_call(
      install_git(folder, {"reset", "--quiet", "--hard", revision, "--"}), limit);
  if (!checked) return failed(ApiError(code::internal, "git checkout failed to run: " + checked.error()));
  if (checked->cut) {
    return failed(ApiError(code::internal, "git checkout " + revision + " did not finish within " + limit_text(limit)));
  }
  if (checked->exit_code != 0) return failed(ApiError(code::internal, "git checkout " + revision + ": " + trimmed(checked->err)));
  return folder;
}

Result<void> tree_within_bounds(std::string_view listing, const CopyBounds& bounds) {
  std::size_t entries = 0;
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
  const auto past = [](std::string what) {
    return std::unexpected(ApiError(code::refused, "the repository holds more than " + what + ", the most an install takes"));
  };
  // A listing cut short ends in a part of a record, which is not counted.
  for (std::size_t at = 0, end = listing.find('\0'); end != std::string_view::npos; at = end + 1, end = listing.find('\0', at)) {
    const std::string_view record = listing.substr(at, end - at);
    if (++entries > bounds.entries) return past(std::to_string(bounds.entries) + " entries (files, folders and links)");
    if (!record.starts_with("100")) continue;
    if (++files > bounds.files) return past(std::to_string(bounds.files) + " files");
    const std::string_view size = record.substr(record.find(' ') + 1);
    std::uintmax_t value = 0;
    const auto [stop, error] = std::from_chars(size.data(), size.data() + size.size(), value);
    if (error != std::errc() || value > bounds.bytes - bytes) {
      return past(bytes_bound_text(bounds.bytes));
    }
    bytes += value;
  }
  return {};
}

namespace subpath {

Result<fs::path> resolve(const fs::path& root, std::optional<std::string_view> subfolder) {
  if (!subfolder) return root;
  auto checked = orvex_wm_types::package_path::check(*subfolder);
  if (!checked) return std::unexpected(ApiError(code::invalid_args, checked.error()));
  const std::string* named = std::get_if<std::string>(&*checked);
  if (named == nullptr) return root;
  const fs::path folder = root / *named;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected(ApiError(code::not_found, "the repository has no folder " + *named));
  if (!fs::is_regular_file(folder / "manifest.json", ec)) {
    return std::unexpected(ApiError(code::not_found, *named + " holds no manifest.json, so it is not a package folder"));
  }
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(ApiError(code::internal, "resolve " + root.string() + ": " + orvex_fs::os_error_text(ec)));
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return std::unexpected(ApiError(code::internal, "resolve " + *named + ": " + orvex_fs::os_error_text(ec)));
  const fs::path inside = real.lexically_relative(real_root);
  if (inside.empty() || *inside.begin() == "..") {
    return std::unexpected(ApiError(code::invalid_args, *named + " leads outside the repository"));
  }
  return folder;
}

}  // namespace subpath

Result<std::vector<Value>> tools_needed(const AppManifest& manifest) {
  if (manifest.tools.empty()) return std::vector<Value>{};
  const orvex_tools::source::Shared registry = orvex_tools::source::current();
  if (!registry) return std::unexpected(ApiError(code::unavailable, "the tool registry could not be read"));
  if (auto known = orvex_tools::commands::check_declared(registry->index, manifest.tools); !known) {
    return std::unexpected(std::move(known.error()));
  }
  return orvex_tools::commands::needs(registry->index, orvex_tools::paths::tools_dir(), manifest.tools,
                                      orvex_tools::install::default_checks());
}

std::shared_ptr<orvex_engine::AsyncMutex> package_lock(std::string_view package_id) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<orvex_engine::AsyncMutex>, std::less<>> locks;
  std::lock_guard lock(mu);
  auto at = locks.find(package_id);
  if (at == locks.end()) at = locks.emplace(std::string(package_id), std::make_shared<orvex_engine::AsyncMutex>()).first;
  return at->second;
}

orvex_engine::Task<Result<Value>> install_from_dir(std::shared_ptr<env::AppsEnv> env, fs::path folder, Origin origin,
                                                   bool own_clone) {
  auto manifest = AppManifest::load(folder);
  if (!manifest) co_return std::unexpected(std::move(manifest.error()));
  if (auto tools = tools_needed(*manifest); !tools) co_return std::unexpected(std::move(tools.error()));
  const std::string id = manifest->id;
  const std::shared_ptr<orvex_engine::AsyncMutex> lock = package_lock(id);
  auto held = co_await lock->lock();

  const std::vector<std::string> keys = env->apps().running_ids();
  const bool was_running = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
    return std::string_view(key).substr(0, key.find('@')) == id;
  });
  const std::optional<Origin> current = origin_of(id);
  const bool same = current && current->kind == origin.kind && current->source == origin.source &&
                    current->path == origin.path;
  // The person's decisions belong to the package from the place they were made for: they go
  // before a copy from anywhere else takes its place, so that no kill in between keeps them.
  install::BeforeSwap forget;
  if (!same) {
    forget = [&]() -> Result<void> {
      auto saved = env->host().settings().update([&](orvex_settings::settings::Settings& next) {
        next.declined_permissions.erase(id);
        next.approved_permissions.erase(id);
      });
      if (!saved) return std::unexpected(std::move(saved.error()));
      return {};
    };
  }
  const install::Source kind = own_clone ? install::Source::own_clone : install::Source::the_persons;
  if (auto replaced = install::replace(*env, folder, id, origin, forget, kind); !replaced) {
    co_return std::unexpected(std::move(replaced.error()));
  }
  co_return Value(Object{{"installed", Value(id)},
                         {"name", Value(manifest->name.value_or(id))},
                         {"origin", orvex_json::to_value(origin)},
                         {"wasRunning", Value(was_running)},
                         {"permissions", orvex_json::to_value(manifest->permissions)},
                         {"reloadNeeded", Value(was_running)}});
}

orvex_engine::Task<Result<Value>> install_from_path(std::shared_ptr<env::AppsEnv> env, std::string path) {
  std::error_code ec;
  fs::path real = fs::canonical(shellexpand_tilde(path), ec);
  if (ec) co_return std::unexpected(ApiError(code::not_found, "cannot resolve " + path + ": " + orvex_fs::os_error_text(ec)));
  Origin origin{.kind = "path", .source = orvex_json::path_text(real), .git_ref = std::nullopt, .path = std::nullopt};
  co_return co_await install_from_dir(std::move(env), std::move(real), std::move(origin));
}

orvex_engine::Task<Result<Value>> install_from_git(std::shared_ptr<env::AppsEnv> env, std::string url,
                                                   std::optional<std::string> git_ref,
                                                   std::optional<std::string> subfolder,
                                                   std::chrono::milliseconds limit) {
  std::optional<std::string> normalised;
  if (subfolder) {
    auto checked = orvex_wm_types::package_path::check(*subfolder);
    if (!checked) co_return std::unexpected(ApiError(code::invalid_args, checked.error()));
    if (const std::string* named = std::get_if<std::string>(&*checked)) normalised = *named;
  }
  auto cloned = clone(url, git_ref, limit);
  if (!cloned) co_return std::unexpected(std::move(cloned.error()));
  // The clone goes however the install ends, a cancelled one too.
  struct Removed {
    fs::path folder;
    ~Removed() { remove_clone(folder); }
  } removed{*cloned};
  auto folder = subpath::resolve(*cloned, normalised);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  Origin origin{.kind = "git", .source = url, .git_ref = git_ref, .path = normalised};
  co_return co_await install_from_dir(env, std::move(*folder), std::move(origin), true);
}

orvex_engine::Task<Result<Value>> install_source(std::shared_ptr<env::AppsEnv> env, std::string source,
                                                 std::optional<std::string> git_ref,
                                                 std::optional<std::string> subfolder) {
  if (looks_like_git_url(source)) {
    co_return co_await install_from_git(std::move(env), std::move(source), std::move(git_ref), std::move(subfolder));
  }
  auto folder = subpath::resolve(shellexpand_tilde(source), subfolder);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  co_return co_await install_from_path(std::move(env), orvex_json::path_text(*folder));
}

}  // namespace orvex_apps::store

namespace orvex_apps {

orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> install(std::shared_ptr<env::AppsEnv> env,
                                                                             std::string path) {
  co_return co_await store::install_from_path(std::move(env), std::move(path));
}

}  // namespace orvex_apps
