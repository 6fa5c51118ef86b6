// Workspace names: derived from what is known about a workspace until somebody names it on
// purpose, kept unique, renamed with the earlier names kept (so a stale reference still
// resolves), and any reference a person or an agent types resolved to one workspace or reported
// as ambiguous, never guessed.
//
// Names are compared in their normalised form: the letters and digits (any script) in full
// lower case, each run of anything else one space, none at either end (' Fix: the Bug!! ' is
// 'fix the bug'). Automatic naming never touches a workspace whose `customName` is true.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/workspaces/records.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::workspaces::naming {

// At most this many earlier names are kept, oldest dropped first.
inline constexpr std::size_t kPreviousNames = 8;

// What a name is derived from. `repo` and `branch` are both present or both absent.
struct Facts {
  std::optional<std::string> ticket;  // the active work item's ticket reference
  std::optional<std::string> title;   // the active work item's title
  std::optional<std::string> repo;    // of the primary folder's git facts
  std::optional<std::string> branch;
  std::optional<std::string> folder;  // the primary folder's path

  friend bool operator==(const Facts&, const Facts&) = default;
};

Facts facts_of(const Workspace& workspace);

std::string normalise(std::string_view text);
// The words (split at any Unicode white space) joined by single spaces.
std::string collapse(std::string_view text);
// Leading full stops dropped, "_" and "-" as spaces, collapsed, the first character in upper case.
std::string humanise(std::string_view text);
// A short form of a work item's title: a trailing " (...)" dropped, at most 40 characters cut at
// a space, trailing punctuation removed.
std::string shorten_title(std::string_view title);
// The ticket key a branch names in its last segment ("feature/abc-123-login-form": "ABC-123").
std::optional<std::string> ticket_from_branch(std::string_view branch);
// A proposed name, never empty: ticket and title, the repository and branch, the folder, or
// "Project".
std::string derive(const Facts& facts);
// `name`, or the first of "<name> (<hint>)", "<name> (2)" ... "<name> (999)" that no taken name is
// the same as (normalised); `name` itself when all are taken.
std::string unique(std::string_view name, std::optional<std::string_view> hint, const std::vector<std::string>& taken);
// Whether the name looks automatic: blank, "default", the id, holding "/", or the same as the
// branch, its last segment, the folder's last segment or the active work item's title.
bool is_placeholder(const Workspace& workspace);

// The ids a query names among the workspaces (in list order): empty for none, one, or several.
std::vector<std::string> resolve(std::string_view query, const std::vector<Workspace>& workspaces);

// `derive` made unique against the names of every workspace but `id`, with the branch as hint.
std::string propose(Host& host, const Facts& facts, std::optional<std::string_view> id);

// Renames the workspace with exactly this id (the collapsed new name, `customName` set, the old
// name kept among the earlier ones when it differs in normalised form) in one settings update,
// then has the interface push its state. Errors: "invalid_args" "a workspace name cannot be
// empty"; "not_found" "no workspace <id>"; "invalid_args" "another project is already called
// <name>"; the store's save error.
Result<Workspace> rename(Host& host, std::string_view id, std::string_view name);

// Gives a workspace that still has a placeholder name (and no custom name) its proposed name;
// the adopted name, or nothing when the workspace was left as it was. Never fails.
std::optional<std::string> adopt_proposed(Host& host, std::string_view id);

// `adopt_proposed` for every workspace with a placeholder name; run once after start-up.
void migrate_names(Host& host);

// The one workspace id a reference names. Errors: "ambiguous" "\"<ref>\" matches <name> (<id>),
// ... — say which one"; "not_found" "no project matches \"<ref>\"".
Result<std::string> resolve_ref(Host& host, std::string_view ref);

// {"query", "id": the one match or null, "matches": [{"id", "name", "branch", "ticket",
// "folder"}]}: the match, every candidate when ambiguous, none when nothing matches.
orvex_json::Value resolve_value(Host& host, std::string_view query);

// "<display name> (<id>)" when the reference names one workspace, else the reference itself.
std::string display_ref(Host& host, std::string_view ref);

}  // namespace orvex_workspaces::workspaces::naming

namespace orvex_workspaces::workspaces {

// "workspace.rename" {"id": any reference to one workspace, "name"}: the renamed workspace.
Result<orvex_json::Value> rename_command(Host& host, orvex_json::Value args);
// "workspace.resolve" {"query"}.
Result<orvex_json::Value> resolve_command(Host& host, orvex_json::Value args);

}  // namespace orvex_workspaces::workspaces
