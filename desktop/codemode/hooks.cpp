#include "desktop/codemode/hooks.h"

#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_codemode_host::codemode::hooks {

orvex_engine::Task<GateVerdict> CodeHooks::review_gate(Host&, TaskPolicy, std::string, std::string,
                                                       orvex_json::Value, std::optional<std::string>) {
  co_return GateVerdict{};
}

orvex_engine::Task<TerminalAdmission> CodeHooks::terminal_admit(Host&, TaskPolicy, Caller, std::string,
                                                                orvex_json::Value, std::optional<std::string>) {
  co_return TerminalAdmission{orvex_consent::grants::terminal::NotHandled{}};
}

PackageForRead CodeHooks::package_for_read(Host&, std::string_view, const orvex_json::Value&) { return {}; }

std::string CodeHooks::display_ref(Host&, std::string_view subject) { return std::string(subject); }

bool CodeHooks::allows_path(std::string_view, const std::filesystem::path&, const std::optional<std::string>&) {
  return false;
}

bool CodeHooks::allows_host(std::string_view, const std::optional<std::string>&) { return false; }

bool CodeHooks::allows_command(std::string_view, std::string_view, std::string_view,
                               const std::optional<std::string>&) {
  return false;
}

orvex_engine::Task<AskAnswer> CodeHooks::ask(Host&, PermissionRequest) {
  co_return AskAnswer{.approved = false, .timed_out = true, .scope = std::nullopt};
}

void CodeHooks::record_denied(std::string_view, std::string_view, std::string_view,
                              const std::optional<std::string>&) {}

bool CodeHooks::record_grant(PermissionScope, std::string_view, const std::filesystem::path&, std::string_view,
                             const std::optional<std::string>&) {
  return false;
}

bool CodeHooks::record_host_grant(PermissionScope, std::string_view, std::string_view,
                                  const std::optional<std::string>&) {
  return false;
}

bool CodeHooks::record_command_grant(PermissionScope, std::string_view, std::string_view, std::string_view,
                                     const std::optional<std::string>&) {
  return false;
}

CommandTask CodeHooks::carrying(std::optional<Origin>, CommandTask command) { return command; }

CommandTask CodeHooks::in_mode(orvex_policy::diagnostics::Mode, CommandTask command) { return command; }

CommandTask CodeHooks::in_run(std::optional<std::string>, CommandTask command) { return command; }

void CodeHooks::trace(std::string_view kind, std::string_view name, const orvex_json::Object& fields) {
  ORVEX_LOG_INFO(kTraceTarget, "codemode trace {}/{}: {}", kind, name,
                 orvex_json::to_string(orvex_json::Value(fields)));
}

std::uint64_t CodeHooks::person_turn() { return 0; }

void CodeHooks::job_started(Host&, std::string_view, const Caller&, std::string_view) {}

void CodeHooks::job_parked(Host&, std::string_view, std::string_view, std::string_view) {}

void CodeHooks::job_resumed(Host&, std::string_view) {}

void CodeHooks::job_settled(Host&, std::string_view, const RunOutcome&, const std::vector<std::string>&,
                            const orvex_json::Value&, bool) {}

void CodeHooks::job_done_detached(Host&, std::string_view, std::uint64_t, const RunOutcome&) {}

std::shared_ptr<CodeHooks> hooks_of(Host& host) {
  if (const auto* kept = orvex_host::host::state<std::shared_ptr<CodeHooks>>(host); kept != nullptr && *kept) {
    return *kept;
  }
  return std::make_shared<CodeHooks>();
}

std::optional<std::pair<std::string, std::filesystem::path>> fs_path_ask(std::string_view command,
                                                                         const orvex_json::Value& args) {
  // The package folder discovery reads the folder its `path` names, as "fs.read" does.
  if (command == "app.devDiscover") return orvex_consent::grants::fs_path_ask("fs.read", args);
  return orvex_consent::grants::fs_path_ask(command, args);
}

PackageReadAdmission package_read_admit(CodeHooks& hooks, Host& host, const TaskPolicy& policy,
                                        std::string_view command, const orvex_json::Value& args) {
  if (policy.mode != orvex_policy::diagnostics::Mode::ReadOnly) return NotPackageRead{};
  const auto package = orvex_policy::package_reads::package_command(command);
  if (!package) return NotPackageRead{};
  const PackageForRead found = hooks.package_for_read(host, package->package, args);
  auto judged = policy.package_read(command, found.manifest.get(), found.running);
  if (!judged) return NotPackageRead{};
  if (!*judged) return std::move(judged->error());
  return std::move(**judged);
}

}  // namespace orvex_codemode_host::codemode::hooks
