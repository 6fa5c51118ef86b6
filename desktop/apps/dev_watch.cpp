#include "desktop/apps/dev_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <system_error>

#include "desktop/apps/dev.h"
#include "desktop/apps/dev_link.h"
#include "desktop/apps/dev_loop.h"
#include "desktop/apps/lookup.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/thread/thread.h"

namespace orvex_apps::dev {

namespace {

namespace fs = std::filesystem;

constexpr int kDepth = 8;

bool skipped_folder(const std::string& name) {
  if (!orvex_json::valid_utf8(name)) return false;
  return name == ".git" || name == "dist" || name == "target" || name == "node_modules";
}

// The task of one watcher reload: the staged reload, then the package's place in the watch set freed.
orvex_engine::Task<void> watcher_reload(std::shared_ptr<env::AppsEnv> env, std::string id) {
  (void)co_await reload_report(*env, id, "source changed");
  if (dev_loop::DevState* state = env->dev_state()) state->end_watch(id);
}

}  // namespace

namespace newest_change {

namespace {

// Walks the open folder `fd` (taken, closed here) at `depth`: the same rules as `walk`, with every
// lookup relative to the folder so that no path is resolved twice.
void walk_at(int fd, ChangeTime& newest, int depth) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // A link counts as a folder when it leads to one; its own time is what a file's is.
      struct stat target {};
      folder = ::fstatat(fd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    if (folder) {
      if (skipped_folder(std::string(name)) || depth + 1 > kDepth) continue;
      const int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child >= 0) walk_at(child, newest, depth + 1);
      continue;
    }
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_mtim.tv_sec < 0) continue;
    const ChangeTime at = static_cast<ChangeTime>(st.st_mtim.tv_sec) * 1000 +
                          static_cast<ChangeTime>(st.st_mtim.tv_nsec) / 1'000'000;
    if (at > newest) newest = at;
  }
  ::closedir(dir);
}

}  // namespace

void walk(const fs::path& folder, ChangeTime& newest, int depth) {
  if (depth > kDepth) return;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  walk_at(fd, newest, depth);
}

}  // namespace newest_change

std::vector<std::string> WatchTracker::tick(const std::vector<std::pair<std::string, ChangeTime>>& seen) {
  std::vector<std::string> due;
  for (const auto& [id, time] : seen) {
    const auto [at, first] = last_.try_emplace(id, time);
    if (first) continue;
    const ChangeTime before = at->second;
    at->second = time;
    if (before == time) {
      if (pending_.erase(id) > 0) due.push_back(id);
    } else {
      pending_.insert_or_assign(id, time);
    }
  }
  std::erase_if(pending_, [&](const auto& entry) {
    return std::none_of(seen.begin(), seen.end(), [&](const auto& one) { return one.first == entry.first; });
  });
  return due;
}

void WatchTracker::offer_again(const std::string& id) {
  const auto known = last_.find(id);
  pending_.insert_or_assign(id, known != last_.end() ? known->second : ChangeTime{0});
}

Watcher::Watcher(std::weak_ptr<env::AppsEnv> env, orvex_engine::Engine& engine,
                 std::shared_ptr<const orvex_clock::Clock> clock)
    : env_(std::move(env)), engine_(engine), clock_(std::move(clock)) {
  try {
    thread_ = orvex_thread::start("wm-app-watch", [this] { run(); });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[orvex-desktop] file watching is off (%s); linked packages will not reload on save\n",
                 error.what());
  }
}

Watcher::~Watcher() { stop(); }

void Watcher::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool Watcher::wait_interval() {
  std::unique_lock lock(mu_);
  if (stopping_) return false;
  const std::uint64_t fired_before = alarm_;
  const orvex_clock::SteadyTime at = clock_->steady_now() + kInterval;
  lock.unlock();
  const bool alarmed = clock_->call_at(at, [this] {
    {
      std::lock_guard held(mu_);
      ++alarm_;
    }
    wake_.notify_all();
  });
  lock.lock();
  if (alarmed) {
    wake_.wait(lock, [&] { return stopping_ || alarm_ != fired_before; });
  } else {
    wake_.wait_for(lock, kInterval, [&] { return stopping_; });
  }
  return !stopping_;
}

void Watcher::run() {
  WatchTracker tracker;
  while (wait_interval()) {
    tick(tracker);
    ticks_.fetch_add(1, std::memory_order_acq_rel);
    wake_.notify_all();
  }
}

void Watcher::tick(WatchTracker& tracker) {
  std::vector<std::pair<std::string, ChangeTime>> seen;
  for (const std::string& id : linked_ids()) {
    const std::optional<fs::path> source = source_of(id);
    if (!source) continue;
    ChangeTime newest = 0;
    newest_change::walk(*source, newest, 0);
    seen.emplace_back(id, newest);
  }
  const std::vector<std::string> due = tracker.tick(seen);
  std::shared_ptr<env::AppsEnv> env = env_.lock();
  dev_loop::DevState* state = env ? env->dev_state() : nullptr;
  if (state == nullptr) return;
  for (const std::string& id : due) {
    if (!state->begin_watch(id)) {
      tracker.offer_again(id);
      continue;
    }
    (void)orvex_engine::spawn(engine_, watcher_reload(env, id));
  }
}

std::unique_ptr<Watcher> watch(std::weak_ptr<env::AppsEnv> env, orvex_engine::Engine& engine,
                               std::shared_ptr<const orvex_clock::Clock> clock) {
  return std::make_unique<Watcher>(std::move(env), engine, std::move(clock));
}

}  // namespace orvex_apps::dev
