// Starting and stopping package instances: `start`, `start_in` and `start_with` bring the
// instance that serves a package in a workspace (or its one global instance) into the registry,
// answering at once when it already runs; `stop` takes it out and shuts it down; `retire` is the
// shutdown shared by stopping, restarting and the developer tools (whose staged reload replaces
// a package's instances, dev_loop.h).
//
// Starts of one instance key are serialised: a second start that comes while the first is still
// spawning waits for it and then answers "alreadyRunning", so one isolate runs per key. The
// registry's lock is never held across a spawn, a wait or a stop.
//
// Every operation holds the environment (`env_arc`) for as long as its task runs; the caller's
// reference need only be good when the task is made.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop/apps/env.h"
#include "desktop/apps/running.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps {

using orvex_wm_types::manifest::AppManifest;
using Answer = std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>;

// How long a stop waits for the package to answer "stop" before it is ended anyway.
inline constexpr std::chrono::seconds kStopGrace{3};

// `start_in` with no workspace.
orvex_engine::Task<Answer> start(env::AppsEnv& env, std::string package_id);
// Waits for the first-run seeding, loads the installed manifest (its error unchanged) and goes
// on as `start_with`.
orvex_engine::Task<Answer> start_in(env::AppsEnv& env, std::string package_id, std::optional<std::string> workspace_id);
// {"started", "instance", "alreadyRunning": true} when the instance runs; else the spawned
// instance is registered and the answer is {"started", "instance", "delivered": n} (waiting inbox
// messages handed over; 0 for a package with a `ui`). A failed spawn is recorded for the developer
// tools (phase "start") and answered unchanged.
orvex_engine::Task<Answer> start_with(AppManifest manifest, std::filesystem::path folder, env::AppsEnv& env,
                                      std::string package_id, std::optional<std::string> workspace_id);
// {"stopped": id}: the instance under the package's key is taken out and retired with the 3 s
// grace, the package's blobs dropped and its windows closed in every workspace; "not_found"
// "app <id> is not running" when no instance is there.
orvex_engine::Task<Answer> stop(env::AppsEnv& env, std::string package_id);
// A "stop" request awaited for at most `grace` (none when it is zero), then the instance ended,
// its terminals released, delivery told (the count of held messages going back to the queue is
// the answer) and its hook token forgotten. The registry is not touched.
orvex_engine::Task<std::size_t> retire(std::chrono::nanoseconds grace, env::AppsEnv& env, std::string package_id,
                                       std::shared_ptr<running::RunningApp> instance);
// Every running instance serving that workspace taken out and retired with the 3 s grace.
orvex_engine::Task<void> stop_for_workspace(env::AppsEnv& env, std::string workspace_id);
// A "stop" request to the instance awaited for at most `grace` on the instance's clock; its answer
// and any error are of no interest.
orvex_engine::Task<void> ask_to_stop(std::chrono::nanoseconds grace, std::shared_ptr<running::RunningApp> instance);
// The environment's `release_ptys` with the instance's terminal record.
void release_ptys(env::AppsEnv& env, running::RunningApp& instance);
// The instance under `key`, when it is still registered there, taken out and retired at once
// (no "stop" asked: a package whose script is stuck would not answer it) and the package started
// again in the instance's workspace, with the line "[orvex-desktop] <id>: restarted (<reason>)"
// on standard output. Nothing is done when the key holds another instance or none (a stop came
// first). A failed start is its error, recorded as every start's is.
orvex_engine::Task<std::expected<void, orvex_wm_types::error::ApiError>> restart_instance(
    env::AppsEnv& env, std::string key, std::shared_ptr<running::RunningApp> instance, std::string reason);

}  // namespace orvex_apps
