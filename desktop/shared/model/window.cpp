#include "desktop/shared/model/window.h"

#include "libs/platform/text/white_space.h"

namespace orvex_desktop_model {

namespace {
constexpr std::string_view kAgentPrefix = "agent:";
}

std::string_view debug_name(WindowKind k) {
  switch (k) {
    case WindowKind::Browser: return "Browser";
    case WindowKind::Terminal: return "Terminal";
    case WindowKind::Viewer: return "Viewer";
    case WindowKind::Editor: return "Editor";
    case WindowKind::Pdf: return "Pdf";
    case WindowKind::App: return "App";
    case WindowKind::Inspector: return "Inspector";
    case WindowKind::Apps: return "Apps";
    case WindowKind::Settings: return "Settings";
    case WindowKind::Onboarding: return "Onboarding";
  }
  return {};
}

bool WindowInfo::is_ephemeral() const {
  return is_private || (owner && owned_window::owning_agent(*owner).has_value());
}

bool WindowInfo::shown_in(std::optional<std::string_view> ws) const {
  return !ws || sticky || !workspace_id || *workspace_id == *ws;
}

namespace owned_window {

std::string agent_owner(std::string_view agent) { return std::string(kAgentPrefix) + std::string(agent); }

std::optional<std::string> owning_agent(std::string_view owner) {
  if (owner.size() <= kAgentPrefix.size() || !owner.starts_with(kAgentPrefix)) return std::nullopt;
  return std::string(owner.substr(kAgentPrefix.size()));
}

}  // namespace owned_window

namespace task_details {

std::string task_details_url(std::string_view task_id) {
  return "orvex://task/" + std::string(orvex_text::trim(task_id));
}

}  // namespace task_details

std::string app_of(const WindowInfo& w) {
  if (w.kind == WindowKind::App && w.app_id) return "orvex.app." + *w.app_id;
  return "orvex." + std::string(orvex_json::word_of(w.kind));
}

std::vector<WindowInfo> windows_for_layout_reset(const std::vector<WindowInfo>& windows, std::string_view workspace_id) {
  std::vector<WindowInfo> picked;
  for (const WindowInfo& w : windows) {
    if (w.host_id || !w.workspace_id || *w.workspace_id != workspace_id || w.is_ephemeral()) continue;
    picked.push_back(w);
  }
  return picked;
}

std::vector<WindowInfo> windows_of_app(const std::vector<WindowInfo>& windows, std::string_view app) {
  std::vector<WindowInfo> picked;
  for (const WindowInfo& w : windows) {
    if (app != "orvex" && app_of(w) != app) continue;
    if (static_cast<int>(w.kind) >= static_cast<int>(WindowKind::Inspector)) continue;
    picked.push_back(w);
  }
  return picked;
}

}  // namespace orvex_desktop_model
