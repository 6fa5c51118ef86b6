// The global agent view: every coding agent in every workspace, and the few controls that reach
// one of them from outside its window.
//
// A coding agent is a window that carries a package id and an agent address. What it can be asked
// from outside is whatever its package declares: each control is a package command, named in the
// manifest's agent declaration ("agent": {"controls": {...}}) or found under its default name, and
// delivered to the package instance that serves the agent's workspace (or its window, when the
// window lies in no workspace).
//
// `inventory` answers `agents.inventory`: one document of all the agents, what their packages say
// of them and whether that picture is complete ("complete" false names each package that could
// not be asked). `read`, `prompt`, `interrupt` and `restart` answer `agents.read`,
// `agents.prompt`, `agents.interrupt` and `agents.restart`; `close` answers `agents.close`.
//
// Every package call is bounded: a status question by `DeliveryState::status_wait`, a control by
// `DeliveryState::control_wait`, both on the host's clock. Nothing here keeps state between calls
// or takes a lock; every operation runs as one task of the caller's engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "desktop/agents/env.h"
#include "desktop/delivery/env.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_delivery::global {

using orvex_wm_types::error::Result;
using Expect = orvex_wm_types::args::agents::Expect;

// What can be asked of an agent from outside its window.
enum class Control : std::uint8_t { Status, Read, Ask, Interrupt, Restart };

// agents.inventory; a value that does not decode counts as no arguments.
struct InventoryArgs {
  std::optional<std::string> workspace_id;
  std::optional<std::string> app_id;
  std::optional<std::string> address;
  bool summary_only = false;

  static auto json_record() {
    using orvex_json::field;
    using S = InventoryArgs;
    return orvex_json::record<S>("InventoryArgs", field("workspaceId", &S::workspace_id), field("appId", &S::app_id),
                                 field("address", &S::address), field("summaryOnly", &S::summary_only, false));
  }
};

// agents.read
struct ReadArgs {
  std::string address;
  std::optional<std::uint32_t> lines;

  static auto json_record() {
    using orvex_json::field;
    using S = ReadArgs;
    return orvex_json::record<S>("ReadArgs", field("address", &S::address), field("lines", &S::lines));
  }
};

// agents.prompt
struct PromptArgs {
  std::string address;
  std::string prompt;
  std::optional<Expect> expect;

  static auto json_record() {
    using orvex_json::field;
    using S = PromptArgs;
    return orvex_json::record<S>("PromptArgs", field("address", &S::address), field("prompt", &S::prompt),
                                 field("expect", &S::expect));
  }
};

// agents.interrupt, agents.restart
struct AddressArgs {
  std::string address;
  std::optional<Expect> expect;

  static auto json_record() {
    using orvex_json::field;
    using S = AddressArgs;
    return orvex_json::record<S>("AddressArgs", field("address", &S::address), field("expect", &S::expect));
  }
};

// Where an agent was found.
struct Located {
  orvex_agents::At at{};  // its package instance serves this workspace, else this window
  orvex_agents::Instance instance;
  std::optional<std::string> workspace{};  // of its window
  std::string scope{};                     // the workspace, or the window when it lies in none
};

// ---- helpers ----

// The ids of every window the workbench knows.
std::set<std::string> known_windows(orvex_agents::env::AgentsHost& host);

// The package command that serves the control, from a package manifest (JSON), or none.
std::optional<std::string> control_command(const orvex_json::Value& manifest, Control control);

// The member's text when it is a non-empty text.
std::optional<std::string> text(const orvex_json::Value& value, std::string_view key);

// The process word of an agent from its session object (or none), whether an instance of its
// package serves it, and its package's detail: "missing", "exited", "running", "stopped" or
// "unknown".
std::string_view process_of(const orvex_json::Value* session, bool served, std::string_view detail);
// The turn word from the session object (or none) and the process word: "working", "waiting",
// "completed", "idle" or "unknown".
std::string_view turn_of(const orvex_json::Value* session, std::string_view process);
// "none" without an owed value, "accepted" when it was accepted, else "owed".
std::string_view mailbox_of(const std::optional<orvex_json::Value>& owed);

// The agent that answers to the address (by its name or a former one) in any workspace;
// "not_found" when none does.
Result<Located> locate(orvex_agents::env::AgentsHost& host, std::string_view address);

// The command of the agent's package that serves the control; "not_found" without a readable
// manifest, "unsupported" when the package declares none.
Result<std::string> control_for(orvex_agents::env::AgentsHost& host, const Located& agent, Control control);

// The package command delivered to the instance of that scope, waited for at most `wait` on the
// host's clock: its result or error, or none when the wait ran out first.
orvex_engine::Task<std::optional<Result<orvex_json::Value>>> call_within(env::DeliveryHost& host,
                                                                         std::string package_id, std::string command,
                                                                         orvex_json::Value args, std::string scope,
                                                                         std::chrono::milliseconds wait);

// ---- commands ----

// agents.inventory. Never fails: what a package could not answer shows under "coverage" and
// "diagnostics" and makes "complete" false.
orvex_engine::Task<orvex_json::Value> inventory(env::DeliveryHost& host, orvex_json::Value args);

// agents.read: what the agent's window shows, as its package reports it.
orvex_engine::Task<Result<orvex_json::Value>> read(env::DeliveryHost& host, orvex_json::Value args);
// agents.prompt: types a prompt into the agent, and records it as typed by the caller.
orvex_engine::Task<Result<orvex_json::Value>> prompt(env::DeliveryHost& host, orvex_wm_types::caller::Caller caller,
                                                     orvex_json::Value args);
// agents.interrupt, agents.restart.
orvex_engine::Task<Result<orvex_json::Value>> interrupt(env::DeliveryHost& host, orvex_json::Value args);
orvex_engine::Task<Result<orvex_json::Value>> restart(env::DeliveryHost& host, orvex_json::Value args);

// agents.close: closes the window of the agent the trimmed address names, once the routing check
// passed; {"closed", "packageId", "workspaceId", "windowId", "routing"}.
Result<orvex_json::Value> close(env::DeliveryHost& host, orvex_json::Value args);

// The work of `interrupt` and `restart`: `verb` is the key that carries true in the answer.
orvex_engine::Task<Result<orvex_json::Value>> steer(env::DeliveryHost& host, orvex_json::Value args, Control control,
                                                    std::string verb);
// Delivers the command to the package instance that serves the agent; "not_running" when none
// does, "timeout" when it does not answer within the control wait.
orvex_engine::Task<Result<orvex_json::Value>> act(env::DeliveryHost& host, Located agent, std::string command,
                                                  orvex_json::Value args);

}  // namespace orvex_delivery::global
