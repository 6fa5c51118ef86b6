// The `annotations` commands: read one resource's annotations, read one annotation, resolve or
// reopen it, clear annotations and export them, without touching a page.
//
// Every command that reads or changes the store first runs the page sync step for the open
// windows of the resource (so a comment the person has just typed is included), and every command
// that changes the store runs it again afterwards, so those pages show the new state. Changes made
// here are told to the package host ("cleared", "resolved", "reopened"). A page failing to sync
// never reaches the caller: the store's answer is the command's.
//
// Store reads and writes, and the keys of local files (which may hash a file), run on the engine's
// blocking pool; page scripts are awaited on the engine with no lock held.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/canvas/annotation_export.h"
#include "desktop/canvas/annotation_store.h"
#include "desktop/canvas/windows.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop_model {
struct WindowInfo;
}

namespace orvex_canvas::windows::annotate::commands {

using orvex_wm_types::error::Result;

// Which resource a command means: `resource` (a URL, a file path or a key) wins over `windowId`.
using Which = orvex_wm_types::args::annotations::Which;
// One open annotatable window that shows a resource: its id, the key and its title.
using OpenView = annotations::export_::OpenView;

// The key `which` names: `resource` read against the store's keys within the workspace root; else
// the key of the window `windowId` names (the registry's "not_found" for an unknown one); else
// "invalid_args". May hash a local file: call it off the engine's workers.
Result<std::string> key_of(Host& host, const Which& which, const annotations::StoreFile& store);

// The key a comment command means: with no URL the window's own (none when it shows nothing
// annotatable), else the key the URL names in the store (the store's error when it cannot be read).
// Off the workers, like `key_of`.
Result<std::optional<std::string>> comment_key(Host& host, const orvex_desktop_model::WindowInfo& record,
                                               std::optional<std::string_view> url);

// The annotatable windows that show a resource, in registry order; none without a registry.
// Off the workers (a PDF window's key may hash its file).
std::vector<OpenView> open_views(Host& host);

// Runs the page sync step for each open window of `key`, in order; windows without a content web
// view are skipped and nothing a step does is reported.
orvex_engine::Task<void> sync_views(std::shared_ptr<Host> host, std::string key);

// "not_found" "no annotation <id>".
ApiError not_found(std::string_view id);

// The JSON forms the commands answer.
orvex_json::Value to_json(const annotations::Annotation& annotation);
orvex_json::Value to_json(const annotations::export_::Export& report);

// `annotations.list`: {"resource", "kind", "location", "title", "windows", "annotations",
// "otherVersions": [{"resource", "count"}]}; a resource the store does not hold is answered blank.
orvex_engine::Task<Result<orvex_json::Value>> list(std::shared_ptr<Host> host, Which which);
// `annotations.get`: the annotation.
orvex_engine::Task<Result<orvex_json::Value>> get(std::shared_ptr<Host> host, std::string id);
// `annotations.resolve`: resolved (or open with `reopen`), the pages of its resource synced before
// and after; the annotation in its new state. "resolved" or "reopened" is told only on a change.
orvex_engine::Task<Result<orvex_json::Value>> resolve(std::shared_ptr<Host> host, std::string id, bool reopen);
// `annotations.clear`: with `id` that one annotation, else every annotation of the resource
// `which` names; {"ok": true, "resource", "removed"}. "cleared" is told when anything went.
orvex_engine::Task<Result<orvex_json::Value>> clear(std::shared_ptr<Host> host, std::optional<std::string> id,
                                                    Which which);
// `annotations.export`: the export of the resource `which` names, or of every stored resource
// (every open window synced first) when it names none.
orvex_engine::Task<Result<orvex_json::Value>> export_(std::shared_ptr<Host> host, Which which);

// `browser.comment` "resolve" with an annotation id: `resolve` without reopening; {"ok": true}.
orvex_engine::Task<Result<orvex_json::Value>> comment_resolve_uid(std::shared_ptr<Host> host, std::string id);

}  // namespace orvex_canvas::windows::annotate::commands
