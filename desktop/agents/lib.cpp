#include "desktop/agents/lib.h"

#include <cstddef>
#include <utility>

#include "desktop/agents/names.h"

namespace orvex_agents {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_wm_types::error::ApiError;

bool is_agent(const WindowInfo& window) { return window.app_id.has_value() && window.agent.has_value(); }

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// How the address stands among the agent windows, in one pass under the registry lock.
struct Answer {
  std::optional<WindowInfo> window;  // the window that answers
  bool ambiguous = false;            // several windows match ignoring case
  bool none_matched = false;         // no window matched at all: the former names may know it
};

Answer answering(const env::Windows& windows, std::string_view address) {
  const WindowInfo* folded = nullptr;
  std::size_t folded_count = 0;
  for (const WindowInfo& window : windows) {
    if (!is_agent(window)) continue;
    if (*window.agent == address) return {.window = window, .ambiguous = false, .none_matched = false};
    if (equal_ignoring_ascii_case(*window.agent, address)) {
      if (folded_count++ == 0) folded = &window;
    }
  }
  if (folded_count == 1) return {.window = *folded, .ambiguous = false, .none_matched = false};
  return {.window = std::nullopt, .ambiguous = folded_count > 1, .none_matched = folded_count == 0};
}

// The window answering the address: steps one and two under the registry lock, then the former
// names with the lock released, then the owner's record under the lock again.
std::optional<WindowInfo> answering_window(env::AgentsHost& host, std::string_view address) {
  Answer answer;
  std::vector<std::string> package_windows;
  host.with_windows([&](const env::Windows& windows) {
    answer = answering(windows, address);
    if (!answer.none_matched) return;
    for (const WindowInfo& window : windows) {
      if (window.app_id) package_windows.push_back(window.id);
    }
  });
  if (answer.window || !answer.none_matched) return std::move(answer.window);
  const std::optional<std::string> owner = host.agent_state().former.get().owner(address, package_windows);
  if (!owner) return std::nullopt;
  std::optional<WindowInfo> found;
  host.with_windows([&](const env::Windows& windows) {
    for (const WindowInfo& window : windows) {
      if (window.id == *owner) {
        if (window.agent) found = window;
        return;
      }
    }
  });
  return found;
}

}  // namespace

bool declares_agent(const orvex_json::Value& manifest) {
  const orvex_json::Value* agent = manifest.find("agent");
  return agent != nullptr && !agent->is_null();
}

namespace env {

std::optional<std::string> active_workspace(AgentsHost& host) { return host.active_workspace(); }

std::vector<Workspace> workspaces(AgentsHost& host) { return host.workspace_list(); }

}  // namespace env

std::optional<Instance> instance_of(const WindowInfo& window) {
  if (!is_agent(window)) return std::nullopt;
  return Instance{
      .name = *window.agent,
      .agent = *window.agent,
      .package_id = *window.app_id,
      .window_id = window.id,
      .role = window.role,
      .tab_id = window.host_id ? std::optional(window.id) : std::nullopt,
      .host_id = window.host_id,
  };
}

std::vector<Instance> all_instances(env::AgentsHost& host) {
  std::vector<Instance> out;
  host.with_windows([&](const env::Windows& windows) {
    for (const WindowInfo& window : windows) {
      if (std::optional<Instance> instance = instance_of(window)) out.push_back(std::move(*instance));
    }
  });
  return out;
}

std::vector<Instance> instances(env::AgentsHost& host, std::string_view package_id) {
  const std::optional<std::string> active = env::active_workspace(host);
  std::vector<Instance> out;
  host.with_windows([&](const env::Windows& windows) {
    for (const WindowInfo& window : windows) {
      if (window.app_id != package_id) continue;
      const bool in_view = !active || window.workspace_id == *active || window.sticky;
      if (!in_view) continue;
      if (std::optional<Instance> instance = instance_of(window)) out.push_back(std::move(*instance));
    }
  });
  return out;
}

std::expected<WindowInfo, ApiError> find_window(env::AgentsHost& host, std::string_view window_id) {
  std::optional<WindowInfo> found;
  host.with_windows([&](const env::Windows& windows) {
    for (const WindowInfo& window : windows) {
      if (window.id == window_id) {
        found = window;
        return;
      }
    }
  });
  if (!found) {
    return std::unexpected(ApiError(orvex_wm_types::error::code::not_found, "no window " + std::string(window_id)));
  }
  return std::move(*found);
}

std::optional<Instance> resolve(env::AgentsHost& host, std::string_view address) {
  const std::optional<WindowInfo> window = answering_window(host, address);
  if (!window) return std::nullopt;
  return instance_of(*window);
}

std::string canonical(env::AgentsHost& host, std::string_view address) {
  if (std::optional<Instance> found = resolve(host, address)) return std::move(found->name);
  return std::string(address);
}

std::optional<std::string> sender_workspace(env::AgentsHost& host, std::string_view address) {
  const std::optional<WindowInfo> window = answering_window(host, address);
  if (!window) return std::nullopt;
  return window->workspace_id;
}

}  // namespace orvex_agents
