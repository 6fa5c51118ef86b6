// Which folders a coding agent may work on: the folders of the workspace its terminal window
// belongs to, and the folders the person approved for it (session command grants of
// "agent:packageFolder" on the folder's path, which cover everything below). A scope is built for
// one request and dropped after it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/mcp-server/env.h"
#include "desktop/wm-types/caller.h"

namespace orvex_mcp_server::package_scope {

// The command under which folder approvals are kept.
inline constexpr std::string_view kFolderGrant = "agent:packageFolder";

// The folder the agent wrote, resolved: trimmed, "~/" expanded with HOME, absolute, existing,
// links followed. Else why not, quoting the text as written.
std::expected<std::filesystem::path, std::string> canonical(std::string_view written);

// The workspace's folders, resolved, the primary first, each once; none without a workspace.
std::vector<std::filesystem::path> workspace_roots(env::McpHost& host, const std::optional<std::string>& workspace);

enum class Place { InWorkspace, Approved };

struct Scope {
  std::string agent;  // under whose name approvals are looked up
  std::vector<std::filesystem::path> roots;
  std::optional<std::string> window;
  std::optional<std::string> workspace;

  // The scope of the agent behind the caller: its window's workspace.
  static Scope of(env::McpHost& host, const orvex_wm_types::caller::Caller& caller);
  // A requester's scope in a workspace, without a window.
  static Scope of_workspace(env::McpHost& host, std::string requester, std::optional<std::string> workspace);

  // Under one of the roots, compared component by component.
  bool in_workspace(const std::filesystem::path& path) const;
  // Approved for the agent, the path or a folder above it.
  bool in_approved(env::McpHost& host, const std::filesystem::path& path) const;
  std::expected<Place, std::string> place(env::McpHost& host, const std::filesystem::path& path) const;
  // "<path> is outside your folders: …" with the package rule.
  std::string refusal(const std::filesystem::path& path) const;
};

// A file a seat may upload for the scope: resolved, inside it, and no folder.
std::expected<std::filesystem::path, std::string> upload_file(env::McpHost& host, const Scope& scope,
                                                              std::string_view written);
// `upload_file` for the caller: an agent's own scope, any other caller's in the workspace given.
std::expected<std::string, std::string> seat_upload(env::McpHost& host, const orvex_wm_types::caller::Caller& caller,
                                                    const std::optional<std::string>& workspace,
                                                    std::string_view written);

// Records the person's approval of the folder for the agent, for the session.
void approve_folder(env::McpHost& host, std::string agent, std::optional<std::string> workspace,
                    const std::filesystem::path& folder);

}  // namespace orvex_mcp_server::package_scope
