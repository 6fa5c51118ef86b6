#include "desktop/terminal/storage_scan.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <limits>
#include <set>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "desktop/terminal/storage_size.h"
#include "desktop/terminal/workspaces.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/process/alive.h"
#include "libs/platform/text/white_space.h"

namespace orvex_terminal::storage {

namespace {

// Calls `f` with every line of `text` (split at line feeds, a carriage return before one dropped),
// trimmed.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    f(orvex_text::trim(line));
  }
}

namespace fs = std::filesystem;

std::uint64_t multiply_saturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

// The path itself, then each parent in turn, until one whose metadata can be read; none when no
// ancestor is left.
std::optional<std::pair<std::string, struct stat>> nearest_existing(const std::string& path) {
  fs::path at(path);
  while (true) {
    struct stat info {};
    if (!at.empty() && ::stat(at.c_str(), &info) == 0) return std::pair{at.string(), info};
    fs::path parent = at.parent_path();
    if (parent.empty() || parent == at) return std::nullopt;
    at = std::move(parent);
  }
}

}  // namespace

orvex_json::Value to_json(const Volume& volume) {
  return orvex_json::Object{{"totalBytes", volume.total_bytes}, {"freeBytes", volume.free_bytes}};
}

std::optional<Volume> volume_for(const std::string& path) {
  const auto existing = nearest_existing(path);
  if (!existing) return std::nullopt;
  struct statvfs stats {};
  if (::statvfs(existing->first.c_str(), &stats) != 0) return std::nullopt;
  const std::uint64_t block = stats.f_frsize != 0 ? stats.f_frsize : stats.f_bsize;
  return Volume{multiply_saturating(stats.f_blocks, block), multiply_saturating(stats.f_bavail, block)};
}

std::string workspace_root(orvex_host::host::Host& host) {
  const std::optional<std::string> active =
      host.settings().read([](const orvex_settings::settings::Settings& s) { return s.active_workspace; });
  if (active) {
    if (const auto workspace = workspaces::get(host, *active)) {
      if (auto primary = workspace->primary_path()) return std::move(*primary);
    }
  }
  std::error_code error;
  fs::path current = fs::current_path(error);
  if (error || current.empty()) return ".";
  return current.string();
}

std::string temporary_folder() {
  const char* tmp = ::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp");
}

namespace scan {

namespace {

// A process id written in decimal digits alone, above 0.
std::optional<pid_t> pid_of(std::string_view text) {
  std::int32_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || pid < 1) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// This machine's name as a browser writes it into its lock.
std::string this_host() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

using orvex_desktop_model::Workspace;

constexpr auto kPerConsumer = std::chrono::seconds(6);
constexpr std::size_t kMostBazelRcFiles = 32;

std::string text_of(std::string_view path) { return orvex_json::lossy_utf8(path); }

// The last component of the path, or the whole path when it has none.
std::string name_of(const std::string& path) {
  fs::path p(path);
  while (!p.empty() && !p.has_filename() && p.has_relative_path()) p = p.parent_path();
  std::string name = p.filename().string();
  return name.empty() ? path : name;
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  ::free(resolved);
  return out;
}

std::string join(const std::string& folder, std::string_view name) { return (fs::path(folder) / name).string(); }

// The names of a folder's entries other than "." and "..", in directory order; empty when it cannot
// be read.
std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// The file's content when it can be read and is valid UTF-8.
std::optional<std::string> read_text(const std::string& path) {
  auto content = orvex_fs::read_file(path);
  if (!content || !orvex_json::valid_utf8(*content)) return std::nullopt;
  return std::move(*content);
}

std::string home_folder() {
  const char* home = ::getenv("HOME");
  return home != nullptr ? std::string(home) : std::string(".");
}

std::string blocked_text(pid_t pid, const std::string& checkout) {
  return "a Bazel server (pid " + std::to_string(pid) + ") is running against this output base — stop it with " +
         "`bazel shutdown` in " + checkout + " first";
}

void add_bazel_caches(const BazelRc& rc, std::vector<Consumer>& out) {
  if (auto disk = rc.option("disk_cache")) {
    out.push_back(Consumer::make("bazel-disk-cache", "Bazel disk cache", std::move(*disk), Scope::Shared,
                                 "every project's next build re-runs actions that would have been cache hits; "
                                 "nothing is lost but time"));
  }
  if (auto repository = rc.option("repository_cache")) {
    out.push_back(Consumer::make("bazel-repository-cache", "Bazel repository cache", std::move(*repository),
                                 Scope::Shared,
                                 "external dependencies are downloaded again on the next build; needs a working "
                                 "network"));
  }
}

std::vector<std::string> output_user_roots(const BazelRc& rc, const Places& places) {
  std::vector<std::string> candidates;
  if (auto configured = rc.option("output_user_root")) candidates.push_back(std::move(*configured));
  for (const std::string& parent : places.user_root_parents) {
    for (const std::string& name : entries_of(parent)) {
      const std::string path = join(parent, name);
      if (name.starts_with("_bazel_") && is_directory(path)) candidates.push_back(path);
    }
  }
  std::vector<fs::path> roots;
  for (const std::string& candidate : candidates) {
    if (auto resolved = canonical(candidate)) roots.emplace_back(std::move(*resolved));
  }
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  std::vector<std::string> out;
  out.reserve(roots.size());
  for (const fs::path& root : roots) out.push_back(root.string());
  return out;
}

void add_output_bases(const BazelRc& rc, const Places& places, std::vector<Consumer>& out) {
  for (const std::string& root : output_user_roots(rc, places)) {
    for (const std::string& name : entries_of(root)) {
      const std::string base = join(root, name);
      if (name.ends_with(".orvex-removing") || !is_directory(base)) continue;
      const auto marker = read_text(join(base, "DO_NOT_BUILD_HERE"));
      if (!marker) continue;
      const std::string checkout(orvex_text::trim(*marker));
      if (checkout.empty()) continue;
      const std::string checkout_name = text_of(name_of(checkout));
      Consumer consumer =
          is_directory(checkout)
              ? Consumer::make("bazel-output-base:" + text_of(name), "Bazel output base for " + checkout_name, base,
                               Scope::Shared,
                               "that checkout's next Bazel build starts from the caches rather than from its own "
                               "analysis; nothing in the source tree is touched — but a job may claim this base at "
                               "any moment, so it needs your word")
              : Consumer::make("bazel-output-base:" + text_of(name),
                               "Bazel output base for " + checkout_name + " (checkout is gone)", base, Scope::Orphaned,
                               "nothing — the checkout it was built for is no longer on disk");
      if (const auto pid = server_pid(base)) consumer.blocked = blocked_text(*pid, checkout);
      out.push_back(std::move(consumer));
    }
  }
}

void add_cargo_targets(const std::vector<Workspace>& list, std::vector<Consumer>& out) {
  std::set<std::string> seen;
  for (const Workspace& workspace : list) {
    for (const auto& source : workspace.sources) {
      const std::string target = join(source.path, "target");
      if (!is_directory(target) || !seen.insert(target).second) continue;
      out.push_back(Consumer::make("cargo-target:" + text_of(target),
                                   "Cargo build output for " + text_of(name_of(source.path)), target, Scope::Workspace,
                                   "that project's next `cargo build` compiles from scratch; no source, no git "
                                   "state and no uncommitted work is touched"));
    }
  }
}

void add_cargo_caches(std::vector<Consumer>& out) {
  struct Cache {
    const char* id;
    const char* label;
    const char* folder;
    const char* consequence;
  };
  static constexpr Cache kCaches[] = {
      {"cargo-registry-cache", "Cargo downloaded crates", ".cargo/registry/cache",
       "crates are downloaded again on the next build; needs a working network"},
      {"cargo-registry-src", "Cargo unpacked crate sources", ".cargo/registry/src",
       "crates are unpacked again from the download cache on the next build"},
      {"cargo-git-checkouts", "Cargo git dependency checkouts", ".cargo/git/checkouts",
       "git dependencies are checked out again on the next build"},
  };
  const std::string home = home_folder();
  for (const Cache& cache : kCaches) {
    const std::string path = join(home, cache.folder);
    if (is_directory(path))
      out.push_back(Consumer::make(cache.id, cache.label, path, Scope::Shared, cache.consequence));
  }
}

// The scratch consumers, with their sizes summed already (the measuring pass leaves them).
void add_scratch(std::vector<Consumer>& out, std::vector<bool>& premeasured, const orvex_clock::Clock& clock) {
  const std::string tmp = temporary_folder();
  const std::vector<std::string> names = entries_of(tmp);
  for (std::string_view prefix : kScratchPrefixes) {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    for (const std::string& name : names) {
      if (!text_of(name).starts_with(prefix)) continue;
      ++count;
      const std::uint64_t size = size::measure(join(tmp, name), std::nullopt, clock).bytes;
      bytes = size > std::numeric_limits<std::uint64_t>::max() - bytes ? std::numeric_limits<std::uint64_t>::max()
                                                                       : bytes + size;
    }
    if (count == 0) continue;
    const std::string pattern = text_of(tmp) + "/" + std::string(prefix) + "*";
    Consumer consumer =
        Consumer::make("app-scratch:" + std::string(prefix),
                       std::to_string(count) + " temporary " + std::string(prefix) + "* files", pattern, Scope::App,
                       "nothing — screen captures and temporary profiles this app wrote and never "
                       "collected");
    consumer.bytes = bytes;
    out.push_back(std::move(consumer));
    premeasured.resize(out.size(), false);
    premeasured.back() = true;
  }
}

void add_stale_worktrees(const std::vector<Workspace>& list, const std::string& root, std::vector<Consumer>& out) {
  std::vector<fs::path> open;
  for (const Workspace& workspace : list) {
    for (const auto& source : workspace.sources) {
      if (auto resolved = canonical(source.path)) open.emplace_back(std::move(*resolved));
    }
  }
  const fs::path top(canonical(root).value_or(root));
  const auto listed = workspaces::run_git(root, {"worktree", "list", "--porcelain"});
  if (!listed) return;
  // The first entry is the repository's main working tree (or the bare repository): a checkout in
  // its own right, never a worktree left over.
  bool main_tree = true;
  for_each_line(*listed, [&](std::string_view line) {
    if (!line.starts_with("worktree ")) return;
    if (std::exchange(main_tree, false)) return;
    const std::string path(line.substr(9));
    if (!is_directory(path)) return;
    const auto resolved = canonical(path);
    if (!resolved) return;
    const fs::path at(*resolved);
    if (at == top || std::find(open.begin(), open.end(), at) != open.end()) return;
    Consumer consumer = Consumer::make("stale-worktree:" + text_of(*resolved),
                                       "Worktree " + text_of(name_of(*resolved)) + ", with no workspace open on it",
                                       *resolved, Scope::Workspace,
                                       "a checkout, not build output — it can hold uncommitted work and this never "
                                       "removes one. Use `wm.workspace.delete` when you are sure.");
    consumer.disposable = false;
    out.push_back(std::move(consumer));
  });
}

}  // namespace

std::string_view json_name(Scope scope) {
  switch (scope) {
    case Scope::Shared:
      return "shared";
    case Scope::Workspace:
      return "workspace";
    case Scope::Orphaned:
      return "orphaned";
    case Scope::App:
      return "app";
  }
  return "shared";
}

std::string_view phrase(Scope scope) {
  switch (scope) {
    case Scope::Shared:
      return "shared, or claimable by another build at any moment";
    case Scope::Workspace:
      return "one project's own output";
    case Scope::Orphaned:
      return "left by a checkout that no longer exists";
    case Scope::App:
      return "this app's own scratch";
  }
  return "shared, or claimable by another build at any moment";
}

Consumer Consumer::make(std::string id, std::string label, std::string path, Scope scope, std::string consequence) {
  Consumer consumer;
  consumer.id = std::move(id);
  consumer.label = std::move(label);
  consumer.path = std::move(path);
  consumer.scope = scope;
  consumer.consequence = std::move(consequence);
  if (const auto existing = nearest_existing(consumer.path)) {
    consumer.device_id = static_cast<std::uint64_t>(existing->second.st_dev);
  }
  return consumer;
}

orvex_json::Value to_json(const Consumer& consumer) {
  orvex_json::Object out;
  out.reserve(10);
  out.push_back("id", text_of(consumer.id));
  out.push_back("label", text_of(consumer.label));
  out.push_back("path", text_of(consumer.path));
  out.push_back("bytes", consumer.bytes);
  out.push_back("approximate", consumer.approximate);
  out.push_back("scope", json_name(consumer.scope));
  out.push_back("disposable", consumer.disposable);
  out.push_back("consequence", text_of(consumer.consequence));
  out.push_back("blocked", consumer.blocked ? orvex_json::Value(text_of(*consumer.blocked)) : orvex_json::Value());
  out.push_back("deviceId", consumer.device_id);
  return out;
}

Places Places::of_this_machine() { return Places{{"/var/tmp", "/tmp", workspaces::expand("~/.cache/bazel")}}; }

std::vector<Consumer> consumers_within(orvex_host::host::Host& host, std::chrono::steady_clock::duration budget,
                                       const orvex_clock::Clock& clock) {
  return consumers_within(host, budget, clock, Places::of_this_machine());
}

std::vector<Consumer> consumers_within(orvex_host::host::Host& host, std::chrono::steady_clock::duration budget,
                                       const orvex_clock::Clock& clock, const Places& places) {
  std::string root = workspace_root(host);
  if (auto top = workspaces::run_git(root, {"rev-parse", "--show-toplevel"})) root = std::move(*top);
  const std::vector<Workspace> list = workspaces::list(host);

  std::vector<Consumer> out;
  std::vector<bool> premeasured;
  const BazelRc rc = BazelRc::read(root);
  add_bazel_caches(rc, out);
  add_output_bases(rc, places, out);
  add_cargo_targets(list, out);
  add_cargo_caches(out);
  add_scratch(out, premeasured, clock);
  add_stale_worktrees(list, root, out);
  premeasured.resize(out.size(), false);

  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(clock, budget);
  for (std::size_t i = 0; i < out.size(); ++i) {
    Consumer& consumer = out[i];
    const orvex_clock::SteadyTime now = clock.steady_now();
    if (deadline && now >= *deadline) {
      consumer.approximate = true;
      continue;
    }
    if (premeasured[i]) continue;
    // The budget's deadline, or six seconds from now when that comes first.
    std::optional<orvex_clock::SteadyTime> until = deadline;
    if (kPerConsumer <= orvex_clock::SteadyTime::max() - now && (!until || now + kPerConsumer < *until)) {
      until = now + kPerConsumer;
    }
    const size::Measured measured = size::measure(consumer.path, until, clock);
    consumer.bytes = measured.bytes;
    consumer.approximate = measured.cut_short;
  }
  std::stable_sort(out.begin(), out.end(), [](const Consumer& a, const Consumer& b) { return a.bytes > b.bytes; });
  return out;
}

std::optional<pid_t> server_pid(const std::string& output_base) {
  const auto content = read_text(join(join(output_base, "server"), "server.pid.txt"));
  if (!content) return std::nullopt;
  std::string_view text = orvex_text::trim(*content);
  if (text.starts_with('+')) text.remove_prefix(1);
  const std::optional<pid_t> pid = pid_of(text);
  if (pid && orvex_process::alive(*pid)) return pid;
  return std::nullopt;
}

std::optional<Holder> holder_of(const std::string& folder, const std::string& name) {
  const std::string path = join(folder, name);
  // A browser's profile: its lock is a link whose target is "<host>-<pid>" (a host name may hold
  // hyphens itself).
  std::error_code ec;
  const fs::path lock = fs::read_symlink(fs::path(path) / "SingletonLock", ec);
  if (!ec) {
    const std::string target = lock.native();
    const std::size_t dash = target.rfind('-');
    if (dash != std::string::npos && dash > 0) {
      if (const std::optional<pid_t> pid = pid_of(std::string_view(target).substr(dash + 1))) {
        const std::string host = target.substr(0, dash);
        if (host != this_host()) return Holder{*pid, host};
        if (orvex_process::alive(*pid)) return Holder{*pid, ""};
      }
    }
    return std::nullopt;
  }
  // A capture: "orvex-capture-<pid>-<n>.png".
  constexpr std::string_view kCapture = "orvex-capture-";
  std::string_view rest(name);
  if (!rest.starts_with(kCapture) || !rest.ends_with(".png")) return std::nullopt;
  rest = rest.substr(kCapture.size(), rest.size() - kCapture.size() - 4);
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !pid_of(rest.substr(dash + 1))) return std::nullopt;
  const std::optional<pid_t> pid = pid_of(rest.substr(0, dash));
  if (pid && orvex_process::alive(*pid)) return Holder{*pid, ""};
  return std::nullopt;
}

std::string kept_reason(const std::string& path, const Holder& holder) {
  std::string reason = text_of(path) + " is in use by the running process " + std::to_string(holder.pid);
  if (!holder.host.empty()) reason.append(" on ").append(text_of(holder.host));
  return reason + " and is kept";
}

BazelRc BazelRc::read(const std::string& root) {
  BazelRc rc;
  std::vector<std::string> stack{join(root, ".bazelrc")};
  // Files are told apart by their canonical path where they have one, so that one file named two
  // ways is still read once.
  std::set<std::string> taken;
  const std::string root_text = text_of(root);
  while (!stack.empty()) {
    const std::string file = std::move(stack.back());
    stack.pop_back();
    const std::string key = canonical(file).value_or(file);
    if (taken.contains(key) || taken.size() >= kMostBazelRcFiles) continue;
    taken.insert(key);
    const auto content = read_text(file);
    if (!content) continue;
    for_each_line(*content, [&](std::string_view line) {
      if (line.empty() || line.starts_with('#')) return;
      std::string_view named;
      if (line.starts_with("try-import ")) {
        named = line.substr(11);
      } else if (line.starts_with("import ")) {
        named = line.substr(7);
      } else {
        rc.lines.emplace_back(line);
        return;
      }
      std::string imported(orvex_text::trim(named));
      for (std::size_t at = imported.find("%workspace%"); at != std::string::npos;
           at = imported.find("%workspace%", at + root_text.size())) {
        imported.replace(at, 11, root_text);
      }
      stack.push_back(workspaces::expand(imported));
    });
  }
  return rc;
}

std::optional<std::string> BazelRc::option(std::string_view name) const {
  const std::string key = "--" + std::string(name) + "=";
  std::optional<std::string> value;
  for (const std::string& line : lines) {
    for (std::string_view word : orvex_text::words(line)) {
      if (word.starts_with(key)) {
        value = std::string(word.substr(key.size()));
        break;
      }
    }
  }
  if (!value) return std::nullopt;
  return workspaces::expand(*value);
}

}  // namespace scan
}  // namespace orvex_terminal::storage
