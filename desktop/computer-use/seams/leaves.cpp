#include "desktop/computer-use/seams/leaves.h"

#include <string>
#include <utility>

#include "desktop/host/host.h"

namespace orvex_computer_use::seams {

std::vector<AppManifest> ComputerLeaves::installed_manifests(Host&) { return {}; }

std::expected<orvex_json::Value, ApiError> ComputerLeaves::reference(Host&, std::string_view ns,
                                                                     std::optional<std::string>) {
  return std::unexpected(ApiError("unavailable", "no reference for " + std::string(ns) + " on this workbench"));
}

bool ComputerLeaves::grant_allows_literal(Host&, std::string_view, std::string_view,
                                          const std::optional<std::string>&) {
  return false;
}

void ComputerLeaves::grant_record_denied(Host&, std::string_view, std::string_view, std::string_view,
                                         const std::optional<std::string>&) {}

void ComputerLeaves::grant_record_literal(Host&, PermissionScope, std::string_view, std::string_view,
                                          std::string_view, const std::optional<std::string>&) {}

std::vector<GrantView> ComputerLeaves::grants(Host&) { return {}; }

void ComputerLeaves::grant_revoke(Host&, std::uint64_t) {}

orvex_engine::Task<Outcome> ComputerLeaves::security_request(Host&, PermissionRequest request,
                                                             std::optional<std::chrono::milliseconds>) {
  // Dropped unasked: nobody is there to answer.
  { PermissionRequest dropped = std::move(request); }
  co_return Outcome{};
}

void ComputerLeaves::security_notify(Host&, PermissionRequest) {}

std::vector<PermissionRequest> ComputerLeaves::security_snapshot(Host&) { return {}; }

std::size_t ComputerLeaves::security_withdraw(Host&, const std::function<bool(const PermissionRequest&)>&,
                                              std::string) {
  return 0;
}

std::expected<std::string, std::string> ComputerLeaves::seat_file(Host&, const Caller&,
                                                                  const std::optional<std::string>&,
                                                                  std::string_view path) {
  return std::unexpected(std::string(path) + " is outside your folders: this workbench has none to upload from");
}

std::expected<orvex_json::Value, ApiError> ComputerLeaves::tab_open_behind(Host&, std::string_view, std::string_view) {
  return std::unexpected(ApiError("unsupported_target", "this workbench cannot open tabs"));
}

std::expected<void, std::string> ComputerLeaves::pty_write(Host&, std::string_view window_id, std::string_view) {
  return std::unexpected("no terminal " + std::string(window_id) + " on this workbench");
}

std::shared_ptr<ComputerLeaves> leaves(Host& host) {
  if (const auto* kept = orvex_host::host::state<Leaves>(host); kept != nullptr && kept->leaves) return kept->leaves;
  // Never freed: callers may hold it past the end of static destruction's reach.
  static const auto* const defaults = new std::shared_ptr<ComputerLeaves>(std::make_shared<NoLeaves>());
  return *defaults;
}

bool Grants::allows_literal(std::string_view command, std::string_view subject,
                            const std::optional<std::string>& workspace) const {
  return leaves(host_)->grant_allows_literal(host_, command, subject, workspace);
}

void Grants::record_denied(std::string_view command, std::string_view subject, std::string_view requester,
                           const std::optional<std::string>& workspace) const {
  leaves(host_)->grant_record_denied(host_, command, subject, requester, workspace);
}

void Grants::record_literal_grant(PermissionScope scope, std::string_view command, std::string_view subject,
                                  std::string_view requester, const std::optional<std::string>& workspace) const {
  leaves(host_)->grant_record_literal(host_, scope, command, subject, requester, workspace);
}

namespace {

// Keeps the implementation until its request ends: a request made by a member coroutine points at
// the object that made it, and the host may stop holding that object meanwhile.
orvex_engine::Task<Outcome> holding(std::shared_ptr<ComputerLeaves> implementation, orvex_engine::Task<Outcome> task) {
  const Outcome outcome = co_await std::move(task);
  implementation.reset();
  co_return outcome;
}

}  // namespace

orvex_engine::Task<Outcome> Security::request(PermissionRequest request) const {
  std::shared_ptr<ComputerLeaves> implementation = leaves(host_);
  orvex_engine::Task<Outcome> task = implementation->security_request(host_, std::move(request), std::nullopt);
  return holding(std::move(implementation), std::move(task));
}

orvex_engine::Task<Outcome> Security::request_within(PermissionRequest request, std::chrono::milliseconds limit) const {
  std::shared_ptr<ComputerLeaves> implementation = leaves(host_);
  orvex_engine::Task<Outcome> task = implementation->security_request(host_, std::move(request), limit);
  return holding(std::move(implementation), std::move(task));
}

void Security::notify(PermissionRequest request) const { leaves(host_)->security_notify(host_, std::move(request)); }

std::vector<PermissionRequest> Security::snapshot() const { return leaves(host_)->security_snapshot(host_); }

std::expected<void, std::string> Pty::write(std::string_view window_id, std::string_view bytes) const {
  return leaves(host_)->pty_write(host_, window_id, bytes);
}

}  // namespace orvex_computer_use::seams
