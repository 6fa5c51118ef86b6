// The settings document: everything the person has set, as the one JSON object of settings.json.
//
// Members are written in a fixed order; a missing member takes its default, a member this
// document does not list is skipped (and dropped at the next save), a member given twice fails the
// read, and `null` stands for "none" only where a member may hold none. The records nested here
// have headers of their own; the small records of general use are declared beside the document.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/settings/ai.h"
#include "desktop/settings/auto_approve.h"
#include "desktop/settings/behavior.h"
#include "desktop/settings/bindings.h"
#include "desktop/settings/gates.h"
#include "desktop/settings/lanes.h"
#include "desktop/settings/mcp.h"
#include "desktop/settings/mode.h"
#include "desktop/settings/model_deadlines.h"
#include "desktop/settings/package_route.h"
#include "desktop/settings/perf.h"
#include "desktop/settings/privacy.h"
#include "desktop/settings/provider.h"
#include "desktop/settings/registry.h"
#include "desktop/settings/search.h"
#include "desktop/settings/storage.h"
#include "desktop/settings/turn_limits.h"
#include "desktop/settings/voice.h"
#include "desktop/shared/model/work.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/shared/permissions/permission.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_settings::settings {

// Timing of script runs and how many run at once (key `code`).
struct CodeSettings {
  std::uint64_t inline_wait_ms = 2000;   // how long the caller waits in line for a run's result
  std::uint64_t watchdog_ms = 7200000;   // a run still going after this long is stopped (two hours)
  // Scripts running at once, in all and of one caller; a run past either is refused "busy". Each
  // running script holds a blocking thread, so the caps stay far below the pool's bound.
  std::uint64_t max_runs = 32;
  std::uint64_t max_runs_per_caller = 16;

  // The inline wait that runs are given: `inlineWaitMs`, never more than `watchdogMs` - 1; 0 when
  // `watchdogMs` is 0.
  std::uint64_t effective_inline_wait() const;

  static auto json_record() {
    using orvex_json::field;
    using S = CodeSettings;
    return orvex_json::record<S>("CodeSettings", field("inlineWaitMs", &S::inline_wait_ms, std::uint64_t{2000}),
                                 field("watchdogMs", &S::watchdog_ms, std::uint64_t{7200000}),
                                 field("maxRuns", &S::max_runs, std::uint64_t{32}),
                                 field("maxRunsPerCaller", &S::max_runs_per_caller, std::uint64_t{16}));
  }
  friend bool operator==(const CodeSettings&, const CodeSettings&) = default;
};

// The marks drawn on windows that an agent operates or that the inbox delivers to (key
// `indicators`).
struct IndicatorSettings {
  bool enabled = true;
  std::string color = "#f8fafc";                         // real input and deliveries, CSS hex
  std::string simulated_color = default_simulated_color();  // simulated input and deliveries

  static std::string default_simulated_color() { return "#38bdf8"; }

  static auto json_record() {
    using orvex_json::field;
    using S = IndicatorSettings;
    return orvex_json::record<S>("IndicatorSettings", field("enabled", &S::enabled, true),
                                 field("color", &S::color, std::string("#f8fafc")),
                                 field("simulatedColor", &S::simulated_color, default_simulated_color()));
  }
  friend bool operator==(const IndicatorSettings&, const IndicatorSettings&) = default;
};

// The audio outputs (key `audio`); empty when none was chosen.
struct AudioSettings {
  std::string voice_output;
  std::string media_output;

  static auto json_record() {
    using orvex_json::field;
    using S = AudioSettings;
    return orvex_json::record<S>("AudioSettings", field("voiceOutput", &S::voice_output, orvex_json::defaulted),
                                 field("mediaOutput", &S::media_output, orvex_json::defaulted));
  }
  friend bool operator==(const AudioSettings&, const AudioSettings&) = default;
};

// The assistant's prompt (key `prompt`).
struct PromptSettings {
  std::string system_template;                 // blank: the built-in template
  std::string context_template;                // blank: the built-in dynamic-context block
  std::vector<std::string> disabled_sections;  // system-prompt sections switched off
  mode::ResponseMode response_mode{};
  behavior::Behavior behavior{};

  static auto json_record() {
    using orvex_json::field;
    using S = PromptSettings;
    return orvex_json::record<S>(
        "PromptSettings", field("systemTemplate", &S::system_template, orvex_json::defaulted),
        field("contextTemplate", &S::context_template, orvex_json::defaulted),
        field("disabledSections", &S::disabled_sections, orvex_json::defaulted),
        field("responseMode", &S::response_mode, mode::ResponseMode{}),
        field("behavior", &S::behavior, orvex_json::defaulted));
  }
  friend bool operator==(const PromptSettings&, const PromptSettings&) = default;
};

// What first-run setup and onboarding have done (key `setup`).
struct SetupSettings {
  std::vector<std::string> seeded;              // built-in packages seeded, each once
  std::vector<std::string> offered_registries;  // registry addresses offered once, never again
  std::vector<std::string> golden_path;         // onboarding steps marked done
  bool skipped = false;                         // the person skipped first-run setup

  static auto json_record() {
    using orvex_json::field;
    using S = SetupSettings;
    return orvex_json::record<S>(
        "SetupSettings", field("seeded", &S::seeded, orvex_json::defaulted),
        field("offeredRegistries", &S::offered_registries, orvex_json::defaulted).skip_if(orvex_json::if_empty),
        field("goldenPath", &S::golden_path, orvex_json::defaulted), field("skipped", &S::skipped, false));
  }
  friend bool operator==(const SetupSettings&, const SetupSettings&) = default;
};

// A closed workspace kept for reopening: the workspace's own members, then when it was closed and
// the windows it had, kept whole.
struct ClosedWorkspace {
  orvex_desktop_model::Workspace workspace;
  std::string closed_at;                   // RFC 3339
  std::vector<orvex_json::Value> windows;  // as the window session saved them

  static auto json_record() {
    using orvex_json::field;
    using S = ClosedWorkspace;
    return orvex_json::record<S>("ClosedWorkspace", orvex_json::flatten(&S::workspace),
                                 field("closedAt", &S::closed_at, orvex_json::defaulted),
                                 field("windows", &S::windows, orvex_json::defaulted).skip_if(orvex_json::if_empty));
  }
  friend bool operator==(const ClosedWorkspace&, const ClosedWorkspace&) = default;
};

// Package id to permission keys, in byte order of the ids.
using PermissionKeys = std::map<std::string, std::vector<std::string>>;

// "light": the input mode of a document that names none.
std::string default_input_mode();

// The whole document. Building it from its members' defaults gives the values a file without
// the members reads as, except `version` (0 here, 1 when read) and `input_mode` (empty here,
// "light" when read); the store never keeps a document of version 0.
struct Settings {
  std::uint32_t version = 0;
  std::optional<std::string> instructions;  // the person's standing instructions to the assistant
  std::optional<std::string> worktree_root;  // where workspace git worktrees are made ("~" = home)
  storage::StorageSettings storage{};
  std::vector<std::string> agent_names;     // the person's own names for coding agents
  std::optional<std::string> agent_name_set;  // "friends", "animals", "trees" or "custom"
  std::optional<std::string> active_workspace;
  provider::ProviderSettings provider{};
  ai::AiSettings ai{};
  lanes::LaneModels lanes{};
  AudioSettings audio{};
  PromptSettings prompt{};
  turn_limits::TurnLimits turn_limits{};
  model_deadlines::ModelDeadlines model_deadlines{};
  turn_limits::TaskLimits tasks{};
  voice::VoiceSettings voice{};
  CodeSettings code{};
  perf::PerfSettings perf{};
  std::vector<orvex_desktop_model::Workspace> workspaces;
  std::vector<ClosedWorkspace> closed_workspaces;
  std::vector<orvex_desktop_model::Schedule> schedules;
  std::vector<orvex_desktop_model::WorkItem> personal_backlog;
  std::optional<orvex_desktop_model::Background> background;
  SearchSettings search{};
  IndicatorSettings indicators{};
  bool perf_overlay = false;
  bool onboarded = false;
  std::string input_mode;  // the synthetic-input mode word ("light", "hard", "seat"), kept as given
  std::vector<std::string> granted_paths;
  std::vector<std::string> granted_hosts;
  std::vector<orvex_desktop_permissions::GrantedCommand> granted_commands;
  std::vector<std::string> granted_read_paths;
  auto_approve::AutoApproveSettings auto_approve{};
  gates::ReviewGates review_gates{};
  std::vector<registry::Registry> registries;
  std::vector<Binding> bindings;  // the person's changes to the built-in key bindings
  PermissionKeys approved_permissions;
  PermissionKeys declined_permissions;
  SetupSettings setup{};
  privacy::PrivacySettings privacy{};
  mcp::McpSettings mcp{};
  std::vector<package_route::PackageRoute> package_routes;

  // The effective key bindings: the built-in ones, each replaced by the person's binding with the
  // same normalised sequence, or removed by an unbound one; then the person's new sequences.
  std::vector<Binding> keymap() const;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using orvex_json::if_empty;
    using S = Settings;
    return orvex_json::record<S>(
        "Settings", field("version", &S::version, std::uint32_t{1}),
        field("instructions", &S::instructions).null_if_absent(),
        field("worktreeRoot", &S::worktree_root).null_if_absent(), field("storage", &S::storage, defaulted),
        field("agentNames", &S::agent_names, defaulted), field("agentNameSet", &S::agent_name_set),
        field("activeWorkspace", &S::active_workspace).null_if_absent(), field("provider", &S::provider, defaulted),
        field("ai", &S::ai, defaulted),
        field("lanes", &S::lanes, defaulted).skip_if(if_empty),
        field("audio", &S::audio, defaulted), field("prompt", &S::prompt, defaulted),
        field("turnLimits", &S::turn_limits, defaulted), field("modelDeadlines", &S::model_deadlines, defaulted),
        field("tasks", &S::tasks, defaulted), field("voice", &S::voice, defaulted), field("code", &S::code, defaulted),
        field("perf", &S::perf, defaulted), field("workspaces", &S::workspaces, defaulted),
        field("closedWorkspaces", &S::closed_workspaces, defaulted).skip_if(if_empty),
        field("schedules", &S::schedules, defaulted).skip_if(if_empty),
        field("personalBacklog", &S::personal_backlog, defaulted).skip_if(if_empty),
        field("background", &S::background), field("search", &S::search, defaulted),
        field("indicators", &S::indicators, defaulted),
        field("perfOverlay", &S::perf_overlay, false).skip_if(orvex_json::if_false),
        field("onboarded", &S::onboarded, false), field("inputMode", &S::input_mode, default_input_mode()),
        field("grantedPaths", &S::granted_paths, defaulted), field("grantedHosts", &S::granted_hosts, defaulted),
        field("grantedCommands", &S::granted_commands, defaulted),
        field("grantedReadPaths", &S::granted_read_paths, defaulted),
        field("autoApprove", &S::auto_approve, defaulted), field("reviewGates", &S::review_gates, defaulted),
        field("registries", &S::registries, defaulted), field("bindings", &S::bindings, defaulted),
        field("approvedPermissions", &S::approved_permissions, defaulted),
        field("declinedPermissions", &S::declined_permissions, defaulted).skip_if(if_empty),
        field("setup", &S::setup, defaulted), field("privacy", &S::privacy, defaulted),
        field("mcp", &S::mcp, defaulted), field("packageRoutes", &S::package_routes, defaulted).skip_if(if_empty));
  }
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Clears the `git` record of every source of every open and closed workspace: those facts are
// read afresh from the folders, never trusted from an earlier run.
namespace folder_workspaces {
void migrate(Settings& settings);
}  // namespace folder_workspaces

// Rewrites key bindings of commands that no longer exist: bindings of "field.set", "field.tune",
// "field.expose" and "field.flatten" go, "field.cycle" and "field.maximize" become
// "window.cycle" and "window.maximize"; the others stay, in their order.
void migrate_attention_field(std::vector<Binding>& bindings);

// The offer of the maker's package registry, made once: when `setup.offeredRegistries` lacks the
// registry's address, it is added there and, unless `registries` lists that address already, the
// registry is added too.
void offer_default_registry(Settings& settings);

}  // namespace orvex_settings::settings
