#include "libs/platform/walk/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/walk/ignore.h"

namespace orvex_walk {

namespace listing {

// One name of a folder's listing, with the type the listing gives (DT_UNKNOWN on file systems
// that give none).
struct Child {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};
using Children = std::vector<Child>;

}  // namespace listing

struct Listings::State {
  struct Kept {
    timespec mtime{};
    timespec ctime{};
    off_t size = 0;
    std::shared_ptr<const listing::Children> children;
    std::uint64_t used = 0;
  };

  State(std::size_t max, std::chrono::nanoseconds settle) : max_names(max), settled(settle) {}

  // The kept listing of the folder `st` describes, while its times are those it was read at.
  std::shared_ptr<const listing::Children> find(const struct stat& st) {
    std::lock_guard lock(mu);
    const auto it = kept.find({st.st_dev, st.st_ino});
    if (it == kept.end()) return nullptr;
    Kept& one = it->second;
    if (!same_time(one.mtime, st.st_mtim) || !same_time(one.ctime, st.st_ctim) || one.size != st.st_size) {
      names -= one.children->size();
      kept.erase(it);
      return nullptr;
    }
    one.used = ++clock;
    return one.children;
  }

  // Keeps the listing of the folder `st` described when the reading began at `began`.
  void keep(const struct stat& st, const timespec& began, std::shared_ptr<const listing::Children> children) {
    if (children->size() < kKeptFrom || children->size() > max_names) return;
    if (!settled_before(st.st_mtim, began, settled) || !settled_before(st.st_ctim, began, settled)) return;
    std::lock_guard lock(mu);
    if (const auto it = kept.find({st.st_dev, st.st_ino}); it != kept.end()) {
      names -= it->second.children->size();
      kept.erase(it);
    }
    names += children->size();
    kept.insert_or_assign({st.st_dev, st.st_ino}, Kept{st.st_mtim, st.st_ctim, st.st_size, std::move(children), ++clock});
    while (names > max_names) {
      auto oldest = std::ranges::min_element(kept, {}, [](const auto& entry) { return entry.second.used; });
      names -= oldest->second.children->size();
      kept.erase(oldest);
    }
  }

  static bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
  // Whether `stamp` lies more than `by` before `now`.
  static bool settled_before(const timespec& stamp, const timespec& now, std::chrono::nanoseconds by) {
    const auto at = [](const timespec& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec); };
    return at(stamp) + by < at(now);
  }

  // Folders with fewer entries are read again each time: cheap, and not worth the memory.
  static constexpr std::size_t kKeptFrom = 4096;

  mutable std::mutex mu;
  const std::size_t max_names;
  const std::chrono::nanoseconds settled;
  std::size_t names = 0;
  std::uint64_t clock = 0;
  std::map<std::pair<dev_t, ino_t>, Kept> kept;
};

Listings::Listings(std::size_t max_names, std::chrono::nanoseconds settled)
    : state_(std::make_unique<State>(max_names, settled)) {}
Listings::~Listings() = default;

std::size_t Listings::names() const {
  std::lock_guard lock(state_->mu);
  return state_->names;
}

namespace {

namespace fs = std::filesystem;
using listing::Child;
using listing::Children;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

WalkError error_at(fs::path path, const std::error_code& error) {
  return WalkError{std::move(path), error, orvex_fs::os_error_text(error)};
}

WalkError errno_at(fs::path path, int errno_value) {
  return error_at(std::move(path), std::error_code(errno_value, std::system_category()));
}

FileType type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return FileType::dir;
  if (S_ISREG(mode)) return FileType::file;
  if (S_ISLNK(mode)) return FileType::symlink;
  return FileType::other;
}

// An open folder of the walk: its sorted listing and how far the walk has come in it.
struct Frame {
  orvex_fs::Fd fd;
  std::shared_ptr<const Children> children = std::make_shared<const Children>();
  std::size_t next = 0;
  std::string relative;
  std::size_t depth = 0;

  const Child* child(std::string_view name) const {
    const auto it = std::ranges::lower_bound(*children, name, {}, &Child::name);
    return it != children->end() && it->name == name ? &*it : nullptr;
  }
};

// Where the walk goes on in `frame` when it resumes at `resume_at`: at the first entry whose name
// does not sort before the path's component in that folder; at the start when the folder is not
// on the way to the path.
std::size_t resume_index(const Frame& frame, std::string_view resume_at) {
  std::string_view rest = resume_at;
  if (!frame.relative.empty()) {
    if (!rest.starts_with(frame.relative) || rest.size() <= frame.relative.size() ||
        rest[frame.relative.size()] != '/') {
      return 0;
    }
    rest.remove_prefix(frame.relative.size() + 1);
  }
  const std::string_view component = rest.substr(0, rest.find('/'));
  const auto it = std::ranges::lower_bound(*frame.children, component, {}, &Child::name);
  return static_cast<std::size_t>(it - frame.children->begin());
}

// The rules one folder contributes. Its rules see paths relative to it: the part of the entry's
// path from `offset` on, its path relative to the root for a folder of the walk, its absolute path
// for a folder above the root.
struct Layer {
  bool above = false;
  std::size_t offset = 0;
  std::size_t repo = kNone;  // the layer of the top folder of the repository this folder lies in
  IgnoreRules ignore;        // its .ignore
  IgnoreRules git;           // its .gitignore, inside a repository
  IgnoreRules exclude;       // the repository's exclude file, in the top folder of a repository

  bool empty() const { return ignore.empty() && git.empty() && exclude.empty(); }
};

// A folder that was just yielded and is entered on the next call.
struct Pending {
  std::string relative;
  std::size_t depth = 0;
  std::string name;  // in the folder of the innermost open frame; empty for the root
};

// The repository folder of a top folder: its ".git" folder, or where a ".git" file points
// ("gitdir: <path>"), and for a linked worktree the common folder its "commondir" names.
fs::path git_dir_of(const fs::path& top) {
  fs::path dot_git = top / ".git";
  std::error_code ec;
  if (fs::is_directory(dot_git, ec)) return dot_git;
  auto read_line = [](const fs::path& file) {
    auto text = orvex_fs::read_if_present(file);
    std::string line = text && *text ? std::move(**text) : std::string();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  };
  const std::string pointer = read_line(dot_git);
  if (!pointer.starts_with("gitdir: ")) return dot_git;
  fs::path dir = top / pointer.substr(8);  // an absolute path replaces `top`
  if (const std::string common = read_line(dir / "commondir"); !common.empty()) dir = dir / common;
  return dir;
}

}  // namespace

struct Walker::State {
  fs::path root;
  WalkOptions options;
  IgnoreRules exclusions;
  bool started = false;

  std::string prefix;    // the root's real absolute path and "/"
  std::string absolute;  // the real absolute path of the entry being judged, when rules above need it
  bool slash_after_root = true;  // whether a '/' joins the root as given and a relative path
  std::vector<Layer> layers;  // the folders above the root (top first), then one per open frame
  std::size_t layers_with_rules = 0;
  std::vector<Frame> frames;
  std::optional<Pending> pending;
  std::deque<WalkError> problems;
  std::vector<char> listing = std::vector<char>(64 * 1024);

  std::optional<std::variant<Entry, WalkError>> start();
  void enter(const Pending& folder);
  void list(Frame& frame, const fs::path& folder);
  void load_above();
  void read_rules(IgnoreRules& rules, const fs::path& file);
  void push(Layer layer);
  void pop();
  bool regular(const Frame& frame, std::string_view name);
  bool ignored(std::string_view relative, bool is_dir);
};

std::optional<std::variant<Entry, WalkError>> Walker::State::start() {
  started = true;
  struct stat st {};
  if (options.root_resolved) {
    // The root's own entry, not followed: a link put in its place since is no folder to walk.
    auto entry = orvex_fs::open_entry(root);
    if (!entry) return errno_at(root, entry.error());
    if (::fstatat(entry->folder.get(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_at(root, errno);
  } else if (::stat(root.c_str(), &st) != 0) {
    return errno_at(root, errno);
  }
  const FileType type = type_of_mode(st.st_mode);
  if (type == FileType::dir && options.max_depth > 0) pending = Pending{};
  slash_after_root = !root.empty() && !root.native().ends_with('/');
  return Entry{root.native(), "", 0, type};
}

void Walker::State::read_rules(IgnoreRules& rules, const fs::path& file) {
  auto text = orvex_fs::read_if_present(file);
  if (!text) {
    problems.push_back(error_at(file, text.error()));
  } else if (*text) {
    rules = IgnoreRules::parse(**text);
  }
}

// The rules of the folders above the root: .ignore files all the way up, and .gitignore files
// and the exclude file of the repository the root lies in, unless the root is its top folder.
void Walker::State::load_above() {
  std::error_code ec;
  fs::path real = fs::canonical(root, ec);
  if (ec) real = fs::absolute(root, ec).lexically_normal();
  std::string text = real.native();
  while (!text.empty() && text.back() == '/') text.pop_back();
  prefix = text + "/";
  if (!options.gitignore || text.empty()) return;

  std::vector<fs::path> above;
  for (fs::path folder = fs::path(text).parent_path();; folder = folder.parent_path()) {
    above.push_back(folder);
    if (folder == folder.parent_path()) break;
  }
  std::reverse(above.begin(), above.end());
  const bool root_is_top = fs::exists(fs::path(text) / ".git", ec);
  std::size_t repo = kNone;
  for (const fs::path& folder : above) {
    Layer layer;
    layer.above = true;
    layer.offset = folder == "/" ? 1 : folder.native().size() + 1;
    const bool top = !root_is_top && fs::exists(folder / ".git", ec);
    if (top) repo = layers.size();
    layer.repo = repo;
    read_rules(layer.ignore, folder / ".ignore");
    if (repo != kNone) read_rules(layer.git, folder / ".gitignore");
    if (top) read_rules(layer.exclude, git_dir_of(folder) / "info" / "exclude");
    push(std::move(layer));
  }
}

void Walker::State::list(Frame& frame, const fs::path& folder) {
  // The folder's times are taken before it is read, and the clock before them: a listing kept
  // under those times is never newer than they say.
  struct stat st {};
  timespec began{};
  const bool stamped = options.listings && ::clock_gettime(CLOCK_REALTIME_COARSE, &began) == 0 &&
                       ::fstat(frame.fd.get(), &st) == 0;
  if (stamped) {
    if (auto kept = options.listings->state().find(st)) {
      frame.children = std::move(kept);
      return;
    }
  }
  Children children;
  bool whole = true;
  for (;;) {
    const ssize_t n = ::getdents64(frame.fd.get(), listing.data(), listing.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      problems.push_back(errno_at(folder, errno));
      whole = false;
      break;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* record = reinterpret_cast<const struct dirent64*>(listing.data() + at);
      at += record->d_reclen;
      const std::string_view name(record->d_name);
      if (name == "." || name == "..") continue;
      children.push_back({std::string(name), record->d_type});
    }
  }
  std::ranges::sort(children, {}, &Child::name);
  auto shared = std::make_shared<const Children>(std::move(children));
  if (stamped && whole) options.listings->state().keep(st, began, shared);
  frame.children = std::move(shared);
}

bool Walker::State::regular(const Frame& frame, std::string_view name) {
  const Child* child = frame.child(name);
  if (child == nullptr) return false;
  if (child->type != DT_UNKNOWN) return child->type == DT_REG;
  struct stat st {};
  return ::fstatat(frame.fd.get(), child->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

void Walker::State::enter(const Pending& folder) {
  const fs::path path = folder.relative.empty() ? root : root / folder.relative;
  Frame frame;
  if (frames.empty()) {
    load_above();
    if (!options.root_resolved) {
      frame.fd = orvex_fs::Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else if (auto entry = orvex_fs::open_entry(root)) {
      frame.fd = orvex_fs::Fd(
          ::openat(entry->folder.get(), entry->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } else {
      errno = entry.error();
    }
  } else {
    frame.fd = orvex_fs::Fd(
        ::openat(frames.back().fd.get(), folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!frame.fd) {
    problems.push_back(errno_at(path, errno));
    return;
  }
  // A folder whose listing failed part-way keeps what was read of it.
  list(frame, path);
  frame.relative = folder.relative;
  frame.depth = folder.depth;
  if (!options.resume_at.empty()) frame.next = resume_index(frame, options.resume_at);

  Layer layer;
  layer.offset = folder.relative.empty() ? 0 : folder.relative.size() + 1;
  const bool top = frame.child(".git") != nullptr;
  layer.repo = top ? layers.size() : layers.empty() ? kNone : layers.back().repo;
  if (options.gitignore) {
    if (regular(frame, ".ignore")) read_rules(layer.ignore, path / ".ignore");
    if (layer.repo != kNone && regular(frame, ".gitignore")) read_rules(layer.git, path / ".gitignore");
    if (top) read_rules(layer.exclude, git_dir_of(path) / "info" / "exclude");
  }
  frames.push_back(std::move(frame));
  push(std::move(layer));
}

void Walker::State::push(Layer layer) {
  if (!layer.empty()) ++layers_with_rules;
  layers.push_back(std::move(layer));
}

void Walker::State::pop() {
  if (!layers.back().empty()) --layers_with_rules;
  layers.pop_back();
  frames.pop_back();
}

bool Walker::State::ignored(std::string_view relative, bool is_dir) {
  if (!exclusions.empty() && exclusions.match(relative, is_dir) == Verdict::ignored) return true;
  if (!options.gitignore || layers_with_rules == 0) return false;
  bool absolute_made = false;
  auto verdict = [&](const IgnoreRules& rules, const Layer& layer) {
    if (rules.empty()) return Verdict::none;
    if (!layer.above) return rules.match(relative.substr(layer.offset), is_dir);
    if (!absolute_made) {
      absolute.assign(prefix).append(relative);
      absolute_made = true;
    }
    return rules.match(std::string_view(absolute).substr(layer.offset), is_dir);
  };
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (const Verdict v = verdict(it->ignore, *it); v != Verdict::none) return v == Verdict::ignored;
  }
  const std::size_t repo = layers.back().repo;
  if (repo == kNone) return false;
  for (std::size_t i = layers.size(); i-- > repo;) {
    if (const Verdict v = verdict(layers[i].git, layers[i]); v != Verdict::none) return v == Verdict::ignored;
  }
  return verdict(layers[repo].exclude, layers[repo]) == Verdict::ignored;
}

std::expected<Walker, PatternError> Walker::open(std::filesystem::path root, WalkOptions options) {
  auto state = std::make_unique<State>();
  for (const std::string& pattern : options.exclude) {
    if (auto added = state->exclusions.exclude(pattern); !added) {
      return std::unexpected(PatternError{pattern, std::move(added.error())});
    }
  }
  state->root = std::move(root);
  state->options = std::move(options);
  return Walker(std::move(state));
}

Walker::Walker(std::unique_ptr<State> state) : state_(std::move(state)) {}
Walker::Walker(Walker&&) noexcept = default;
Walker& Walker::operator=(Walker&&) noexcept = default;
Walker::~Walker() = default;

std::optional<std::variant<Entry, WalkError>> Walker::next() {
  State& s = *state_;
  if (!s.started) return s.start();
  for (;;) {
    if (!s.problems.empty()) {
      WalkError problem = std::move(s.problems.front());
      s.problems.pop_front();
      return problem;
    }
    if (s.pending) {
      const Pending folder = std::move(*s.pending);
      s.pending.reset();
      s.enter(folder);
      continue;
    }
    if (s.frames.empty()) return std::nullopt;
    Frame& frame = s.frames.back();
    if (frame.next == frame.children->size()) {
      s.pop();
      continue;
    }
    const Child& child = (*frame.children)[frame.next++];
    std::string relative = frame.relative.empty() ? child.name : frame.relative + '/' + child.name;
    FileType type = FileType::other;
    switch (child.type) {
      case DT_DIR: type = FileType::dir; break;
      case DT_REG: type = FileType::file; break;
      case DT_LNK: type = FileType::symlink; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(frame.fd.get(), child.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          return errno_at(s.root / relative, errno);
        }
        type = type_of_mode(st.st_mode);
        break;
      }
      default: break;
    }
    const std::size_t depth = frame.depth + 1;
    if (s.ignored(relative, type == FileType::dir)) continue;
    if (s.options.keep && !s.options.keep(relative, type)) continue;
    if (type == FileType::dir && depth < s.options.max_depth) s.pending = Pending{relative, depth, child.name};
    std::string path;
    path.reserve(s.root.native().size() + 1 + relative.size());
    path.append(s.root.native());
    if (s.slash_after_root) path.push_back('/');
    path.append(relative);
    return Entry{std::move(path), std::move(relative), depth, type, frame.fd.get()};
  }
}

}  // namespace orvex_walk
