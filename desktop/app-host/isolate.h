// Package isolates: every running package instance owns one V8 isolate on one thread of its own,
// named "wm-app-" and the package id.
//
//   auto started = co_await orvex_app_host::spawn(env, manifest, folder, workspace, key);
//   if (started) registry.insert(key, *started);
//
// `spawn` readies the scripts (the shared command-API bootstrap, the package bootstrap, the
// package's entry), starts the thread and waits until the isolate has run them and its request
// pump waits for requests. The thread then runs the isolate's event loop until the package ends:
// - from outside, through the instance's terminator (`RunningApp::terminate`), which stops the
//   script and wakes a pump waiting for a request;
// - from inside, when the event loop fails (an uncaught error or rejection, the request queue
//   closed) or a host op panics; each end is reported to the environment (`isolate_ended`), and a
//   failure other than a termination also to the developer tools, and releases the instance's
//   terminals.
// Nothing of the isolate is shared with other threads but its thread-safe handle.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app-host/ctx.h"
#include "desktop/app-host/env.h"
#include "desktop/apps/running.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/task.h"

namespace orvex_app_host {

// The script names of the start-up scripts, in the order they run, with the prefix of the error
// a failure of each gives (the runtime's own text follows it).
struct StartupScript {
  std::string_view name;
  std::string_view prefix;
};
inline constexpr StartupScript kStartupScripts[] = {
    {"<wm:bootstrap>", "bootstrap failed: "},
    {"<wm:app-bootstrap>", "app bootstrap failed: "},
    {"<wm:hooks>", "hook endpoint failed: "},
    {"<wm:app-workspace>", "workspace injection failed: "},
    {"<wm:app-config>", "config injection failed: "},
    {"<wm:app-main>", ""},
    {"<wm:app-pump>", "app pump failed: "},
};

// Starts the package's isolate and answers its instance once the package's entry has run and its
// request pump waits; the caller registers it. Errors before the thread starts (an incompatible
// manifest, a bootstrap or entry that does not transpile, "cannot spawn app thread: <error>")
// are answered as they are; a start-up script that fails answers "app_error" with the table's
// prefix and the runtime's text; a thread that ends without a word "internal" "app thread died
// during startup". The environment hears every start that got as far as the thread
// (`isolate_started`).
orvex_engine::Task<env::Result<std::shared_ptr<orvex_apps::running::RunningApp>>> spawn(
    std::shared_ptr<env::AppHostEnv> env, orvex_wm_types::manifest::AppManifest manifest,
    std::filesystem::path folder, std::optional<orvex_desktop_model::Workspace> workspace, std::string key);

// Waits until every package isolate thread of the process has ended, at most `limit`: whether
// none runs any more. A factory reset waits so, after terminating the instances, before it removes
// what they write into.
bool wait_for_isolates_to_end(std::chrono::milliseconds limit);

// Queues the request that wakes a pump waiting for one, so that a termination takes effect: id
// "terminate-" and a new random UUID, kind "terminate", payload null. A closed queue is ignored.
void wake_to_terminate(const orvex_apps::running::RequestSender& requests);

// What reports the end of an isolate that cannot report it itself.
struct IsolateEnding {
  std::string package_id;
  std::optional<std::string> workspace;
  std::shared_ptr<env::AppHostEnv> env;
  std::shared_ptr<PtyList> ptys;
  // The instance's waiting requests, which no answer will reach.
  std::shared_ptr<orvex_apps::running::Pending> pending;

  // The isolate's thread panicked: logged (target "orvex_app_host"), its waiting requests
  // dropped, reported to the environment and to the developer tools, and the instance's terminals
  // released.
  void panicked(std::string_view message) const;
};

}  // namespace orvex_app_host
