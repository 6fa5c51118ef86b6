// The record of a managed window, the tab strip it may draw, its page comments, the health badge
// of an agent's window, and the selections the layouts and the computer commands make over the
// registry's window list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "desktop/shared/chrome/rect.h"
#include "libs/platform/json/record.h"

namespace orvex_desktop_model {

// What sort of window it is; the declaration index is the kind's code.
enum class WindowKind : std::uint8_t { Browser, Terminal, Viewer, Editor, Pdf, App, Inspector, Apps, Settings, Onboarding };

// Read as one of the ten words, or as an object whose only key is one of them with a null value.
inline auto json_words(std::type_identity<WindowKind>) {
  using enum WindowKind;
  return orvex_json::words<WindowKind>({{Browser, "browser"},
                                        {Terminal, "terminal"},
                                        {Viewer, "viewer"},
                                        {Editor, "editor"},
                                        {Pdf, "pdf"},
                                        {App, "app"},
                                        {Inspector, "inspector"},
                                        {Apps, "apps"},
                                        {Settings, "settings"},
                                        {Onboarding, "onboarding"}});
}

// The variant name, for logs and messages ("Browser").
std::string_view debug_name(WindowKind k);

struct TabSummary {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> url;
  bool needs_you = false;

  static auto json_record() {
    using orvex_json::field;
    using S = TabSummary;
    return orvex_json::record<S>("TabSummary", field("id", &S::id), field("title", &S::title), field("url", &S::url),
                                 field("needsYou", &S::needs_you, false));
  }
  friend bool operator==(const TabSummary&, const TabSummary&) = default;
};

struct TabStrip {
  std::vector<TabSummary> tabs;
  std::string active_tab;
  bool can_new_tab = false;
  bool docked = false;

  static auto json_record() {
    using orvex_json::field;
    using S = TabStrip;
    return orvex_json::record<S>("TabStrip", field("tabs", &S::tabs), field("activeTab", &S::active_tab),
                                 field("canNewTab", &S::can_new_tab), field("docked", &S::docked, false));
  }
  friend bool operator==(const TabStrip&, const TabStrip&) = default;
};

// Click-to-comment state of a browser or PDF page.
struct PageComments {
  bool enabled = false;
  std::uint32_t open = 0;
  bool annotatable = false;

  bool at_rest() const { return !enabled && open == 0 && !annotatable; }

  static auto json_record() {
    using orvex_json::field;
    using S = PageComments;
    return orvex_json::record<S>("PageComments", field("enabled", &S::enabled, false), field("open", &S::open, 0u),
                                 field("annotatable", &S::annotatable, false).skip_if(orvex_json::if_false));
  }
  friend bool operator==(const PageComments&, const PageComments&) = default;
};

struct WindowInfo {
  std::string id;
  WindowKind kind = WindowKind::Browser;
  std::optional<std::string> title;
  std::optional<std::string> url;
  orvex_desktop_chrome::WindowRect rect;
  std::int32_t z = 0;
  std::optional<std::string> app_id;
  std::optional<std::string> agent;
  std::optional<std::string> role;
  std::optional<std::string> workspace_id;
  bool attention = false;
  bool maximized = false;
  bool widget = false;
  bool gadget = false;
  bool sticky = false;
  PageComments comments;
  bool pinnable = false;
  std::optional<std::string> browser_id;
  std::optional<std::string> host_id;
  std::vector<std::string> tabs;
  std::optional<std::string> active_tab;
  std::optional<TabStrip> tab_strip;
  bool is_private = false;
  std::optional<std::string> owner;

  // A private window, or one owned by a named agent.
  bool is_ephemeral() const;
  // Whether the window shows in the workspace (every window shows when none is given).
  bool shown_in(std::optional<std::string_view> workspace_id) const;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using S = WindowInfo;
    return orvex_json::record<S>(
        "WindowInfo", field("id", &S::id), field("kind", &S::kind), field("title", &S::title), field("url", &S::url),
        field("rect", &S::rect), field("z", &S::z, 0), field("appId", &S::app_id), field("agent", &S::agent),
        field("role", &S::role), field("workspaceId", &S::workspace_id), field("attention", &S::attention, false),
        field("maximized", &S::maximized, false), field("widget", &S::widget, false),
        field("gadget", &S::gadget, false), field("sticky", &S::sticky, false),
        field("comments", &S::comments, defaulted).skip_if([](const PageComments& c) { return c.at_rest(); }),
        field("pinnable", &S::pinnable, false), field("browserId", &S::browser_id), field("hostId", &S::host_id),
        field("tabs", &S::tabs, defaulted).skip_if(orvex_json::if_empty), field("activeTab", &S::active_tab),
        field("tabStrip", &S::tab_strip), field("private", &S::is_private, false).skip_if(orvex_json::if_false),
        field("owner", &S::owner));
  }
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// What survived the last restart of an agent's session.
struct ContinuityNotice {
  std::vector<std::string> restored;
  std::vector<std::string> lost;
  std::optional<std::string> resend;

  static auto json_record() {
    using orvex_json::field;
    using S = ContinuityNotice;
    return orvex_json::record<S>("ContinuityNotice", field("restored", &S::restored), field("lost", &S::lost),
                                 field("resend", &S::resend));
  }
  friend bool operator==(const ContinuityNotice&, const ContinuityNotice&) = default;
};

// The health badge on an agent's window.
struct AgentBadge {
  std::string health;
  std::optional<std::string> reason;
  std::optional<std::string> advice;
  std::optional<std::string> session;
  std::optional<std::string> session_reason;
  std::optional<ContinuityNotice> notice;

  static auto json_record() {
    using orvex_json::field;
    using S = AgentBadge;
    return orvex_json::record<S>("AgentBadge", field("health", &S::health), field("reason", &S::reason),
                                 field("advice", &S::advice), field("session", &S::session),
                                 field("sessionReason", &S::session_reason), field("notice", &S::notice));
  }
  friend bool operator==(const AgentBadge&, const AgentBadge&) = default;
};

namespace owned_window {

// The owner word of a window an agent owns: "agent:" and the agent's name.
std::string agent_owner(std::string_view agent);
// The agent an owner word names; none for other words and for "agent:" alone.
std::optional<std::string> owning_agent(std::string_view owner);

}  // namespace owned_window

namespace task_details {

// The link of a task's details page: "orvex://task/" and the task id without surrounding blanks.
std::string task_details_url(std::string_view task_id);

}  // namespace task_details

// The window's application identifier in the computer commands: "orvex.app." and the package id
// for a package window, otherwise "orvex." and the kind's word.
std::string app_of(const WindowInfo& w);

// The windows of a workspace that a layout reset acts on: not tabs of another window, in that
// workspace, and not ephemeral; in list order.
std::vector<WindowInfo> windows_for_layout_reset(const std::vector<WindowInfo>& windows, std::string_view workspace_id);

// The workbench's own windows the computer commands treat as the application's ("orvex" names
// them all); inspectors, the packages window, settings and onboarding are never among them.
std::vector<WindowInfo> windows_of_app(const std::vector<WindowInfo>& windows, std::string_view app);

}  // namespace orvex_desktop_model
