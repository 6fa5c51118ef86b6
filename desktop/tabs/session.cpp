#include "desktop/tabs/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/tabs/strips.h"
#include "desktop/windows/tabs.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/thread/thread.h"

namespace orvex_tabs::session {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;
using orvex_windows::windows::WindowState;

namespace {

// The parking place of hidden package browser windows: never saved.
constexpr std::string_view kHiddenWorkspace = "wm-hidden";
constexpr auto kAutosavePeriod = std::chrono::milliseconds(1500);
// What the session file is read to: its windows with their restore data, each capped at
// `kRestoreCap`, fit many times over; a larger file is kept aside and the start opens none.
constexpr std::size_t kSessionBytes = std::size_t{32} << 20;

// One line to standard error, written whole.
void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The shutdown save, the quit save and the autosave each write a temporary of their own, one save
// at a time: each takes its snapshot once the previous save has finished, so a slower, older
// snapshot can never land over a newer one.
std::mutex& save_mutex() {
  static std::mutex mu;
  return mu;
}

bool saved_at_all(const WindowInfo& w) {
  if (w.host_id) return false;  // a tab of another window: saved with its host
  if (w.kind == WindowKind::Inspector || w.kind == WindowKind::Onboarding) return false;
  if (w.workspace_id && *w.workspace_id == kHiddenWorkspace) return false;
  return !w.is_ephemeral();
}

}  // namespace

namespace tabs {

std::optional<orvex_json::Value> capped(std::optional<orvex_json::Value> hint, std::string_view owner) {
  if (!hint) return std::nullopt;
  const std::size_t size = orvex_json::compact_size(*hint);
  if (size <= kRestoreCap) return hint;
  say(fmt::format("[orvex-desktop] dropping {}'s restore data: {} bytes is over the {}-byte cap\n", owner, size,
                  kRestoreCap));
  return std::nullopt;
}

namespace {

// The tab fields of `record`, its members looked up with `find`.
template <class Find>
HostTabs tab_fields(const WindowState& state, const WindowInfo& record, Find&& find) {
  HostTabs out;
  out.restore = capped(state.tab_restore_of(record.id), record.id);
  if (record.tabs.empty()) return out;
  const std::string active = orvex_windows::windows::tabs::active_tab_of(record);
  bool active_found = false;
  bool host_found = false;
  std::uint64_t position = 0;  // among the live members: the window itself and tabs still in the registry
  for (const std::string& member : record.tabs) {
    if (member == record.id) {
      if (!host_found) out.host_at = position;
      host_found = true;
    } else {
      const WindowInfo* tab = find(member);
      if (tab == nullptr) continue;  // gone: neither saved nor counted
      out.tabs.push_back(PersistedTab{
          .kind = tab->kind,
          .app_id = tab->app_id,
          .browser_id = tab->browser_id,
          .url = tab->url,
          .restore = capped(state.tab_restore_of(member), member),
          .title = orvex_tabs::windows::tabs::browser::title_of(state, *tab),
      });
    }
    if (member == active && !active_found) {
      out.active = position;
      active_found = true;
    }
    ++position;
  }
  return out;
}

}  // namespace

HostTabs of_host(const WindowState& state, const WindowInfo& record) {
  return tab_fields(state, record, [&state](std::string_view id) { return state.find(id); });
}

}  // namespace tabs

fs::path session_path() {
  // Taken as it is, whatever its encoding; an empty value counts as unset.
  if (const char* chosen = std::getenv("VAVOVEZ_ER_SESSION"); chosen != nullptr && *chosen != '\0') {
    return fs::path(chosen);
  }
  return orvex_fs::per_user_folder() / "session.json";
}

void mark_dirty() { DIRTY.store(true); }

std::expected<Session, ApiError> snapshot(orvex_host::host::Host& host) {
  auto both = orvex_tabs::windows::tabs::sidebar::lock(host);
  if (!both) return std::unexpected(std::move(both.error()));
  const WindowState& state = *both->state;
  const orvex_tabs::windows::tabs::sidebar::Sidebars& sidebars = *both->sidebars;
  // Asked with both locks held: its former names and terminal identities take neither.
  const std::shared_ptr<orvex_tabs::seams::TabLeaves> leaves = orvex_tabs::seams::leaves(host);
  // Members are looked up once each rather than by walking the list for every one; the first
  // record of an id counts, as in `WindowState::find`.
  orvex_windows::windows::IdMap<const WindowInfo*> by_id;
  by_id.reserve(state.windows.size());
  for (const WindowInfo& w : state.windows) by_id.emplace(w.id, &w);
  auto find = [&by_id](std::string_view id) -> const WindowInfo* {
    auto found = by_id.find(id);
    return found == by_id.end() ? nullptr : found->second;
  };
  Session out;
  out.version = kVersion;
  for (const WindowInfo& w : state.windows) {
    if (!saved_at_all(w)) continue;
    tabs::HostTabs fields = tabs::tab_fields(state, w, find);
    PersistedWindow saved{
        .kind = w.kind,
        .rect = w.rect,
        .z = static_cast<std::uint32_t>(std::max(w.z, 0)),
        .url = w.url,
        .app_id = w.app_id,
        .agent = w.agent,
        .role = w.role,
        .former_names = leaves->former_names(host, w.id),
        .workspace_id = w.workspace_id,
        .gadget_normal = state.gadget_normal(w.id),
        .sticky = w.sticky,
        .browser_id = w.browser_id,
        .terminal_id = w.kind == WindowKind::Terminal ? leaves->terminal_identity(host, w.id) : std::nullopt,
        .tabs = std::move(fields.tabs),
        .active = fields.active,
        .host_at = fields.host_at,
        .restore = std::move(fields.restore),
        .tabs_closed = w.kind == WindowKind::Browser && sidebars.closed.contains(w.id),
    };
    out.windows.push_back(std::move(saved));
  }
  return out;
}

namespace {

// Set by the final save of the process, under the save mutex: no autosave writes after it.
bool FINAL = false;  // guarded by save_mutex()

// Set once the autosave thread runs: from then on the session is kept, and a change a command
// answers for is written before the answer.
std::atomic<bool> KEPT{false};

// The session files this process has written.
std::atomic<std::uint64_t> SAVES{0};

// The commands whose answers tell their caller that a change the saved session records is made:
// a window opened, closed, moved, resized, restacked, maximised, folded into a card or pinned; a
// tab opened, closed, moved or shown, its sidebar opened or closed; an agent renamed or given
// another role. Byte order.
constexpr auto kAnswered = std::to_array<std::string_view>({
    "agents.rename",
    "agents.setRole",
    "tabs.activate",
    "tabs.close",
    "tabs.move",
    "tabs.open",
    "tabs.sidebar",
    "window.close",
    "window.focus",
    "window.gadget",
    "window.maximize",
    "window.move",
    "window.open",
    "window.resize",
    "window.setRect",
    "window.sticky",
});
static_assert(orvex_text::strictly_sorted(kAnswered), "the answered commands stay in byte order");

// The save itself; the save mutex held.
std::expected<void, ApiError> save_locked(orvex_host::host::Host& host) {
  // After a factory reset began, the old arrangement is not written back into the profile.
  const std::optional<orvex_fs::WriteGate::Pass> pass = orvex_fs::profile_writes().enter();
  if (!pass) return {};
  auto taken = snapshot(host);
  if (!taken) return std::unexpected(std::move(taken.error()));
  const fs::path path = session_path();
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    if (auto made = orvex_fs::ensure_private_folder(parent); !made) {
      return std::unexpected(
          ApiError(code::internal, fmt::format("mkdir {}: {}", parent.string(), made.error().message())));
    }
  }
  const std::string text = orvex_json::to_pretty_string(orvex_json::to_value(*taken));
  auto written = orvex_fs::write_file_atomic(path, text);
  if (!written) {
    const orvex_fs::ReplaceError& failed = written.error();
    if (failed.step == orvex_fs::ReplaceStep::rename) {
      return std::unexpected(
          ApiError(code::internal, fmt::format("rename into {}: {}", path.string(), failed.error.message())));
    }
    const fs::path temporary = failed.temporary.empty() ? fs::path(path.string() + ".tmp") : failed.temporary;
    return std::unexpected(
        ApiError(code::internal, fmt::format("write {}: {}", temporary.string(), failed.error.message())));
  }
  SAVES.fetch_add(1, std::memory_order_relaxed);
  return {};
}

}  // namespace

std::expected<void, ApiError> save(orvex_host::host::Host& host) {
  std::lock_guard turn(save_mutex());
  return save_locked(host);
}

std::expected<void, ApiError> save_final(orvex_host::host::Host& host) {
  std::lock_guard turn(save_mutex());
  FINAL = true;
  return save_locked(host);
}

std::expected<bool, ApiError> save_if_dirty(orvex_host::host::Host& host) {
  // The flag is taken under the save mutex: a caller that finds it clear knows that the save that
  // cleared it has finished, with a snapshot taken after its own change.
  std::lock_guard turn(save_mutex());
  if (!DIRTY.exchange(false)) return false;
  if (FINAL) return false;
  auto saved = save_locked(host);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return true;
}

bool answers_change(std::string_view command) { return orvex_text::find_sorted(kAnswered, command) != nullptr; }

bool save_due_before_answer(std::string_view command) {
  return KEPT.load() && answers_change(command);
}

std::expected<bool, ApiError> save_answered(orvex_host::host::Host& host, std::string_view command) {
  if (!KEPT.load() || !answers_change(command)) return false;
  auto saved = save_if_dirty(host);
  if (!saved) say(fmt::format("[orvex-desktop] session not saved: {}\n", saved.error().message));
  return saved;
}

std::uint64_t saves() { return SAVES.load(std::memory_order_relaxed); }

Session load() {
  const fs::path path = session_path();
  // A temporary left by a save that was cut short may hold windows since closed.
  orvex_fs::sweep_leftovers(path);
  auto read = orvex_fs::read_within(path, kSessionBytes);
  if (!read) {
    if (read.error() != std::errc::no_such_file_or_directory) {
      say(fmt::format("[orvex-desktop] session: {} cannot be read: {}\n", path.string(), read.error().message()));
    }
    return Session{};
  }
  if (read->kept_aside) {
    say(fmt::format("[orvex-desktop] session: {} is over {} bytes; kept it as {}\n", path.string(), kSessionBytes,
                    read->kept_aside->string()));
  }
  if (!read->text) return Session{};
  const std::optional<std::string>& text = read->text;
  auto parsed = orvex_json::from_text<Session>(*text);
  if (parsed) return std::move(*parsed);
  say(fmt::format("[orvex-desktop] ignoring unreadable session: {}\n", parsed.error().to_string()));
  // The next save would replace the person's windows with whatever is open now: the file goes
  // aside first, where it can still be looked at and mended.
  const std::string suffix = ".corrupt-" + orvex_clock::utc_file_stamp(std::chrono::system_clock::now());
  if (auto kept = orvex_fs::keep_aside(path, suffix); !kept) {
    say(fmt::format("[orvex-desktop] session: could not keep {} aside: {}\n", path.string(), kept.error().message()));
  }
  return Session{};
}

void autosave(std::shared_ptr<orvex_host::host::Host> host) {
  try {
    std::thread saver = orvex_thread::start("wm-session", [host = std::move(host)] {
      for (;;) {
        std::this_thread::sleep_for(kAutosavePeriod);
        if (auto saved = save_if_dirty(*host); !saved) {
          say(fmt::format("[orvex-desktop] session not saved: {}\n", saved.error().message));
        }
      }
    });
    saver.detach();
    KEPT.store(true);
  } catch (const std::system_error& e) {
    say(fmt::format("[orvex-desktop] session saving is off ({}); windows will not be restored next launch\n",
                    e.code().message()));
  }
}

}  // namespace orvex_tabs::session
