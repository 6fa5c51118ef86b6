#include "desktop/tabs/strips.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "desktop/tabs/seams.h"
#include "desktop/windows/api.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/white_space.h"

namespace orvex_tabs::windows::tabs {

namespace {

namespace wapi = ::orvex_windows::api;
using orvex_json::Object;
using orvex_json::Value;
namespace code = orvex_wm_types::error::code;

// A tab's record: the host's place, package, workspace, stacking, owner and privacy; the rest as given.
WindowInfo tab_record(const WindowInfo& host, std::string id, NewTabRecord given) {
  WindowInfo tab;
  tab.id = std::move(id);
  tab.kind = host.kind;
  tab.app_id = host.app_id;
  tab.workspace_id = host.workspace_id;
  tab.rect = host.rect;
  tab.z = host.z;
  tab.owner = host.owner;
  tab.is_private = host.is_private;
  tab.host_id = host.id;
  tab.title = std::move(given.title);
  tab.url = std::move(given.url);
  if (!tab.url && host.kind == WindowKind::App) tab.url = host.url;
  tab.browser_id = std::move(given.browser_id);
  if (!tab.browser_id && host.kind == WindowKind::Browser) tab.browser_id = orvex_hash::Uuid::new_v4().to_string();
  return tab;
}

}  // namespace

TabsSpec browser_spec() {
  TabsSpec spec;
  spec.label = "Page";
  spec.max = 8;
  spec.new_tab = NewTab::Blank;
  spec.reorder = true;
  spec.detach = true;
  return spec;
}

std::expected<std::string, ApiError> attach(WindowState& state, std::string_view host_id, NewTabRecord record,
                                            std::uint64_t limit) {
  const WindowInfo* found = state.find(host_id);
  if (found == nullptr) return std::unexpected(ApiError(code::not_found, "no window " + std::string(host_id)));
  if (found->host_id) {
    return std::unexpected(
        ApiError(code::invalid_args, std::string(host_id) + " is a tab; a tab cannot hold tabs of its own"));
  }
  if (tabs_of(*found).size() >= limit) {
    return std::unexpected(ApiError(code::limit, std::string(host_id) + " already holds " + std::to_string(limit) +
                                                     " tabs, the most it may"));
  }
  state.window_counter += 1;
  std::string id = "p" + std::to_string(state.window_counter);
  WindowInfo tab = tab_record(*found, id, std::move(record));
  // The append may move the records: the host is found again after it.
  state.windows.push_back(std::move(tab));
  WindowInfo* strip = state.find(host_id);
  if (strip->tabs.empty()) strip->tabs.push_back(strip->id);
  strip->tabs.push_back(id);
  if (!strip->active_tab) strip->active_tab = strip->id;
  return id;
}

std::optional<std::string> activate(WindowState& state, std::string_view id) {
  const WindowInfo* w = state.find(id);
  if (w == nullptr) return std::nullopt;
  if (!w->host_id && w->tabs.empty()) return w->id;
  WindowInfo* strip = w->host_id ? state.find(*w->host_id) : state.find(id);
  if (strip == nullptr) return std::nullopt;
  if (std::find(strip->tabs.begin(), strip->tabs.end(), id) == strip->tabs.end()) return std::nullopt;
  strip->active_tab = std::string(id);
  return strip->id;
}

namespace browser {

std::optional<std::string> title_of(const WindowState& state, const WindowInfo& record) {
  if (record.title && !orvex_text::trim(*record.title).empty()) return record.title;
  if (auto page = state.page_titles.find(record.id); page != state.page_titles.end() && !page->second.title.empty()) {
    return page->second.title;
  }
  return std::nullopt;
}

}  // namespace browser

std::optional<TabsSpec> spec_of(Host& host, const WindowInfo& record) {
  if (record.host_id || record.agent) return std::nullopt;
  if (record.kind == WindowKind::Browser) return browser_spec();
  if (record.kind == WindowKind::App && record.app_id) {
    std::optional<orvex_wm_types::manifest::AppManifest> manifest =
        seams::leaves(host)->manifest_for(host, *record.app_id);
    if (!manifest) return std::nullopt;
    return manifest->tabs;
  }
  return std::nullopt;
}

std::optional<std::string> shown_title(Host& host, std::string_view id) {
  auto state = wapi::win_state(host);
  if (!state) return std::nullopt;
  const WindowInfo* shown = state->find(content_target(*state, id));
  if (shown == nullptr) return std::nullopt;
  return browser::title_of(*state, *shown);
}

orvex_json::Value list(Host& host, const ListArgs& args) {
  orvex_json::Array entries;
  auto state = wapi::win_state(host);
  if (state) {
    for (const WindowInfo& top : state->windows) {
      if (top.host_id) continue;
      if (args.host_id && top.id != *args.host_id) continue;
      const std::string active = active_tab_of(top);
      const std::vector<std::string> members = tabs_of(top);
      for (std::size_t i = 0; i < members.size(); ++i) {
        const WindowInfo* member = state->find(members[i]);
        if (member == nullptr) continue;
        if (args.app_id && member->app_id != args.app_id) continue;
        if (args.kind && member->kind != *args.kind) continue;
        const auto page = state->page_titles.find(member->id);
        Object entry;
        entry.push_back("id", Value(member->id));
        entry.push_back("hostId", Value(top.id));
        entry.push_back("kind", Value(std::string(orvex_json::word_of(member->kind))));
        entry.push_back("index", Value(static_cast<std::uint64_t>(i)));
        entry.push_back("active", Value(member->id == active));
        entry.push_back("dirty", Value(page != state->page_titles.end() && page->second.dirty));
        entry.push_back("needsYou", Value(member->attention));
        if (member->app_id) entry.push_back("appId", Value(*member->app_id));
        if (std::optional<std::string> title = browser::title_of(*state, *member)) {
          entry.push_back("title", Value(std::move(*title)));
        }
        if (member->url) entry.push_back("url", Value(*member->url));
        entries.emplace_back(std::move(entry));
      }
    }
  }
  Object answer;
  answer.push_back("tabs", Value(std::move(entries)));
  return Value(std::move(answer));
}

orvex_json::Value list_command(Host& host, const orvex_json::Value& raw) {
  ListArgs args;
  if (auto decoded = orvex_json::from_value<ListArgs>(orvex_wm_types::error::optional(raw)); decoded) {
    args = std::move(*decoded);
  }
  return list(host, args);
}

}  // namespace orvex_tabs::windows::tabs

namespace orvex_tabs::tab_commands {

std::expected<std::string, orvex_wm_types::error::ApiError> pick(orvex_host::host::Host& host,
                                                                 std::string_view host_id,
                                                                 std::optional<std::string_view> tab,
                                                                 std::optional<std::int64_t> step,
                                                                 std::optional<std::uint64_t> index) {
  namespace code = orvex_wm_types::error::code;
  using orvex_wm_types::error::ApiError;
  auto record = orvex_windows::windows::find_window(host, host_id);
  if (!record) return std::unexpected(std::move(record).error());
  const std::vector<std::string> members = orvex_windows::windows::tabs::tabs_of(*record);
  if (tab) {
    if (std::find(members.begin(), members.end(), *tab) == members.end()) {
      return std::unexpected(ApiError(code::forbidden, std::string(*tab) + " is not a tab of " +
                                                           std::string(host_id) + ", the window asking"));
    }
    return std::string(*tab);
  }
  const std::string current = orvex_windows::windows::tabs::active_tab_of(*record);
  const std::size_t n = members.size();
  if (step) {
    const auto at = std::find(members.begin(), members.end(), current);
    const std::size_t pos = at == members.end() ? 0 : static_cast<std::size_t>(at - members.begin());
    // The step taken into 0..n-1 first, so that it wraps both ways and cannot overflow.
    const auto count = static_cast<std::int64_t>(n);
    const auto wrapped = static_cast<std::size_t>(((*step % count) + count) % count);
    return members[(pos + wrapped) % n];
  }
  if (index) {
    if (*index < n) return members[*index];
    return std::unexpected(
        ApiError(code::not_found, std::string(host_id) + " has no tab " + std::to_string(*index)));
  }
  return current;
}

}  // namespace orvex_tabs::tab_commands
