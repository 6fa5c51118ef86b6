// Keeping work items that came from a provider package in step with it: a status change is
// relayed to the provider in the background, and the refresh brings the provider's changes back.
//
// A sourced item's `source` names the package (`extension`), the tracker inside it (`subsystem`)
// and the item there (`externalRef`); the three together are its source key. The provider is
// asked through its package commands "apps.<package>.providerSetStatus" and
// "apps.<package>.providerResolve", sent by the bridge as the system caller. Each call gets
// `kProviderCallLimit` on the host's clock: a provider that has not answered by then counts as
// failed (the relay leaves the item "pending", the refresh skips it), so a package that hangs
// never holds a relay or the refresh for ever.
//
// `sync` of a sourced item: "syncing" while a relayed status change is under way, "synced" when
// the provider took it (or the item is at rest), "pending" when the last relay failed. Only
// "synced" items take part in the refresh, so a refresh never overwrites a status change still in
// flight. Every change of a backlog here is one settings update made after the provider answered:
// no lock is held while a package runs. Settings work and projections run on the blocking pool.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/work.h"
#include "desktop/workspaces/records.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::work {

using orvex_desktop_model::WorkItem;
using orvex_desktop_model::WorkSource;
using orvex_host::host::Host;
using orvex_wm_types::error::Result;

inline constexpr std::string_view kSyncLogTarget = "orvex_workspaces::work";

// How long one provider command may take before it counts as failed.
inline constexpr std::chrono::seconds kProviderCallLimit{60};

// Relays the item's status to its provider as a background task on the engine; returns at once.
void spawn_status_relay(std::shared_ptr<Host> host, std::string workspace_id, std::string item_id);

// "work.refresh": starts the refresh of every provider's items in the background and answers
// {"started": true} at once; the arguments are ignored.
Result<orvex_json::Value> refresh(Host& host, orvex_json::Value args);

// The package command "apps.<package_id>.<verb>" as the system caller, with
// `kProviderCallLimit` on the host's clock: its answer or error, or "timeout"
// "apps.<package_id>.<verb> did not answer within 60 s" when the limit came first (the call is
// then dropped).
orvex_engine::Task<Result<orvex_json::Value>> call_provider(std::shared_ptr<Host> host, std::string package_id,
                                                            std::string verb, orvex_json::Value args);

// ---- the status relay ----

// What "providerSetStatus" is sent: the package id and the arguments {"externalRef", "subsystem",
// "status", "sourceRev" (text or null), "item" (the whole item as JSON)}.
struct StatusRequest {
  std::string package_id;
  orvex_json::Value args;
};

// From a snapshot of the settings: the request for the first item with that id in the workspace's
// backlog; none when the workspace, the item or its source is missing.
std::optional<StatusRequest> build_status_request(Host& host, std::string_view workspace_id, std::string_view item_id);

// Takes the provider's answer (or its error) onto the item in one settings update: an error makes
// it "pending"; an answer whose `conflict` is the boolean true adopts its `remote` object keeping
// the item's status, and a text `sourceRev` becomes the item's; any answer makes it "synced". The
// workspace or item gone meanwhile: nothing changes (the document is still saved). After a saved
// conflict, posts the inbox notice "Work “<title>” — provider moved" from "work" to the console
// with the dedupe key "work-conflict:<workspace id>:<item id>".
void apply_status_outcome(Host& host, std::string_view workspace_id, std::string_view item_id,
                          const Result<orvex_json::Value>& outcome);

// The relay itself: builds the request (none: ends), calls the provider, applies the outcome,
// then sends "pushState" to the windows port and projects the workspace's active item.
orvex_engine::Task<void> relay_status(std::shared_ptr<Host> host, std::string workspace_id, std::string item_id);

// ---- the refresh ----

// Copies a provider's item object onto a stored one, key by key, each only when present:
// `title`, `description` when text; `status` when it names a status and `keep_status` is false;
// `priority`, `assignee`, `url` take text and are cleared by anything else (null included);
// `labels` become the array's text elements; `checklist` one entry per element whose `text` is
// text (`done` when boolean, else false; `phase` when text). Nothing else of the item changes
// (`updatedAt` is not re-stamped); a remote that is not an object changes nothing.
void adopt_remote(WorkItem& item, const orvex_json::Value& remote, bool keep_status);

// From a snapshot of the settings: the source of every "synced" sourced backlog item, walking the
// workspaces and their backlogs in stored order, one per source key in the order of first
// appearance. The personal backlog is not walked.
std::vector<WorkSource> collect_refresh_requests(Host& host);

// Applies the provider's answer for one source key in one settings update: every "synced" item of
// that key, in every workspace, adopts it (status included) unless the answer's text `sourceRev`
// equals the item's; a text `sourceRev` then becomes the item's. Whether an item changed and the
// save succeeded.
bool apply_inbound(Host& host, const WorkSource& key, const orvex_json::Value& remote);

// The refresh: asks each collected source's provider ("providerResolve" {"externalRef",
// "subsystem"}) one after the other, skipping those that fail or time out, and applies each
// answer; when anything changed, sends "pushState" and projects every workspace in stored order.
//
// Refreshes of one host never overlap: one asked for while another runs returns at once and has
// the running one go once more when it is done, however many were asked for meanwhile. What the
// desktop program runs every 90 seconds.
orvex_engine::Task<void> refresh_linked(std::shared_ptr<Host> host);

// How long the desktop program waits before each of its refreshes.
inline constexpr std::chrono::seconds kRefreshEvery{90};

// Starts the desktop program's refresh on the calling thread's engine, else the process's: for as
// long as the host lives, `kRefreshEvery` on the host's clock, then `refresh_linked`. The host is
// held only while a refresh runs.
void spawn_refresh_loop(std::shared_ptr<Host> host);

}  // namespace orvex_workspaces::work
