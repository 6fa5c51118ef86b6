// The wiring record as computer use's leaves: literal grants and the grant list on the core's
// grant store, the person's cards on its permission broker, the reference texts from the surface
// and tabs opened behind a window by the tab operations; the installed packages' manifests, the
// package scope of uploads and the terminals' input from their own parts, after finding the core
// behind the host (`core_of`: one error line when the host is not the core).
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "desktop/consent/broker.h"
#include "desktop/consent/consent.h"
#include "desktop/consent/grants.h"
#include "desktop/mcp-server/package_scope.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/security_commands.h"
#include "desktop/shell/core/wiring.h"
#include "desktop/apps/lookup.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/reference.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::wiring {
namespace {

namespace cu = orvex_computer_use::seams;
using orvex_consent::security::PermissionBroker;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kLogTarget = "orvex_desktop::wiring";
// How long a fired-and-forgotten card waits for the person.
constexpr std::chrono::seconds kNoticeLimit{120};

cu::Outcome seen(const orvex_consent::security::Outcome& outcome) {
  return cu::Outcome{.granted = outcome.granted, .unanswered = outcome.expired, .scope = outcome.scope};
}

// Asks through the broker taken when the task was made; without one (the host was not the core)
// the request is dropped unasked: not granted, not unanswered, no scope. The broker is held until
// the answer is in.
orvex_engine::Task<cu::Outcome> asked(std::shared_ptr<PermissionBroker> broker, PermissionRequest request,
                                      std::optional<std::chrono::milliseconds> limit) {
  if (!broker) {
    { PermissionRequest dropped = std::move(request); }
    co_return cu::Outcome{};
  }
  orvex_engine::Task<orvex_consent::security::Outcome> asking =
      limit ? broker->request_inner(std::move(request), *limit, false) : broker->request(std::move(request));
  const orvex_consent::security::Outcome outcome = co_await std::move(asking);
  broker.reset();
  co_return seen(outcome);
}

// The broker of the core behind `host`, or null after `core_of`'s line.
std::shared_ptr<PermissionBroker> broker_of(orvex_host::host::Host& host) {
  api::Core* core = core_of(host);
  if (core == nullptr) return nullptr;
  return core->consent_state().security;
}

}  // namespace

// ---- packages and the reference ----

// The installed packages' manifests.
std::vector<orvex_wm_types::manifest::AppManifest> Wired::installed_manifests(Host& host) {
  if (core_of(host) == nullptr) return {};
  return orvex_apps::installed();
}

std::expected<Value, ApiError> Wired::reference(Host&, std::string_view ns, std::optional<std::string> topic) {
  std::optional<std::string_view> asked_for;
  if (topic) asked_for = *topic;
  return orvex_surface::reference::lookup(orvex_surface::builtin(), ns, asked_for);
}

// ---- grants ----

bool Wired::grant_allows_literal(Host& host, std::string_view command, std::string_view subject,
                                 const std::optional<std::string>& workspace) {
  api::Core* core = core_of(host);
  return core != nullptr && core->consent_state().grants.allows_literal(command, subject, workspace);
}

void Wired::grant_record_denied(Host& host, std::string_view command, std::string_view subject,
                                std::string_view requester, const std::optional<std::string>& workspace) {
  grant_denied(host, command, subject, requester, workspace);
}

void Wired::grant_record_literal(Host& host, PermissionScope scope, std::string_view command,
                                 std::string_view subject, std::string_view requester,
                                 const std::optional<std::string>& workspace) {
  api::Core* core = core_of(host);
  if (core == nullptr) return;
  core->consent_state().grants.record_literal_grant(scope, std::string(command), std::string(subject),
                                                    std::string(requester), workspace);
}

std::vector<cu::GrantView> Wired::grants(Host& host) {
  api::Core* core = core_of(host);
  if (core == nullptr) return {};
  const orvex_consent::grants::Snapshot snapshot = core->consent_state().grants.snapshot();
  std::vector<cu::GrantView> out;
  out.reserve(snapshot.grants.size());
  for (const orvex_consent::grants::GrantView& grant : snapshot.grants) {
    out.push_back(cu::GrantView{.command = grant.capability, .subject = grant.subject, .id = grant.id,
                                .scope = grant.scope});
  }
  return out;
}

// The caller cannot tell whether anything was revoked. A grant that lasted also leaves the
// settings, or it would come back with the next start; a failing write is logged.
void Wired::grant_revoke(Host& host, std::uint64_t id) {
  api::Core* core = core_of(host);
  if (core == nullptr) return;
  auto revoked = security_commands::revoke_stored_grant(*core, id);
  if (!revoked) {
    ORVEX_LOG_WARN(kLogTarget, "grant {} was revoked but stays in the settings: {}", id, revoked.error().message);
  }
}

// ---- the person's cards ----

// The broker is taken now (the missing core logged now, answered when awaited).
orvex_engine::Task<cu::Outcome> Wired::security_request(Host& host, PermissionRequest request,
                                                        std::optional<std::chrono::milliseconds> limit) {
  return asked(broker_of(host), std::move(request), limit);
}

// The task is left to run: nothing waits for it or reads its answer. The broker holds itself only
// around its own steps, so a core that goes meanwhile ends the wait.
void Wired::security_notify(Host& host, PermissionRequest request) {
  std::shared_ptr<PermissionBroker> broker = broker_of(host);
  if (!broker) return;
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    ORVEX_LOG_ERROR(kLogTarget, "a {} card was dropped: no engine runs tasks in this process", request.capability);
    return;
  }
  (void)orvex_engine::spawn(*engine, broker->request_inner(std::move(request), kNoticeLimit, false));
}

std::vector<PermissionRequest> Wired::security_snapshot(Host& host) {
  std::shared_ptr<PermissionBroker> broker = broker_of(host);
  if (!broker) return {};
  return broker->snapshot();
}

std::size_t Wired::security_withdraw(Host& host, const std::function<bool(const PermissionRequest&)>& pick,
                                     std::string reason) {
  std::shared_ptr<PermissionBroker> broker = broker_of(host);
  if (!broker) return 0;
  return broker->withdraw(pick, reason);
}

// ---- uploads, tabs and terminals ----

// A file inside the caller's package scope: an agent's workspace folders and the folders the
// person approved for it.
std::expected<std::string, std::string> Wired::seat_file(Host& host, const Caller& caller,
                                                         const std::optional<std::string>& workspace,
                                                         std::string_view path) {
  api::Core* core = core_of(host);
  if (core == nullptr) return std::unexpected(std::string(NotCore::kText));
  return orvex_mcp_server::package_scope::seat_upload(*core, caller, workspace, path);
}

std::expected<Value, ApiError> Wired::tab_open_behind(Host& host, std::string_view window_id, std::string_view url) {
  orvex_json::Object tab;
  tab.push_back("url", Value(std::string(url)));
  orvex_browser::seams::Result<orvex_browser::seams::OpenedTab> opened =
      tab_open_in(host, window_id, Value(std::move(tab)), false, "script");
  if (!opened) return std::unexpected(std::move(opened).error());
  orvex_json::Object answer;
  answer.push_back("tabId", Value(std::move(opened->tab_id)));
  answer.push_back("hostId", Value(std::move(opened->host_id)));
  return Value(std::move(answer));
}

std::expected<void, std::string> Wired::pty_write(Host& host, std::string_view window_id, std::string_view bytes) {
  api::Core* core = core_of(host);
  if (core == nullptr) return std::unexpected(std::string(NotCore::kText));
  return core->terminals().write(window_id, bytes);
}

}  // namespace orvex_desktop::wiring
