#include "desktop/codemode/dispatch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/codemode/fetch_fence.h"
#include "desktop/codemode/hooks.h"
#include "desktop/codemode/run_trace.h"
#include "desktop/consent/askable.h"
#include "desktop/consent/gate.h"
#include "desktop/settings/store.h"
#include "libs/platform/text/utf8_cut.h"
#include "desktop/telemetry/trace.h"
#include "desktop/wm-types/answer.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"

namespace orvex_codemode_host::codemode {

namespace {

namespace code = orvex_wm_types::error::code;
namespace trace = orvex_telemetry::trace;
using hooks::CodeHooks;
using orvex_desktop_permissions::GrantedCommand;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_host::host::DispatchResult;
using orvex_host::host::Host;
using orvex_json::Object;
using orvex_json::Value;
using orvex_policy::TaskPolicy;
using orvex_policy::registry::AskableCapability;
using orvex_policy::registry::Denial;
using orvex_settings::settings::Settings;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kDeclined = "the person declined";
constexpr std::string_view kUnanswered =
    "nobody answered in time, so it was refused — ask again if it is still wanted";
constexpr std::string_view kNoPolicy = "no policy installed";

std::uint64_t ms_since(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string preview_of_args(std::string_view text) {
  std::string preview(text);
  orvex_text::truncate_bytes_on_char_boundary(preview, DispatchEntry::kPreviewBytes);
  return preview;
}

// The question a refused call may put to the person.
struct Question {
  enum class Kind { Path, Host, Command };
  Kind kind = Kind::Path;
  std::string capability;
  std::string subject;  // what the grant covers
  std::string shown;    // the subject as the card shows it
  std::string reason;
  std::string title;
  std::optional<std::string> excludes;
  std::vector<PermissionScope> scopes;
  std::filesystem::path path;                // Path questions: the resolved path
  std::optional<AskableCapability> askable;  // Command questions
};

const std::vector<PermissionScope>& all_scopes() {
  static const std::vector<PermissionScope> scopes{PermissionScope::Once, PermissionScope::Session,
                                                   PermissionScope::Workspace, PermissionScope::Persistent};
  return scopes;
}

// Whether a capability's subject is a workspace id, which the card shows by its display reference.
bool names_a_workspace(const AskableCapability& capability) {
  return capability.command.starts_with("workspace.") &&
         capability.subject.kind == orvex_policy::registry::SubjectKind::Argument;
}

std::optional<Question> question_for(CodeHooks& hooks, Host& host, const TaskPolicy& policy, std::string_view command,
                                     const Value& args) {
  if (policy.allows_command(command)) {
    if (auto asked = hooks::fs_path_ask(command, args)) {
      Question q;
      q.kind = Question::Kind::Path;
      q.capability = std::move(asked->first);
      q.path = std::move(asked->second);
      q.subject = q.path.string();
      q.shown = q.subject;
      const bool read = q.capability == "fs.read";
      q.title = read ? "Read files here" : "Change files here";
      if (read) q.excludes = "This does not allow changing them.";
      q.scopes = all_scopes();
      return q;
    }
    if (auto host_name = hooks::web_fetch_host(command, args)) {
      Question q;
      q.kind = Question::Kind::Host;
      q.capability = "net.fetch";
      q.subject = std::move(*host_name);
      q.shown = q.subject;
      q.title = "Reach a site";
      q.scopes = all_scopes();
      return q;
    }
    return std::nullopt;
  }
  auto askable = policy.askable_call(command, args);
  if (!askable) return std::nullopt;
  auto subject = orvex_policy::registry::subject_of(*askable, args);
  if (!subject) return std::nullopt;
  Question q;
  q.kind = Question::Kind::Command;
  q.capability = askable->capability();
  q.shown = names_a_workspace(*askable) ? hooks.display_ref(host, *subject) : *subject;
  q.title = askable->card_title(*subject);
  if (!askable->excludes.empty()) q.excludes = std::string(askable->excludes);
  if (const Value* reason = args.find("reason"); reason != nullptr && reason->is_string()) {
    q.reason = reason->as_string();
  }
  q.scopes = askable->scopes();
  q.subject = std::move(*subject);
  q.askable = std::move(askable);
  return q;
}

// One call while it is judged: what it records and how it refuses.
class Call {
 public:
  Call(std::shared_ptr<CodeHooks> hooks, std::shared_ptr<CallLog> calls, std::string command, std::string preview)
      : hooks_(std::move(hooks)), calls_(std::move(calls)), command_(std::move(command)),
        preview_(std::move(preview)), start_(Clock::now()) {}

  void add_wait(std::uint64_t ms) { wait_ms_ = saturating_add(wait_ms_, ms); }

  void record(bool ok, std::vector<Value> identifiers = {}) {
    if (!calls_) return;
    DispatchEntry entry;
    entry.command = command_;
    entry.ok = ok;
    entry.ms = ms_since(start_);
    entry.args_preview = preview_;
    entry.identifiers = std::move(identifiers);
    entry.wait_ms = wait_ms_;
    calls_->record(std::move(entry));
  }

  // Records the call as refused, traces the refusal with `fields` after `cmd` and `reason`, and
  // answers the refusal message.
  std::string refuse(std::string_view reason, std::string_view denial_message, Object more) {
    record(false);
    Object fields;
    fields.set("cmd", Value(command_));
    fields.set("reason", Value(reason));
    for (auto& [key, value] : more) fields.set(key, std::move(value));
    hooks_->trace("policy", "refused", fields);
    return refusal_message(denial_message, command_);
  }

  std::string refuse(const Denial& denial) {
    return refuse(denial.reason, denial.message(),
                  Object{{"tier", orvex_json::to_value(denial.tier)},
                         {"verdict", orvex_json::to_value(denial.verdict)}});
  }

  const std::string& command() const { return command_; }

 private:
  std::shared_ptr<CodeHooks> hooks_;
  std::shared_ptr<CallLog> calls_;
  std::string command_;
  std::string preview_;
  Clock::time_point start_;
  std::uint64_t wait_ms_ = 0;
};

// What a question needs of the run.
struct Asker {
  CodeHooks& hooks;
  Host& host;
  const RunCtx& ctx;
  CodeMode* table;
  const TaskPolicy& policy;
  std::optional<std::string> job_id;
  const run_trace::CallTrace& call_trace;
};

// A call the policy refused with `denial`: where a question can be put, an existing grant may
// cover it, or the person is asked. Nothing when the call may go on (covered, or approved now);
// else the denial the call is refused with, its reason saying how the question ended.
orvex_engine::Task<std::optional<Denial>> ask_person(Asker a, Call& call, const Value& args, Denial denial) {
  const std::optional<std::string> workspace = a.host.settings().get()->active_workspace;
  std::optional<Question> q = question_for(a.hooks, a.host, a.policy, call.command(), args);
  if (!q) co_return denial;

  const std::string requester = a.ctx.caller.address();
  const std::string grant_requester = a.ctx.caller.grant_requester();
  std::optional<std::string> covering;
  if (q->askable) covering = q->askable->covering_subject(q->subject);

  bool covered = false;
  switch (q->kind) {
    case Question::Kind::Path: covered = a.hooks.allows_path(q->capability, q->path, workspace); break;
    case Question::Kind::Host: covered = a.hooks.allows_host(q->subject, workspace); break;
    case Question::Kind::Command:
      covered = a.hooks.allows_command(q->capability, q->subject, grant_requester, workspace) ||
                (covering && a.hooks.allows_command(q->capability, *covering, grant_requester, workspace));
      break;
  }
  if (covered) co_return std::nullopt;

  if (a.job_id) {
    if (a.table != nullptr) job_status::set_awaiting(*a.table, *a.job_id, q->capability, q->shown);
    a.hooks.job_parked(a.host, *a.job_id, q->capability, q->shown);
  }
  PermissionRequest request;
  request.requester = requester;
  request.capability = q->capability;
  request.subject = q->shown;
  request.reason = q->reason;
  request.title = q->title;
  request.excludes = q->excludes;
  request.suggested_scopes = q->scopes;
  request.job_id = a.job_id;
  if (a.policy.origin) request.origin = a.policy.origin->summary();
  hooks::AskAnswer answer;
  {
    const trace::SpanGuard waiting = a.call_trace.waiting();
    const Clock::time_point asked = Clock::now();
    auto asking = a.hooks.ask(a.host, std::move(request));
    answer = co_await std::move(asking);
    call.add_wait(ms_since(asked));
  }
  if (a.job_id) {
    if (a.table != nullptr) job_status::clear_awaiting(*a.table, *a.job_id);
    a.hooks.job_resumed(a.host, *a.job_id);
  }

  if (answer.approved) {
    const PermissionScope scope = answer.scope.value_or(PermissionScope::Once);
    std::optional<std::string> unsaved;
    switch (q->kind) {
      case Question::Kind::Path:
        if (a.hooks.record_grant(scope, q->capability, q->path, requester, workspace)) {
          unsaved = orvex_settings::settings::keep_granted(a.host.settings(), &Settings::granted_paths, q->subject);
        }
        break;
      case Question::Kind::Host:
        if (a.hooks.record_host_grant(scope, q->subject, requester, workspace)) {
          unsaved = orvex_settings::settings::keep_granted(a.host.settings(), &Settings::granted_hosts, q->subject);
        }
        break;
      case Question::Kind::Command: {
        const PermissionScope clamped = q->askable->clamp(scope);
        const std::string granted = clamped != PermissionScope::Once && covering ? *covering : q->subject;
        const bool keep = a.hooks.record_command_grant(clamped, q->capability, granted, grant_requester, workspace);
        if (q->askable->path_capability) {
          a.hooks.record_grant(clamped, *q->askable->path_capability, std::filesystem::path(q->subject), requester,
                               workspace);
        }
        if (keep) {
          unsaved =
              orvex_settings::settings::keep_granted(a.host.settings(), &Settings::granted_commands, GrantedCommand{q->capability, granted, grant_requester});
        }
        break;
      }
    }
    // A choice to keep the grant that could not be saved is said, never passed over: the call is
    // refused with why, and the settings list does not claim it. The hooks' record of the grant for
    // this process stays as they keep it.
    if (unsaved) {
      co_return Denial{denial.command,
                       denial.reason + " — the person allowed it, but their choice could not be saved (" + *unsaved +
                           "), so it is not kept — ask again",
                       denial.tier, denial.verdict};
    }
    co_return std::nullopt;
  }

  if (answer.too_many) co_return Denial{denial.command, denial.reason + " — " + *answer.too_many, denial.tier, denial.verdict};
  a.hooks.record_denied(q->capability, q->subject, requester, workspace);
  const std::string_view said = answer.timed_out ? kUnanswered : kDeclined;
  std::string reason = q->askable ? q->askable->declined_hint(denial.reason, said)
                                  : denial.reason + " — " + std::string(said);
  co_return Denial{denial.command, std::move(reason), denial.tier, denial.verdict};
}

// Runs the command as the caller, keeping the host alive until it ends.
orvex_engine::Task<DispatchResult> run_command(std::shared_ptr<Host> host, Caller caller, std::string command,
                                               Value args) {
  auto task = host->dispatch_as(std::move(caller), std::move(command), std::move(args));
  co_return co_await std::move(task);
}

std::optional<trace::TraceCtx> parent_of(const RunCtx& ctx, Host& host) {
  if (ctx.trace) return ctx.trace;
  if (const auto* requests = orvex_host::host::state<trace::RequestTraces>(host)) return requests->sole();
  return std::nullopt;
}

}  // namespace

std::string framed(const ApiError& error) {
  std::string out;
  out.reserve(error.code.size() * 2 + error.message.size() + 4);
  out.push_back('\x01');
  out.append(error.code);
  out.push_back('\x01');
  out.append(error.code).append(": ").append(error.message);
  return out;
}

std::string refusal_message(std::string_view denial_message, std::string_view command) {
  std::string out = "forbidden: ";
  out.append(denial_message).append(" (command ").append(command).append(")");
  return out;
}

std::expected<std::string, ApiError> answer_text(std::string_view command, const Value& value) {
  constexpr std::size_t kBound = orvex_wm_types::answer::kScriptAnswerBound;
  auto text = orvex_wm_types::answer::to_json_within(value, kBound);
  if (!text) return std::unexpected(orvex_wm_types::answer::too_large(command, text.error(), kBound));
  return std::move(*text);
}

orvex_engine::Task<CallAnswer> dispatch(RunCtx ctx, std::shared_ptr<Host> host,
                                        std::shared_ptr<orvex_policy::PolicySlot> slot,
                                        std::shared_ptr<CallLog> calls, std::shared_ptr<CodeMode> table,
                                        std::string command, std::string args_text) {
  const std::shared_ptr<CodeHooks> hooks = hooks::hooks_of(*host);
  if (command.size() > 4 && command.starts_with("code.")) co_return std::unexpected(std::string(kNoCodeCommands));

  std::optional<std::string_view> package;
  if (const auto* p = ctx.caller.get_if<Caller::Package>()) package = p->id;
  run_trace::CallTrace call_trace = run_trace::CallTrace::open(parent_of(ctx, *host), command, package);

  Call call(hooks, calls, command, preview_of_args(args_text));
  // The host's own commands are the person's, never a script's, whoever runs the script.
  if (std::optional<ApiError> refused = orvex_policy::permissions::consent_gate::check_script(command)) {
    call.record(false);
    co_return std::unexpected(framed(*refused));
  }

  Value args;
  if (!args_text.empty()) {
    auto parsed = orvex_json::read(args_text);
    if (!parsed) co_return std::unexpected("invalid args json: " + parsed.error().to_string());
    args = std::move(*parsed);
  }
  const std::optional<TaskPolicy> policy = slot ? slot->current() : std::nullopt;
  if (!policy) {
    const Denial none{command, std::string(kNoPolicy)};
    co_return std::unexpected(call.refuse(kNoPolicy, none.message(), Object{}));
  }
  const std::optional<std::string> job_id = ctx.job_id.empty() ? std::nullopt : std::optional(ctx.job_id);

  // Judging: the review gate, terminal admission, package reads, then the policy itself.
  auto gate = hooks->review_gate(*host, *policy, ctx.caller.address(), command, args, job_id);
  const hooks::GateVerdict verdict = co_await std::move(gate);
  if (!verdict) {
    const Denial gated{command, verdict.error()};
    co_return std::unexpected(call.refuse(gated.reason, gated.message(), Object{{"tier", Value("gate")}}));
  }

  auto terminal = hooks->terminal_admit(*host, *policy, ctx.caller, command, args, job_id);
  const hooks::TerminalAdmission admission = co_await std::move(terminal);
  if (const auto* denial = std::get_if<Denial>(&admission)) co_return std::unexpected(call.refuse(*denial));
  bool admitted = std::holds_alternative<orvex_consent::grants::terminal::Allowed>(admission);

  if (!admitted) {
    hooks::PackageReadAdmission read = hooks::package_read_admit(*hooks, *host, *policy, command, args);
    if (const auto* denial = std::get_if<Denial>(&read)) co_return std::unexpected(call.refuse(*denial));
    if (const auto* claim = std::get_if<std::string>(&read)) {
      hooks->trace("policy", "packageRead", Object{{"cmd", Value(command)}, {"claim", Value(*claim)}});
      admitted = true;
    }
  }

  // The file paths the check resolves are handed to the command, which acts on them as judged.
  std::shared_ptr<orvex_policy::sets::CheckedPaths> checked;
  if (command.starts_with("fs.")) checked = std::make_shared<orvex_policy::sets::CheckedPaths>();
  if (!admitted) {
    if (auto refused = policy->allows_call(command, args, checked.get()); !refused) {
      auto asking = ask_person(Asker{*hooks, *host, ctx, table.get(), *policy, job_id, call_trace}, call, args,
                               std::move(refused.error()));
      std::optional<Denial> denial = co_await std::move(asking);
      if (denial) co_return std::unexpected(call.refuse(*denial));
    }
  }

  // The command runs on the shared engine, as the caller, with the run's origin, job and mode.
  const std::optional<trace::TraceCtx> command_ctx = call_trace.dispatched();
  const trace::Instant queued_at = Clock::now();
  hooks::CommandTask task = run_command(host, ctx.caller, command, args);
  // The browser tools judge the addresses they go to by the same run's policy as web.fetch.
  if (command == "web.fetch" || command.starts_with("browser.")) {
    fetch_fence::Fence fence{hooks::web_fetch_host(command, args).value_or(std::string()), *policy};
    task = fetch_fence::fenced(std::optional(std::move(fence)), std::move(task));
  }
  if (checked) {
    std::shared_ptr<const orvex_policy::sets::CheckedPaths> judged = std::move(checked);
    task = orvex_policy::sets::acting_on(std::move(judged), std::move(task));
  }
  task = hooks->carrying(policy->origin, std::move(task));
  task = hooks->in_run(job_id, std::move(task));
  task = hooks->in_mode(policy->mode, std::move(task));
  task = trace::offloaded(command_ctx, queued_at, std::move(task));

  DispatchResult result;
  try {
    if (orvex_engine::Engine* engine = orvex_engine::Engine::global()) {
      auto running = orvex_engine::spawn(*engine, std::move(task));
      result = co_await std::move(running);
    } else {
      result = co_await std::move(task);
    }
  } catch (const orvex_engine::EngineStopped& stopped) {
    result = std::unexpected(ApiError(code::internal, std::string("the call did not finish: ") + stopped.what()));
  }

  call_trace.set_result(result);
  if (!result) {
    call.record(false);
    co_return std::unexpected(framed(result.error()));
  }
  call.record(true, orvex_wm_types::receipt::references(*result, DispatchEntry::kMaxIdentifiers));
  auto text = answer_text(command, *result);
  if (!text) co_return std::unexpected(framed(text.error()));
  co_return std::move(*text);
}

}  // namespace orvex_codemode_host::codemode
