// Code mode's hooks as the wiring serves them: the review gate, terminal admission, the grant
// store, the permission card and the trace log of the core, the chat's job records and turn
// counter, and the workspaces' display references for the subjects the cards show.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/chat-lanes/task_commands.h"
#include "desktop/chat/jobs.h"
#include "desktop/consent/asks.h"
#include "desktop/consent/broker.h"
#include "desktop/consent/consent.h"
#include "desktop/consent/gates.h"
#include "desktop/consent/terminal_admission.h"
#include "desktop/inbox/inbox.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/ports.h"
#include "desktop/shell/core/wiring.h"
#include "desktop/workspaces/naming.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::wiring {
namespace {

// The core behind `host` as the chat's environment, or null (after `core_of`'s log line) when the
// host is not this program's core or the core is being torn down.
std::shared_ptr<orvex_chat::core::ChatCore> chat_of(orvex_host::host::Host& host) {
  api::Core* core = core_of(host);
  return core != nullptr ? core->chat_env() : nullptr;
}

// The queued writes hold the core weakly: the queue is the core's own, so a strong hold would keep
// the core alive for as long as a write waits, and for ever when its engine stops first. A write
// that finds the core gone is dropped.
using WeakChat = std::weak_ptr<orvex_chat::core::ChatCore>;

orvex_chat::jobs::Outcome outcome_of(const orvex_codemode_host::codemode::RunOutcome& outcome) {
  if (outcome) return *outcome;
  return orvex_chat::jobs::JobError{outcome.error().code, outcome.error().message};
}

namespace hooks = orvex_codemode_host::codemode::hooks;
namespace terminal = orvex_consent::grants::terminal;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_policy::TaskPolicy;

// A strong reference to the core behind `host`, or null (after `core_of`'s log line) when the host
// is not this program's core or the core is being torn down.
std::shared_ptr<api::Core> strong_core_of(orvex_host::host::Host& host) {
  api::Core* core = core_of(host);
  return core != nullptr ? api::Core::arc(*core) : nullptr;
}

}  // namespace

orvex_engine::Task<hooks::TerminalAdmission> admit_terminal(orvex_consent::workbench::Workbench& wb, TaskPolicy policy,
                                                           orvex_wm_types::caller::Caller caller, std::string command,
                                                           orvex_json::Value args, std::optional<std::string> job_id) {
  if (policy.lane != orvex_policy::PolicyLane::Chat) co_return terminal::NotHandled{};
  const std::optional<terminal::Route> route = terminal::route(command);
  if (!route) co_return terminal::NotHandled{};
  if (route->entry == terminal::Entry::Exec) {
    // A "terminal.exec" the policy allows by name is the policy's; `exec` answers no say then.
    auto judged = terminal::exec(wb, std::move(policy), std::move(caller), std::move(command), std::move(args),
                                 std::move(job_id));
    co_return co_await std::move(judged);
  }
  const std::optional<std::string> target = terminal::target_window(wb, *route, caller, command, args);
  co_return terminal::typing(wb, policy, caller, command, args, target);
}

orvex_engine::Task<hooks::GateVerdict> Wired::review_gate(Host& host, TaskPolicy policy, std::string requester,
                                                          std::string command, orvex_json::Value args,
                                                          std::optional<std::string> job_id) {
  // Held until the card is answered: the gate reaches the workbench after every wait.
  const std::shared_ptr<api::Core> core = strong_core_of(host);
  if (!core) co_return std::unexpected(std::string(NotCore::kText));
  const std::shared_ptr<orvex_consent::workbench::Workbench> wb = core->workbench();
  auto checking = orvex_consent::gates::check(*wb, std::move(policy), std::move(requester), std::move(command),
                                              std::move(args), std::move(job_id));
  co_return co_await std::move(checking);
}

orvex_engine::Task<hooks::TerminalAdmission> Wired::terminal_admit(Host& host, TaskPolicy policy, Caller caller,
                                                                   std::string command, orvex_json::Value args,
                                                                   std::optional<std::string> job_id) {
  const std::shared_ptr<api::Core> core = strong_core_of(host);
  if (!core) {
    co_return terminal::refusal(command, orvex_policy::registry::Verdict::Impossible, std::string(NotCore::kText));
  }
  const std::shared_ptr<orvex_consent::workbench::Workbench> wb = core->workbench();
  auto admitting = admit_terminal(*wb, std::move(policy), std::move(caller), std::move(command), std::move(args),
                                  std::move(job_id));
  co_return co_await std::move(admitting);
}

hooks::PackageForRead Wired::package_for_read(Host& host, std::string_view package_id, const orvex_json::Value& args) {
  const std::shared_ptr<api::Core> core = strong_core_of(host);
  if (!core) return {};
  std::optional<orvex_consent::workbench::PackageRead> read =
      core->workbench()->package_for_read(std::string(package_id), args);
  if (!read) return {};
  return hooks::PackageForRead{
      .manifest = std::make_shared<const orvex_wm_types::manifest::AppManifest>(std::move(read->manifest)),
      .running = read->running};
}

std::string Wired::display_ref(Host& host, std::string_view subject) {
  if (core_of(host) == nullptr) return std::string(subject);
  return orvex_workspaces::workspaces::naming::display_ref(host, subject);
}

bool Wired::allows_path(std::string_view capability, const std::filesystem::path& path,
                        const std::optional<std::string>& workspace) {
  const std::shared_ptr<api::Core> core = core_.lock();
  return core && core->consent_state().grants.allows(capability, path, workspace);
}

bool Wired::allows_host(std::string_view host_name, const std::optional<std::string>& workspace) {
  const std::shared_ptr<api::Core> core = core_.lock();
  return core && core->consent_state().grants.allows_host(host_name, workspace);
}

bool Wired::allows_command(std::string_view capability, std::string_view subject, std::string_view grant_requester,
                           const std::optional<std::string>& workspace) {
  const std::shared_ptr<api::Core> core = core_.lock();
  return core && core->consent_state().grants.allows_command(capability, subject, grant_requester, workspace);
}

void Wired::record_denied(std::string_view capability, std::string_view subject, std::string_view requester,
                          const std::optional<std::string>& workspace) {
  const std::shared_ptr<api::Core> core = core_.lock();
  if (!core) return;
  core->consent_state().grants.record_denied(std::string(capability), std::string(subject), std::string(requester),
                                             workspace);
}

bool Wired::record_grant(PermissionScope scope, std::string_view capability, const std::filesystem::path& path,
                         std::string_view requester, const std::optional<std::string>& workspace) {
  const std::shared_ptr<api::Core> core = core_.lock();
  if (!core) return false;
  return core->consent_state().grants.record_grant(scope, std::string(capability), path, std::string(requester),
                                                   workspace);
}

bool Wired::record_host_grant(PermissionScope scope, std::string_view host_name, std::string_view requester,
                              const std::optional<std::string>& workspace) {
  const std::shared_ptr<api::Core> core = core_.lock();
  if (!core) return false;
  return core->consent_state().grants.record_host_grant(scope, std::string(host_name), std::string(requester),
                                                        workspace);
}

bool Wired::record_command_grant(PermissionScope scope, std::string_view capability, std::string_view subject,
                                 std::string_view grant_requester, const std::optional<std::string>& workspace) {
  const std::shared_ptr<api::Core> core = core_.lock();
  if (!core) return false;
  return core->consent_state().grants.record_command_grant(scope, std::string(capability), std::string(subject),
                                                           std::string(grant_requester), workspace);
}

orvex_engine::Task<hooks::AskAnswer> Wired::ask(Host& host, PermissionRequest request) {
  std::shared_ptr<orvex_consent::security::PermissionBroker> broker;
  if (const std::shared_ptr<api::Core> core = strong_core_of(host)) broker = core->consent_state().security;
  if (!broker) co_return hooks::AskAnswer{};
  // Only the broker is held while the person decides; it ends the wait itself when the core goes.
  const std::string requester = orvex_consent::security::counted_as(request.requester);
  auto asking = broker->request(std::move(request));
  const orvex_consent::security::Outcome outcome = co_await std::move(asking);
  std::optional<std::string> too_many;
  if (outcome.too_many) too_many = orvex_consent::security::too_many_text(requester);
  co_return hooks::AskAnswer{
      .approved = outcome.granted, .timed_out = outcome.expired, .scope = outcome.scope, .too_many = std::move(too_many)};
}

void Wired::trace(std::string_view kind, std::string_view name, const orvex_json::Object& fields) {
  const std::shared_ptr<api::Core> core = core_.lock();
  if (!core) return;
  core->trace_log().record(ports::leak(kind), ports::leak(name), orvex_json::Value(fields));
}

std::uint64_t Wired::person_turn() {
  const std::shared_ptr<api::Core> core = core_.lock();
  return core ? core->conversation().person_turn() : 0;
}

void Wired::job_started(Host& host, std::string_view job_id, const Caller& caller, std::string_view preview) {
  auto env = chat_of(host);
  if (!env) return;
  job_records_->post([weak = WeakChat(env), id = std::string(job_id), caller, preview = std::string(preview)] {
    if (const auto env = weak.lock()) orvex_chat::jobs::started(*env, id, caller, preview);
  });
}

void Wired::job_parked(Host& host, std::string_view job_id, std::string_view capability, std::string_view subject) {
  auto env = chat_of(host);
  if (!env) return;
  job_records_->post([weak = WeakChat(env), id = std::string(job_id), capability = std::string(capability),
                      subject = std::string(subject)] {
    if (const auto env = weak.lock()) orvex_chat::jobs::parked(*env, id, capability, subject);
  });
}

void Wired::job_resumed(Host& host, std::string_view job_id) {
  auto env = chat_of(host);
  if (!env) return;
  job_records_->post([weak = WeakChat(env), id = std::string(job_id)] {
    if (const auto env = weak.lock()) orvex_chat::jobs::resumed(*env, id);
  });
}

void Wired::job_settled(Host& host, std::string_view job_id, const orvex_codemode_host::codemode::RunOutcome& outcome,
                        const std::vector<std::string>& logs, const orvex_json::Value& calls, bool cancelled) {
  auto env = chat_of(host);
  if (!env) return;
  job_records_->post([weak = WeakChat(env), id = std::string(job_id), outcome = outcome_of(outcome), logs, calls,
                      cancelled] {
    if (const auto env = weak.lock()) orvex_chat::jobs::settled(*env, id, outcome, logs, calls, cancelled);
  });
}

void Wired::job_done_detached(Host& host, std::string_view job_id, std::uint64_t person_turn,
                              const orvex_codemode_host::codemode::RunOutcome& outcome) {
  if (orvex_chat_lanes::lanes::is_task_run(job_id)) return;
  api::Core* found = core_of(host);
  std::shared_ptr<api::Core> core = found != nullptr ? api::Core::arc(*found) : nullptr;
  std::shared_ptr<orvex_chat::core::ChatCore> env = core ? core->chat_env() : nullptr;
  if (!env) return;
  job_records_->post([weak_core = std::weak_ptr<api::Core>(core), weak = WeakChat(env), id = std::string(job_id),
                      person_turn, outcome = outcome_of(outcome)] {
    const std::shared_ptr<api::Core> core = weak_core.lock();
    const std::shared_ptr<orvex_chat::core::ChatCore> env = weak.lock();
    if (!core || !env) return;
    const orvex_chat::jobs::Notice notice = orvex_chat::jobs::notice(*env, id, person_turn, outcome);
    orvex_wm_types::post::PostArgs args;
    args.kind = "job_done";
    args.to = "system";
    args.subject = "background job " + id + (notice.ok ? " finished" : " failed");
    args.body = notice.text;
    args.payload = notice.metadata;
    args.wake = true;
    if (auto posted = orvex_inbox::inbox::post(*core, "orvex", args); !posted) {
      ORVEX_LOG_ERROR("orvex_desktop::wiring", "the notice of background job {} was not posted: {}", id,
                      posted.error().message);
    }
  });
}

orvex_codemode_host::codemode::hooks::CommandTask Wired::carrying(
    std::optional<orvex_codemode_host::codemode::hooks::Origin> origin,
    orvex_codemode_host::codemode::hooks::CommandTask command) {
  return orvex_consent::gates::carrying(std::move(origin), std::move(command));
}

hooks::CommandTask Wired::in_mode(orvex_policy::diagnostics::Mode mode, hooks::CommandTask command) {
  return orvex_consent::gates::in_mode(mode, std::move(command));
}

hooks::CommandTask Wired::in_run(std::optional<std::string> job_id, hooks::CommandTask command) {
  if (!job_id) return command;
  return orvex_consent::asks::in_run(std::move(*job_id), std::move(command));
}

}  // namespace orvex_desktop::wiring
