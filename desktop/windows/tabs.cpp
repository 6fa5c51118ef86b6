#include "desktop/windows/tabs.h"

#include <algorithm>

#include "desktop/windows/api.h"
#include "desktop/windows/seams.h"

namespace orvex_windows::windows::tabs {

std::vector<std::string> top_level_ids(Host& host) {
  std::vector<std::string> ids;
  auto state = api::win_state(host);
  if (!state) return ids;
  for (const WindowInfo& w : state->windows) {
    if (!w.host_id) ids.push_back(w.id);
  }
  return ids;
}

std::string top_level_id(Host& host, std::string_view id) {
  auto state = api::win_state(host);
  if (!state) return {};
  return top_level_id_in(*state, id);
}

std::string content_target_of(Host& host, std::string_view id) {
  auto state = api::win_state(host);
  if (!state) return {};
  return content_target(*state, id);
}

std::string top_level_id_in(const WindowState& state, std::string_view id) {
  const WindowInfo* w = state.find(id);
  if (w == nullptr || !w->host_id) return std::string(id);
  if (state.find(*w->host_id) != nullptr) return *w->host_id;
  return std::string(id);
}

std::string content_target(const WindowState& state, std::string_view id) {
  const WindowInfo* w = state.find(id);
  if (w == nullptr || w->host_id || w->tabs.empty()) return std::string(id);
  return active_tab_of(*w);
}

const WindowInfo* host_of(const WindowState& state, std::string_view id) {
  const WindowInfo* w = state.find(id);
  if (w == nullptr || !w->host_id) return w;
  return state.find(*w->host_id);
}

std::vector<std::string> tabs_of(const WindowInfo& record) {
  if (!record.tabs.empty()) return record.tabs;
  return {record.id};
}

std::string active_tab_of(const WindowInfo& record) { return record.active_tab.value_or(record.id); }

std::vector<WindowInfo> detach_for_close(WindowState& state, const WindowInfo& closing) {
  std::vector<WindowInfo> closing_tabs;
  if (!closing.host_id) {
    for (const WindowInfo& w : state.windows) {
      if (w.host_id && *w.host_id == closing.id) closing_tabs.push_back(w);
    }
    return closing_tabs;
  }
  WindowInfo* host = state.find(*closing.host_id);
  if (host == nullptr) return closing_tabs;
  std::vector<std::string>& strip = host->tabs;
  std::optional<std::string> successor;
  if (auto at = std::find(strip.begin(), strip.end(), closing.id); at != strip.end()) {
    if (std::next(at) != strip.end()) {
      successor = *std::next(at);
    } else if (at != strip.begin()) {
      successor = *std::prev(at);
    }
  }
  std::erase(strip, closing.id);
  if (host->active_tab && *host->active_tab == closing.id) host->active_tab = successor;
  if (strip.size() <= 1) {
    strip.clear();
    host->active_tab.reset();
  }
  return closing_tabs;
}

namespace live {

std::vector<std::string> content_labels_of(const WindowState& state, std::string_view id) {
  const WindowInfo* w = state.find(id);
  if (w == nullptr) return {content_label(id)};
  return content_labels_of(*w);
}

std::vector<std::string> content_labels_of(const WindowInfo& record) {
  if (record.tabs.empty()) return {content_label(record.id)};
  const std::string active = active_tab_of(record);
  std::vector<std::string> labels;
  labels.reserve(record.tabs.size() + 1);
  for (const std::string& member : record.tabs) {
    if (member != active) labels.push_back(content_label(member));
  }
  labels.push_back(content_label(active));
  return labels;
}

std::vector<std::string> content_labels(Host& host, std::string_view id) {
  auto state = api::win_state(host);
  if (!state) return {};
  return content_labels_of(*state, id);
}

bool is_live(Host& host, std::string_view tab_id) {
  auto state = api::win_state(host);
  if (!state) return false;
  return state->created.contains(tab_id);
}

void ensure_built(Host& host, std::string_view tab_id) { seams::leaves(host).tab_ensure_built(host, tab_id); }

}  // namespace live

namespace sidebar {
bool docked(Host& host, const WindowInfo& record) { return seams::leaves(host).tab_sidebar_docked(record); }
}  // namespace sidebar

}  // namespace orvex_windows::windows::tabs
