// The cards a package-development tool puts before the person before it changes something outside
// the agent's own sandbox, the answers given "session" that stand in for the same card later, and
// the decision-log entries of both those answers and the folders a tool turns down.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/mcp-server/env.h"
#include "desktop/mcp-server/package_scope.h"
#include "desktop/shared/permissions/permission.h"
#include "libs/platform/engine/task.h"

namespace orvex_mcp_server::package_cards {

// What a package tool asks the person to approve.
struct Ask {
  std::string subject;  // exactly what is approved; a "session" answer is remembered under it
  std::string title;
  std::string command;  // the `app.*` command the approval is for
  std::string reason;   // the agent's own sentence, possibly empty
  std::shared_ptr<env::McpHost> host;
  package_scope::Scope scope;
};

// The end of every card's excludes text.
inline constexpr std::string_view kNoPermissions =
    "The package gets no permissions from this: those are approved separately, by you.";

// The command card of `ask`: nothing when an earlier "session" answer covers it or the person
// approves it; else why not. Only the commands a coding agent may be asked about get a card.
orvex_engine::Task<std::expected<void, std::string>> approve(Ask ask);

// Puts `card` before the person (a command card only when no earlier answer covers it) and
// remembers what the answer grants.
orvex_engine::Task<std::expected<void, std::string>> ask_person(std::shared_ptr<env::McpHost> host,
                                                                package_scope::Scope scope,
                                                                orvex_desktop_permissions::PermissionRequest card,
                                                                bool folder_card);

orvex_desktop_permissions::PermissionRequest card(const package_scope::Scope& scope, std::string capability,
                                                  std::string subject, std::string_view reason, std::string title,
                                                  std::string excludes,
                                                  std::vector<orvex_desktop_permissions::PermissionScope> choices);

// Writes a "denied" entry for a folder or package a tool refused the agent; shows nothing.
void record_refusal(env::McpHost& host, const package_scope::Scope& scope, std::string_view command,
                    std::string subject);

}  // namespace orvex_mcp_server::package_cards
