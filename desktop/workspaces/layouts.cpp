#include "desktop/workspaces/layouts.h"

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/clock.h"
#include "desktop/workspaces/records.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_workspaces::workspaces::layouts {

namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kLogTarget = "orvex_workspaces::layouts";
constexpr std::string_view kNoWorkspace = "no_workspace";
constexpr std::string_view kEmptyLayout = "empty_layout";
constexpr std::string_view kLayoutFailed = "layout_failed";
// What the layouts file is read to: saved arrangements of windows, a few hundred bytes each. A
// larger file is never read whole nor replaced: a save then fails naming it.
constexpr std::size_t kLayoutsBytes = std::size_t{8} << 20;

ApiError failed(const fs::path& path, const std::error_code& error) {
  return ApiError(kLayoutFailed, path_text(path) + ": " + error.message());
}

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Array id_array(std::vector<std::string> ids) {
  Array out;
  out.reserve(ids.size());
  for (std::string& id : ids) out.emplace_back(std::move(id));
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The stored layouts for a read: what the text holds, or none when it is no layouts file.
std::optional<Store> parse(std::string_view text) {
  auto read = orvex_json::from_text<Store>(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// A reset under way: what it matches against and what it did so far. Its steps run on the
// blocking pool; between them the task awaits a package window's opening on the engine.
class Resetting {
 public:
  Resetting(Host& host, std::optional<std::string> name) : host_(host), requested_(std::move(name)) {}

  // Reads the active workspace, the layout and the candidate windows.
  Result<void> start() {
    auto id = active(host_);
    if (!id) return std::unexpected(std::move(id.error()));
    workspace_ = std::move(*id);
    name_ = name_of(requested_);
    Store store = load();
    const auto of_workspace = store.workspaces.find(workspace_);
    const Layout* layout = nullptr;
    if (of_workspace != store.workspaces.end()) {
      const auto named = of_workspace->second.find(name_);
      if (named != of_workspace->second.end()) layout = &named->second;
    }
    if (layout == nullptr) {
      return std::unexpected(ApiError(code::not_found, "no layout named " + orvex_json::quoted(name_) +
                                                           " for this workspace; save one with "
                                                           "wm.workspace.saveLayout()"));
    }
    records_ = layout->windows;
    candidates_ = orvex_desktop_model::windows_for_layout_reset(bridge::windows::list(host_), workspace_);
    used_.assign(candidates_.size(), false);
    return {};
  }

  // Goes through the saved windows from where it stood, with `opened` the answer of the package
  // window the task opened for the record it stopped at. Stops at the next package window that
  // needs opening and answers its record; none once every record is done.
  const PersistedWindow* advance(std::optional<orvex_host::host::DispatchResult> opened) {
    if (opened) {
      took(records_[next_], std::move(*opened));
      ++next_;
    }
    for (; next_ < records_.size(); ++next_) {
      const PersistedWindow& record = records_[next_];
      if (std::optional<std::string> found = match(record)) {
        placed_.push_back(*found);
        settle(std::move(*found), record);
        continue;
      }
      if (record.kind == WindowKind::App) {
        if (record.app_id) return &record;
        fail(record, "an app window with no package");
        continue;
      }
      took(record, bridge::windows::open_window(host_, record.kind, record.url));
    }
    return nullptr;
  }

  // Brings the placed windows to the front in saved order, lists the unused candidates and tells
  // the interface.
  Value finish() {
    for (const std::string& id : stacking_) (void)bridge::windows::focus_window(host_, id);
    std::vector<std::string> left;
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      if (!used_[i]) left.push_back(candidates_[i].id);
    }
    bridge::windows::push_state(host_);
    Object answer;
    answer.push_back("workspace", Value(workspace_));
    answer.push_back("name", Value(name_));
    answer.push_back("placed", Value(id_array(std::move(placed_))));
    answer.push_back("opened", Value(id_array(std::move(opened_))));
    answer.push_back("failed", Value(std::move(failed_)));
    answer.push_back("leftAsIs", Value(id_array(std::move(left))));
    return Value(std::move(answer));
  }

 private:
  // The first unused candidate, in registry order, that can stand for the record; marked used.
  std::optional<std::string> match(const PersistedWindow& record) {
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      if (used_[i] || !same(candidates_[i], record)) continue;
      used_[i] = true;
      return candidates_[i].id;
    }
    return std::nullopt;
  }

  // What an opening answered: the new window's id, or the failure.
  void took(const PersistedWindow& record, Result<Value> answer) {
    if (!answer) {
      fail(record, answer.error().message);
      return;
    }
    const Value* id = answer->find("windowId");
    if (id == nullptr || !id->is_string()) {
      fail(record, "it opened without a window id");
      return;
    }
    std::string window_id = id->as_string();
    opened_.push_back(window_id);
    settle(std::move(window_id), record);
  }

  // A window found or opened for the record: used (an opened one may be a live window the
  // opening brought forward, which no later record takes), placed and stacked.
  void settle(std::string window_id, const PersistedWindow& record) {
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      if (candidates_[i].id == window_id) used_[i] = true;
    }
    place(host_, window_id, record);
    stacking_.push_back(std::move(window_id));
  }

  void fail(const PersistedWindow& record, std::string reason) {
    Value failure = describe(record);
    failure.as_object().push_back("reason", Value(std::move(reason)));
    failed_.push_back(std::move(failure));
  }

  Host& host_;
  std::optional<std::string> requested_;
  std::string workspace_;
  std::string name_;
  std::vector<PersistedWindow> records_;
  std::vector<WindowInfo> candidates_;
  std::vector<bool> used_;
  std::size_t next_ = 0;
  std::vector<std::string> placed_;
  std::vector<std::string> opened_;
  Array failed_;
  std::vector<std::string> stacking_;
};

}  // namespace

fs::path path() {
  const char* given = ::getenv(kPathVariable);
  if (given != nullptr && *given != '\0') return fs::path(given);
  return orvex_fs::per_user_folder() / "layouts.json";
}

Store load(const fs::path& file) {
  auto text = orvex_fs::read_file(file, kLayoutsBytes);
  if (!text) return {};
  return parse(*text).value_or(Store{});
}

Store load() { return load(path()); }

std::string name_of(const std::optional<std::string>& name) {
  if (!name) return std::string(kDefaultName);
  std::string_view text = *name;
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text.empty() ? std::string(kDefaultName) : std::string(text);
}

std::optional<std::string> name_arg(const Value& args) {
  const std::string* name = args.string_at("name");
  return name != nullptr ? std::optional<std::string>(*name) : std::nullopt;
}

Result<std::string> active(Host& host) {
  std::optional<std::string> id = active_id(host);
  if (!id) return std::unexpected(ApiError(kNoWorkspace, "there is no active workspace to lay out"));
  return std::move(*id);
}

Result<Value> save(Host& host, std::optional<std::string> requested) {
  auto id = active(host);
  if (!id) return std::unexpected(std::move(id.error()));
  const std::string name = name_of(requested);

  std::vector<PersistedWindow> windows;
  if (auto snapshot = bridge::session::snapshot(host)) {
    for (PersistedWindow& record : snapshot->windows) {
      if (record.workspace_id == *id) windows.push_back(std::move(record));
    }
  }
  if (windows.empty()) {
    return std::unexpected(ApiError(kEmptyLayout, "this workspace has no windows to save as a layout"));
  }
  std::ranges::stable_sort(windows, {}, &PersistedWindow::z);
  const std::size_t count = windows.size();

  const fs::path file = path();
  orvex_fs::sweep_leftovers(file);
  const orvex_clock::WallTime now = clock_of(host).now();
  Layout layout{orvex_clock::utc_fraction_text(now, "+00:00"), std::move(windows)};
  std::string bytes;
  auto updated = orvex_fs::update_locked(
      file, orvex_fs::ExistingFolder::keep, [&](const std::optional<std::string>& content) {
        orvex_fs::Rewrite out;
        Store store;
        if (content) {
          if (std::optional<Store> read = parse(*content)) {
            store = std::move(*read);
          } else {
            // Not a layouts file: it goes aside whole rather than being lost to this save.
            out.keep_aside_as = ".corrupt-" + orvex_clock::utc_file_stamp(now);
          }
        }
        store.workspaces[*id].insert_or_assign(name, layout);
        bytes = orvex_json::to_pretty_string(orvex_json::to_value(store));
        out.bytes = bytes;
        return out;
      },
      kLayoutsBytes);
  const std::optional<fs::path>& kept = updated ? updated->kept : updated.error().kept;
  if (kept) {
    ORVEX_LOG_WARN(kLogTarget, "{} was not a layouts file; kept it as {}", path_text(file), path_text(*kept));
  }
  if (!updated) {
    const orvex_fs::UpdateError& error = updated.error();
    switch (error.step) {
      case orvex_fs::UpdateStep::folder: return std::unexpected(failed(file.parent_path(), error.error));
      case orvex_fs::UpdateStep::lock: return std::unexpected(failed(file.native() + ".lock", error.error));
      case orvex_fs::UpdateStep::read:
      case orvex_fs::UpdateStep::keep:
      case orvex_fs::UpdateStep::replace: return std::unexpected(failed(file, error.error));
    }
  }

  Object answer;
  answer.push_back("workspace", Value(std::move(*id)));
  answer.push_back("name", Value(name));
  answer.push_back("windows", Value(static_cast<std::uint64_t>(count)));
  return Value(std::move(answer));
}

Result<Value> list(Host& host) {
  auto id = active(host);
  if (!id) return std::unexpected(std::move(id.error()));
  Store store = load();
  Array layouts;
  if (auto of_workspace = store.workspaces.find(*id); of_workspace != store.workspaces.end()) {
    for (const auto& [name, layout] : of_workspace->second) {
      Object entry;
      entry.push_back("name", Value(name));
      entry.push_back("savedAt", Value(layout.saved_at));
      entry.push_back("windows", Value(static_cast<std::uint64_t>(layout.windows.size())));
      layouts.emplace_back(std::move(entry));
    }
  }
  Object answer;
  answer.push_back("workspace", Value(std::move(*id)));
  answer.push_back("layouts", Value(std::move(layouts)));
  return Value(std::move(answer));
}

orvex_engine::Task<Result<Value>> reset(Host& host, std::optional<std::string> name) {
  Resetting resetting(host, std::move(name));
  Result<void> started = co_await orvex_engine::blocking([&resetting] { return resetting.start(); });
  if (!started) co_return std::unexpected(std::move(started.error()));
  std::optional<orvex_host::host::DispatchResult> opened;
  while (true) {
    const PersistedWindow* app =
        co_await orvex_engine::blocking([&resetting, &opened] { return resetting.advance(std::move(opened)); });
    opened.reset();
    if (app == nullptr) break;
    orvex_engine::Task<orvex_host::host::DispatchResult> opening =
        bridge::apps::open_named(host, *app->app_id, app->agent, app->role);
    opened = co_await std::move(opening);
  }
  co_return co_await orvex_engine::blocking([&resetting] { return resetting.finish(); });
}

Value describe(const PersistedWindow& record) {
  Object out;
  out.push_back("kind", orvex_json::to_value(record.kind));
  out.push_back("appId", optional_text(record.app_id));
  out.push_back("agent", optional_text(record.agent));
  out.push_back("url", optional_text(record.url));
  return Value(std::move(out));
}

bool same(const WindowInfo& live, const PersistedWindow& record) {
  if (live.kind != record.kind) return false;
  switch (record.kind) {
    case WindowKind::Browser:
    case WindowKind::Viewer:
    case WindowKind::Pdf: return live.url == record.url;
    case WindowKind::App:
      if (live.app_id != record.app_id) return false;
      return !record.agent || live.agent == record.agent;
    default: return true;
  }
}

void place(Host& host, std::string_view window_id, const PersistedWindow& record) {
  if (bridge::windows::gadget::is_gadget(host, window_id) && !record.gadget_normal) {
    (void)bridge::windows::gadget::set_gadget(host, window_id, false);
  }
  (void)bridge::windows::place_stored(host, window_id, record.rect);
  if (record.gadget_normal) bridge::windows::gadget::adopt(host, window_id, *record.gadget_normal);
  (void)bridge::windows::sticky::set_sticky(host, window_id, record.sticky);
}

}  // namespace orvex_workspaces::workspaces::layouts
