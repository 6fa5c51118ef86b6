// Code mode's way to the workbench. Code mode decides by itself whether a script's call is allowed
// by the run's policy; everything that needs the workbench (the person's review, terminal grants,
// the grant store, the permission card, the job records, the diagnostics trace, the chat's turn
// counter) goes through `CodeHooks`. The desktop implements it and keeps its implementation in
// the core's typed state as a `std::shared_ptr<CodeHooks>`; `hooks_of` finds it there.
//
// Every operation has a default body, so code mode also works with nobody behind it: nothing is
// reviewed, nothing is granted beyond the policy, nobody can be asked (a question ends as
// unanswered), and no job is recorded outside the job table.
//
// Operations may be called from an isolate's thread (a command call) and from the shared engine
// (a run's finalizer) at the same time; an implementation must allow that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/codemode/run_ctx.h"
#include "desktop/consent/gates.h"
#include "desktop/consent/grants.h"
#include "desktop/consent/task_policy.h"
#include "desktop/consent/terminal_admission.h"
#include "desktop/host/host.h"
#include "desktop/shared/permissions/permission.h"
#include "desktop/shared/permissions/provenance.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_wm_types::manifest {
struct AppManifest;
}

namespace orvex_codemode_host::codemode::hooks {

using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_desktop_permissions::provenance::Origin;
using orvex_host::host::DispatchResult;
using orvex_host::host::Host;
using orvex_policy::TaskPolicy;
using orvex_policy::registry::Denial;
using orvex_wm_types::caller::Caller;

// A command's future as the dispatcher gives it, before it is awaited.
using CommandTask = orvex_engine::Task<DispatchResult>;

// The review gate's answer: pass, or the refusal's reason.
using GateVerdict = orvex_consent::gates::Verdict;

// Terminal admission: not concerned (the ordinary checks go on), admitted, or refused.
using TerminalAdmission = orvex_consent::grants::terminal::Outcome;

// The package a read-only run asks to read from: its installed manifest (none when no such
// package is installed) and whether an instance of it runs (a read-only run never starts one).
struct PackageForRead {
  std::shared_ptr<const orvex_wm_types::manifest::AppManifest> manifest;
  bool running = false;
};

// The person's answer to a question. An answer without a scope is taken as "once".
struct AskAnswer {
  bool approved = false;
  bool timed_out = false;
  std::optional<PermissionScope> scope;
  // Refused without a card: the caller has as many waiting as it may; the text says so.
  std::optional<std::string> too_many = std::nullopt;
  friend bool operator==(const AskAnswer&, const AskAnswer&) = default;
};

// The target of the default `trace` line.
inline constexpr std::string_view kTraceTarget = "orvex_codemode_host::codemode::hooks";

// The operations in slot order. "workspace" is the active workspace's id, if any; "requester" the
// caller's address, "grant requester" the caller's `grant_requester`.
class CodeHooks {
 public:
  virtual ~CodeHooks() = default;

  // 1. The review gates: commands the person must review before a script may run them. Passes.
  virtual orvex_engine::Task<GateVerdict> review_gate(Host& host, TaskPolicy policy, std::string requester,
                                                      std::string command, orvex_json::Value args,
                                                      std::optional<std::string> job_id);
  // 2. Terminal grants for "terminal.exec" and for typing into a terminal. Not concerned.
  virtual orvex_engine::Task<TerminalAdmission> terminal_admit(Host& host, TaskPolicy policy, Caller caller,
                                                               std::string command, orvex_json::Value args,
                                                               std::optional<std::string> job_id);
  // 3. The installed package a read-only run asks to read from. No manifest, not running.
  virtual PackageForRead package_for_read(Host& host, std::string_view package_id, const orvex_json::Value& args);
  // 4. How a subject is shown: a workspace id becomes the workspace's display reference. The
  // subject unchanged.
  virtual std::string display_ref(Host& host, std::string_view subject);
  // 5. to 7. The grant store's path, host and command grants. False.
  virtual bool allows_path(std::string_view capability, const std::filesystem::path& path,
                           const std::optional<std::string>& workspace);
  virtual bool allows_host(std::string_view host_name, const std::optional<std::string>& workspace);
  virtual bool allows_command(std::string_view capability, std::string_view subject,
                              std::string_view grant_requester, const std::optional<std::string>& workspace);
  // 8. Raises the permission card and waits for the person, with a time limit. Not approved,
  // timed out, no scope: nobody can be asked.
  virtual orvex_engine::Task<AskAnswer> ask(Host& host, PermissionRequest request);
  // 9. Audits a refusal. Nothing.
  virtual void record_denied(std::string_view capability, std::string_view subject, std::string_view requester,
                             const std::optional<std::string>& workspace);
  // 10. to 12. Record a grant; each answers whether the grant is to be kept in the settings list
  // (`grantedPaths`, `grantedHosts`, `grantedCommands`). False.
  virtual bool record_grant(PermissionScope scope, std::string_view capability, const std::filesystem::path& path,
                            std::string_view requester, const std::optional<std::string>& workspace);
  virtual bool record_host_grant(PermissionScope scope, std::string_view host_name, std::string_view requester,
                                 const std::optional<std::string>& workspace);
  virtual bool record_command_grant(PermissionScope scope, std::string_view capability, std::string_view subject,
                                    std::string_view grant_requester, const std::optional<std::string>& workspace);
  // 13. to 15. Wrap a command's future so that it runs with the run's origin, the policy's
  // diagnostics mode and the job attached. The future unchanged.
  virtual CommandTask carrying(std::optional<Origin> origin, CommandTask command);
  virtual CommandTask in_mode(orvex_policy::diagnostics::Mode mode, CommandTask command);
  virtual CommandTask in_run(std::optional<std::string> job_id, CommandTask command);
  // 16. One entry of the diagnostics trace. By default one info line under `kTraceTarget`:
  // "codemode trace <kind>/<name>: <fields as JSON>".
  virtual void trace(std::string_view kind, std::string_view name, const orvex_json::Object& fields);
  // 17. The chat's person-turn counter. 0.
  virtual std::uint64_t person_turn();
  // 18. to 21. The job's record in the task store: started, waiting for a permission, that wait
  // ended, settled (`calls` is the call log as a JSON list of `DispatchEntry` objects). Nothing.
  virtual void job_started(Host& host, std::string_view job_id, const Caller& caller, std::string_view preview);
  virtual void job_parked(Host& host, std::string_view job_id, std::string_view capability,
                          std::string_view subject);
  virtual void job_resumed(Host& host, std::string_view job_id);
  virtual void job_settled(Host& host, std::string_view job_id, const RunOutcome& outcome,
                           const std::vector<std::string>& logs, const orvex_json::Value& calls, bool cancelled);
  // 22. A "job_done" notice from "system" in the inbox, for a run that settled after its caller
  // stopped waiting. Nothing.
  virtual void job_done_detached(Host& host, std::string_view job_id, std::uint64_t person_turn,
                                 const RunOutcome& outcome);
};

// The hooks the host keeps in its typed state (under `std::shared_ptr<CodeHooks>`), else a new
// object with every default.
std::shared_ptr<CodeHooks> hooks_of(Host& host);

// The question a file command may put when the policy refuses the path it touches: the
// capability ("fs.read" or "fs.write") and the resolved path; none for other commands ("fs.rename"
// and "fs.copy" among them), a path that is not text, several roots, or a path that cannot be
// resolved.
std::optional<std::pair<std::string, std::filesystem::path>> fs_path_ask(std::string_view command,
                                                                         const orvex_json::Value& args);

// The host "web.fetch" would reach: that of its `url` argument when it is text that parses as a
// URL with a host; none otherwise. (The consent component's, shared with the browser tools.)
using orvex_consent::grants::web_fetch_host;

// The call is not a read of a package's declared command by a read-only run.
struct NotPackageRead {
  friend bool operator==(const NotPackageRead&, const NotPackageRead&) = default;
};
// Not a package read, the claim text that admits the call, or the refusal.
using PackageReadAdmission = std::variant<NotPackageRead, std::string, Denial>;

// How a read-only self-diagnostic run's call of a package's declared command is judged; every
// other policy and command is not a package read.
PackageReadAdmission package_read_admit(CodeHooks& hooks, Host& host, const TaskPolicy& policy,
                                        std::string_view command, const orvex_json::Value& args);

}  // namespace orvex_codemode_host::codemode::hooks
