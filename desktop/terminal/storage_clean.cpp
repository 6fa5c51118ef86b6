#include "desktop/terminal/storage_clean.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/terminal/storage_size.h"
#include "desktop/terminal/workspaces.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_terminal::storage::clean {

namespace {

namespace fs = std::filesystem;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;

constexpr std::string_view kLogTarget = "orvex_terminal::storage::clean";
constexpr std::string_view kScratchIdPrefix = "app-scratch:";
constexpr std::string_view kNotFound =
    "not something this scan found — ids come from `wm.storage.report()` and nothing else is reachable";
constexpr std::string_view kNoIds =
    "name what to remove: `wm.storage.clean({ ids })`, with ids from `wm.storage.report()`. There is no \"remove "
    "everything\" here on purpose.";

// One cleaning at a time in the process, from its plan to its history.
std::mutex running_mu;

using size::add_saturating;
std::uint64_t less_saturating(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : a - b; }

std::string text_of(const fs::path& path) { return orvex_json::lossy_utf8(path.native()); }

// The named components of a path, without the root and without the empty name a trailing "/"
// leaves.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path) {
    if (part.empty() || part == path.root_directory() || part == path.root_name()) continue;
    parts.push_back(part.native());
  }
  return parts;
}

bool same_components(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

bool starts_with_components(const std::vector<std::string>& whole, const std::vector<std::string>& start) {
  return whole.size() >= start.size() && std::equal(start.begin(), start.end(), whole.begin());
}

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

fs::path weakly_resolved(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

std::string home_folder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::string(home) : std::string("/");
}

std::optional<std::string_view> scratch_prefix_of(std::string_view id) {
  if (!id.starts_with(kScratchIdPrefix)) return std::nullopt;
  return id.substr(kScratchIdPrefix.size());
}

// The scratch name check and the guard: what is asked again right before an item is touched.
std::optional<std::string> removal_check(const scan::Consumer& consumer, const std::vector<std::string>& open) {
  if (auto prefix = scratch_prefix_of(consumer.id)) {
    for (std::string_view known : scan::kScratchPrefixes) {
      if (*prefix == known) return std::nullopt;
    }
    return orvex_json::quoted(*prefix) + " is not a name this app writes into the temporary directory";
  }
  return guard(consumer.path, open);
}

Value refusals_json(const std::vector<Refusal>& refusals) {
  Array out;
  out.reserve(refusals.size());
  for (const Refusal& refusal : refusals) out.push_back(to_json(refusal));
  return Value(std::move(out));
}

bool refused_contains(const std::vector<Refusal>& refused, std::string_view id) {
  return std::any_of(refused.begin(), refused.end(), [&](const Refusal& r) { return r.id == id; });
}

// Removes the entry `name` of the open folder `folder` without following it: a folder with all it
// holds, anything else (a link included) by unlinking. 0 or the errno of the first failure.
int delete_entry_at(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    return orvex_fs::remove_tree_at(folder, name);
  }
  return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
}

// The same for a resolved path, reached from "/" without following a link on the way.
int delete_entry(const fs::path& resolved) {
  auto entry = orvex_fs::open_entry(resolved);
  if (!entry) return entry.error();
  return delete_entry_at(entry->folder.get(), entry->name);
}

std::uint64_t measured(const fs::path& path, const orvex_clock::Clock& clock) {
  return size::measure(path.native(), std::nullopt, clock).bytes;
}

// The bytes a removal of one folder item gave back, or why it stopped part-way.
struct Removal {
  std::uint64_t bytes = 0;
  std::optional<std::string> stopped;
};

std::string stopped_reason(std::uint64_t size, std::uint64_t left, std::string_view at) {
  std::string reason = "removed ";
  reason.append(size::human(less_saturating(size, left)))
      .append(" of ")
      .append(size::human(size))
      .append(", then stopped at ")
      .append(at);
  return reason;
}

// Deletes what is in `path` entry by entry, then the folder itself when it is empty; answers the
// first failure as "<entry>: <error>".
std::optional<std::string> delete_in_place(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const int error = delete_entry(path);
    if (error == 0 || error == ENOENT) return std::nullopt;
    return text_of(path) + ": " + orvex_fs::os_error_text(error);
  }
  std::optional<std::string> first;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return text_of(path) + ": " + orvex_fs::os_error_text(errno);
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    return text_of(path) + ": " + orvex_fs::os_error_text(error);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  for (const std::string& name : names) {
    const int error = delete_entry_at(fd, name);
    if (error != 0 && !first) first = text_of(path / name) + ": " + orvex_fs::os_error_text(error);
  }
  ::closedir(listing);
  (void)::rmdir(path.c_str());
  return first;
}

// Moves the folder aside and deletes it, finishing first what an interrupted cleaning left aside.
Removal remove_folder(const fs::path& path, const orvex_clock::Clock& clock) {
  const std::string name = path.has_filename() ? path.filename().native() : std::string("tree");
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path("/");
  const fs::path aside = parent / (name + std::string(kRemovingSuffix));

  std::uint64_t leftover = 0;
  if (exists_no_follow(aside)) {
    const std::uint64_t before = measured(aside, clock);
    (void)delete_entry(aside);
    leftover = less_saturating(before, measured(aside, clock));
  }
  if (!exists_no_follow(path)) return Removal{.bytes = leftover, .stopped = std::nullopt};

  const std::uint64_t size = measured(path, clock);
  if (::rename(path.c_str(), aside.c_str()) == 0) {
    const int error = delete_entry(aside);
    if (error != 0) {
      const std::uint64_t left = measured(aside, clock);
      if (left > 0) {
        std::string reason = stopped_reason(size, left, orvex_fs::os_error_text(error));
        reason.append(" — the rest is at ").append(text_of(aside)).append(" and the next run finishes it");
        return Removal{.bytes = 0, .stopped = std::move(reason)};
      }
    }
    return Removal{.bytes = add_saturating(size, leftover), .stopped = std::nullopt};
  }

  const std::optional<std::string> failure = delete_in_place(path);
  const std::uint64_t left = measured(path, clock);
  if (failure && left > 0) return Removal{.bytes = 0, .stopped = stopped_reason(size, left, *failure)};
  return Removal{.bytes = add_saturating(less_saturating(size, left), leftover), .stopped = std::nullopt};
}

// `now` minus `age`, or none when that lies before the clock's earliest time.
std::optional<orvex_clock::WallTime> before(orvex_clock::WallTime now, std::chrono::seconds age) {
  using Ticks = orvex_clock::WallTime::duration;
  const __int128 cutoff = static_cast<__int128>(now.time_since_epoch().count()) -
                          static_cast<__int128>(age.count()) * (Ticks::period::den / Ticks::period::num);
  if (cutoff < static_cast<__int128>(std::numeric_limits<Ticks::rep>::min()) ||
      cutoff > static_cast<__int128>(std::numeric_limits<Ticks::rep>::max())) {
    return std::nullopt;
  }
  return orvex_clock::WallTime(Ticks(static_cast<Ticks::rep>(cutoff)));
}

void record(orvex_host::host::Host& host, const Outcome& outcome) {
  std::vector<Value> outcomes = history(host);
  outcomes.push_back(to_json(outcome));
  if (outcomes.size() > kHistoryLimit) {
    outcomes.erase(outcomes.begin(), outcomes.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
  }
  const fs::path file = history_path(host);
  if (!orvex_fs::ensure_private_folder(file.parent_path())) return;
  (void)orvex_fs::write_file_atomic(file, orvex_json::to_pretty_string(Value(Array(std::move(outcomes)))), 0600);
}

}  // namespace

Value to_json(const Refusal& refusal) {
  return Value(Object{{"id", Value(refusal.id)}, {"reason", Value(refusal.reason)}});
}

Value to_json(const Plan& plan) {
  Array items;
  items.reserve(plan.items.size());
  for (const scan::Consumer& item : plan.items) items.push_back(scan::to_json(item));
  return Value(Object{{"items", Value(std::move(items))},
                      {"reclaimBytes", Value(plan.reclaim_bytes)},
                      {"approximate", Value(plan.approximate)},
                      {"refused", refusals_json(plan.refused)},
                      {"needsConfirmation", Value(plan.needs_confirmation)}});
}

Value to_json(const Outcome& outcome) {
  Array removed;
  removed.reserve(outcome.removed.size());
  for (const std::string& id : outcome.removed) removed.emplace_back(id);
  return Value(Object{{"removed", Value(std::move(removed))},
                      {"reclaimedBytes", Value(outcome.reclaimed_bytes)},
                      {"failed", refusals_json(outcome.failed)},
                      {"refused", refusals_json(outcome.refused)},
                      {"at", Value(outcome.at)},
                      {"freeBytesAfter", outcome.free_bytes_after ? Value(*outcome.free_bytes_after) : Value()}});
}

std::vector<std::string> open_folders(orvex_host::host::Host& host) {
  std::vector<std::string> folders;
  for (const orvex_desktop_model::Workspace& workspace : workspaces::list(host)) {
    for (const orvex_desktop_model::WorkspaceSource& source : workspace.sources) {
      std::error_code ec;
      const fs::path canonical = fs::canonical(source.path, ec);
      folders.push_back(ec ? source.path : text_of(canonical));
    }
  }
  return folders;
}

std::string reached_path(const std::string& path) {
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path plain(text);
  const fs::path name = plain.filename();
  if (name.empty() || name == "." || name == "..") return text_of(weakly_resolved(plain));
  return text_of(weakly_resolved(plain.parent_path()) / name);
}

std::optional<std::string> guard(const std::string& path, const std::vector<std::string>& open) {
  if (path.empty()) return "an empty path";
  if (!fs::path(path).is_absolute()) return path + " is not an absolute path";
  const fs::path reached(reached_path(path));
  const std::vector<std::string> parts = components(reached);
  if (parts.size() < 4) return path + " is too close to the root of the filesystem to be build output";
  const std::string home = home_folder();
  if (same_components(parts, components(home)) || same_components(parts, components(weakly_resolved(home)))) {
    return std::string("that is the home directory");
  }
  if (exists_no_follow(reached / ".git")) {
    return path +
           " holds a git checkout — a worktree is removed with `wm.workspace.delete`, which keeps the branch and "
           "refuses when there is uncommitted work";
  }
  for (const std::string& folder : open) {
    if (starts_with_components(components(folder), parts)) return path + " contains the open workspace " + folder;
  }
  return std::nullopt;
}

std::optional<std::string> refusal_for(const scan::Consumer& consumer, const std::vector<std::string>& open) {
  if (!consumer.disposable) return consumer.consequence;
  if (consumer.blocked) return *consumer.blocked;
  return removal_check(consumer, open);
}

Plan assemble(orvex_host::host::Host& host, const std::vector<std::string>& ids,
              const std::vector<scan::Consumer>& consumers) {
  const std::vector<std::string> open = open_folders(host);
  const bool named = !ids.empty();
  Plan plan;
  for (const scan::Consumer& consumer : consumers) {
    if (named && std::find(ids.begin(), ids.end(), consumer.id) == ids.end()) continue;
    if (auto reason = refusal_for(consumer, open)) {
      if (named && !refused_contains(plan.refused, consumer.id)) {
        plan.refused.push_back(Refusal{consumer.id, std::move(*reason)});
      }
      continue;
    }
    plan.items.push_back(consumer);
  }
  for (const std::string& id : ids) {
    const bool listed = std::any_of(plan.items.begin(), plan.items.end(),
                                    [&](const scan::Consumer& item) { return item.id == id; });
    if (!listed && !refused_contains(plan.refused, id)) plan.refused.push_back(Refusal{id, std::string(kNotFound)});
  }
  for (const scan::Consumer& item : plan.items) {
    plan.reclaim_bytes = add_saturating(plan.reclaim_bytes, item.bytes);
    plan.approximate = plan.approximate || item.approximate;
    plan.needs_confirmation = plan.needs_confirmation || item.scope == scan::Scope::Shared;
  }
  return plan;
}

Plan plan(orvex_host::host::Host& host, const std::vector<std::string>& ids, const orvex_clock::Clock& clock) {
  return assemble(host, ids, scan::consumers_within(host, kScanBudget, clock));
}

std::expected<Value, ApiError> perform(orvex_host::host::Host& host, const std::vector<std::string>& ids,
                                       const std::optional<std::string>& confirm, const orvex_clock::Clock& clock) {
  const std::vector<scan::Consumer> consumers = scan::consumers_within(host, kScanBudget, clock);
  return perform_on(host, ids, confirm, consumers, clock);
}

std::expected<Value, ApiError> perform_on(orvex_host::host::Host& host, const std::vector<std::string>& ids,
                                          const std::optional<std::string>& confirm,
                                          const std::vector<scan::Consumer>& consumers,
                                          const orvex_clock::Clock& clock) {
  if (ids.empty()) return std::unexpected(ApiError(code::invalid_args, kNoIds));
  std::lock_guard lock(running_mu);

  const Plan plan = assemble(host, ids, consumers);
  const bool confirmed = confirm == "shared";
  const std::vector<std::string> open = open_folders(host);
  Outcome outcome;
  outcome.refused = plan.refused;
  outcome.at = orvex_clock::utc_fraction_text(clock.now(), "+00:00");

  for (const scan::Consumer& item : plan.items) {
    if (item.scope == scan::Scope::Shared && !confirmed) {
      std::string reason = item.label;
      reason.append(" is ").append(scan::phrase(item.scope)).append(" — pass confirmShared: \"shared\" to remove it");
      outcome.refused.push_back(Refusal{item.id, std::move(reason)});
      continue;
    }
    if (auto reason = removal_check(item, open)) {
      outcome.failed.push_back(Refusal{item.id, std::move(*reason)});
      continue;
    }
    std::uint64_t result = 0;
    if (auto prefix = scratch_prefix_of(item.id)) {
      ScratchRemoval removal = remove_scratch(*prefix, std::nullopt, clock);
      for (std::string& reason : removal.kept) outcome.refused.push_back(Refusal{item.id, std::move(reason)});
      // Everything there was in use: nothing of the item went.
      if (removal.removed == 0 && !removal.kept.empty()) continue;
      result = removal.bytes;
    } else {
      Removal removal = remove_folder(fs::path(reached_path(item.path)), clock);
      if (removal.stopped) {
        outcome.failed.push_back(Refusal{item.id, std::move(*removal.stopped)});
        continue;
      }
      result = removal.bytes;
    }
    outcome.removed.push_back(item.id);
    outcome.reclaimed_bytes = add_saturating(outcome.reclaimed_bytes, result);
    ORVEX_LOG_INFO(kLogTarget, "storage: removed {} ({})", item.label, size::human(result));
  }

  if (auto volume = volume_for(workspace_root(host))) outcome.free_bytes_after = volume->free_bytes;
  record(host, outcome);
  return to_json(outcome);
}

ScratchRemoval remove_scratch(std::string_view prefix, std::optional<std::chrono::seconds> age,
                              const orvex_clock::Clock& clock) {
  ScratchRemoval removal;
  // The folder the scan lists the scratch of.
  const fs::path folder(storage::temporary_folder());
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return removal;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return removal;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.starts_with(prefix) && name != "." && name != "..") names.emplace_back(name);
  }

  for (const std::string& name : names) {
    // The temporary folder is shared: another user's entry, or a link anyone may have put there
    // to steer the deletion elsewhere, is not this program's scratch.
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const fs::path path = folder / name;
    // A running browser's profile or a capture still being written stays, however old it is.
    if (const std::optional<scan::Holder> holder = scan::holder_of(folder.native(), name)) {
      removal.kept.push_back(scan::kept_reason(path.native(), *holder));
      continue;
    }
    if (age) {
      const std::optional<orvex_clock::WallTime> cutoff = before(clock.now(), *age);
      if (!cutoff) continue;
      if (size::touched_since(path.native(), *cutoff, kScratchWalkBudget, clock)) continue;
    }
    const std::uint64_t bytes = measured(path, clock);
    const int error = S_ISDIR(st.st_mode) ? orvex_fs::remove_tree_at(fd, name)
                                          : (::unlinkat(fd, name.c_str(), 0) == 0 ? 0 : errno);
    if (error == 0) {
      removal.bytes = add_saturating(removal.bytes, bytes);
      ++removal.removed;
    }
  }
  ::closedir(listing);
  return removal;
}

std::uint64_t sweep_scratch(orvex_host::host::Host& host, const orvex_clock::Clock& clock) {
  const orvex_settings::storage::StorageSettings settings = host.settings().get()->storage;
  if (!settings.auto_clean) return 0;
  constexpr std::uint64_t kDay = 86400;
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  const std::uint64_t seconds =
      settings.scratch_retention_days > kLongest / kDay ? kLongest : settings.scratch_retention_days * kDay;
  const std::chrono::seconds age(static_cast<std::chrono::seconds::rep>(seconds));
  std::uint64_t total = 0;
  for (std::string_view prefix : scan::kScratchPrefixes) {
    total = add_saturating(total, remove_scratch(prefix, age, clock).bytes);
  }
  if (total > 0) {
    ORVEX_LOG_INFO(kLogTarget, "storage: swept {} of scratch older than {} days", size::human(total),
                   settings.scratch_retention_days);
  }
  return total;
}

fs::path history_path(orvex_host::host::Host& host) {
  fs::path folder = host.settings().path().parent_path();
  if (folder.empty()) folder = ".";
  return folder / std::string(kHistoryName);
}

std::vector<Value> history(orvex_host::host::Host& host) {
  auto text = orvex_fs::read_file(history_path(host), kHistoryBytes);
  if (!text) return {};
  auto value = orvex_json::read(*text);
  if (!value || !value->is_array()) return {};
  return std::move(value->as_array());
}

}  // namespace orvex_terminal::storage::clean
