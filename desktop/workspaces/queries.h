// The listing commands of the workspace namespace.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/workspaces/records.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::workspaces {

// {"workspaces": [...], "active": the active id or null}.
orvex_json::Value list_reply(const std::vector<Workspace>& workspaces, const std::optional<std::string>& active);

// "workspace.list": `list_reply` of the stored workspaces and `activeWorkspace`.
Result<orvex_json::Value> list_command(Host& host);

// The active workspace; when the stored id names none, the first workspace, made active (saved);
// the store's save error otherwise. With no workspace at all a default one is to be created in
// `sources::default_folder`; until creation is part of this build that answers "unavailable".
Result<Workspace> active_or_default(Host& host);

// "workspace.current": `active_or_default` as JSON.
Result<orvex_json::Value> current_command(Host& host);

// "workspace.settings": the whole settings document as JSON, fit for any caller to read. The
// members that can bear secrets answer "(set)" in their place: the search section's legacy keys
// ("keys" values and "apiKey", kept in the document only when the secret store refused them) and
// an MCP server's auth other than "none". Every other text is masked for those keys and for
// key-shaped tokens as the crash reports mask theirs.
Result<orvex_json::Value> settings_command(Host& host);

}  // namespace orvex_workspaces::workspaces
