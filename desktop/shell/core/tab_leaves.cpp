// The wiring record as the tabs' environment: each operation forwards to the part of the program
// that owns its answer. Grants and the person's answers come from the core's consent state,
// workspace switches from the workspaces, gadgets and sticky windows from the canvas, web views
// from the window registry, page input and the pointer on screen from the input operations, and
// packages, agents' names and terminals' identities from their own parts, after finding the core
// behind the host (`core_of`: one error line when the host is not the core).
#include <chrono>
#include <utility>

#include "desktop/canvas/gadget.h"
#include "desktop/canvas/sticky.h"
#include "desktop/consent/broker.h"
#include "desktop/consent/consent.h"
#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/input/light.h"
#include "desktop/computer-use/input/mode.h"
#include "desktop/consent/gate.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/wiring.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/open.h"
#include "desktop/windows/api.h"
#include "desktop/windows/building.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/visibility.h"
#include "desktop/workspaces/switching.h"

namespace orvex_desktop::wiring {
namespace {

namespace seams = orvex_tabs::seams;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

// The texts of the person's answer.
constexpr std::string_view kApproved = "approved";
constexpr std::string_view kNobodyAnswered =
    "nobody answered in time, so it was refused \xe2\x80\x94 ask again if it is still wanted";
constexpr std::string_view kDeclined = "the person declined";

seams::Pending failed(ApiError error) { co_return std::unexpected(std::move(error)); }

// Asks the person through the broker, never auto-approved, waiting at most two minutes; only the
// broker is held while the person decides, and it ends the wait itself when the core goes.
orvex_engine::Task<seams::PersonAnswer> asked(std::shared_ptr<orvex_consent::security::PermissionBroker> broker,
                                              orvex_desktop_permissions::PermissionRequest request) {
  if (!broker) co_return seams::PersonAnswer{.text = std::string(NotCore::kText), .approved = false, .scope = {}};
  auto asking = broker->request_inner(std::move(request), std::chrono::seconds(120), false);
  const orvex_consent::security::Outcome outcome = co_await std::move(asking);
  broker.reset();
  if (outcome.granted) {
    co_return seams::PersonAnswer{.text = std::string(kApproved), .approved = true, .scope = outcome.scope};
  }
  co_return seams::PersonAnswer{.text = std::string(outcome.expired ? kNobodyAnswered : kDeclined),
                                .approved = false,
                                .scope = std::nullopt};
}

}  // namespace

// ---- packages: the package system with the core as its environment ----

std::optional<seams::AppManifest> Wired::manifest_for(Host& host, std::string_view package_id) {
  api::Core* core = core_of(host);
  if (core == nullptr) return std::nullopt;
  return orvex_apps::manifest_for(core->apps_env(), package_id);
}

bool Wired::app_instance(Host& host, std::string_view package_id, std::string_view window_id) {
  api::Core* core = core_of(host);
  if (core == nullptr) return false;
  return orvex_apps::instance_for_window(core->apps_env(), package_id, window_id) != nullptr;
}

void Wired::app_notify(Host& host, const seams::AppInstance& instance, std::string_view event, Value params) {
  api::Core* core = core_of(host);
  if (core == nullptr) return;
  if (auto serving = orvex_apps::instance_for_window(core->apps_env(), instance.package_id, instance.window_id)) {
    (void)serving->notify(event, std::move(params));
  }
}

Value Wired::open_payload(Host& host, std::string_view package_id, std::string_view window_id,
                          std::string_view reason, std::optional<Value> payload) {
  api::Core* core = core_of(host);
  if (core == nullptr) return Value();
  return orvex_apps::open::open_payload(core->apps_env(), package_id, window_id, reason, std::move(payload));
}

seams::Pending Wired::open_app(Host& host, seams::OpenRequest request) {
  api::Core* core = core_of(host);
  if (core == nullptr) return failed(NotCore{}.to_api_error());
  return orvex_apps::open::open_as(std::move(request.agent), std::move(request.role), std::move(request.restore),
                                   core->apps_env(), std::move(request.package_id), std::move(request.reason));
}

seams::Pending Wired::start_app(Host& host, std::string package_id, std::optional<std::string> workspace_id) {
  api::Core* core = core_of(host);
  if (core == nullptr) return failed(NotCore{}.to_api_error());
  return orvex_apps::start_in(core->apps_env(), std::move(package_id), std::move(workspace_id));
}

// ---- agents and terminals (`agent_window` is the window leaves' own) ----

std::vector<std::string> Wired::former_names(Host& host, std::string_view window_id) {
  if (core_of(host) == nullptr) return {};
  return TabLeaves::former_names(host, window_id);
}

void Wired::adopt_former_names(Host& host, std::string_view window_id, std::vector<std::string> names) {
  if (core_of(host) == nullptr) return;
  TabLeaves::adopt_former_names(host, window_id, std::move(names));
}

std::optional<std::string> Wired::terminal_identity(Host& host, std::string_view window_id) {
  api::Core* core = core_of(host);
  if (core == nullptr) return std::nullopt;
  return core->terminals().identity(window_id);
}

void Wired::adopt_terminal_identity(Host& host, std::string_view window_id, std::string_view identity) {
  if (api::Core* core = core_of(host); core != nullptr) core->terminals().adopt_identity(window_id, std::string(identity));
}

// ---- canvas and workspaces ----

void Wired::adopt_gadget(Host& host, std::string_view window_id, const orvex_desktop_chrome::WindowRect& normal) {
  orvex_canvas::windows::gadget::adopt(host, window_id, normal);
}

// A refusal (a package whose windows may not be pinned) is dropped: the restored window just stays
// on its own workspace.
void Wired::set_sticky(Host& host, std::string_view window_id) {
  (void)orvex_canvas::windows::sticky::set_sticky(host, window_id, orvex_canvas::windows::Want::On);
}

seams::Result<Value> Wired::switch_workspace(Host& host, std::string_view workspace_id) {
  return orvex_workspaces::workspaces::switch_to(host, workspace_id);
}

// ---- page input ----

namespace {

// The operation's answer, with the host kept alive until it ends.
seams::Pending holding(std::shared_ptr<orvex_host::host::Host> keep, seams::Pending task) {
  seams::Result<Value> answer = co_await std::move(task);
  keep.reset();
  co_return answer;
}

}  // namespace

bool Wired::input_is_hard(Host& host, const Value& args) {
  return orvex_computer_use::input::effective_mode(host, args) == orvex_computer_use::input::Mode::Hard;
}

orvex_native_views::Point Wired::frame_to_content(Host& host, std::string_view window_id, double x, double y) {
  const orvex_computer_use::input::light::Point at =
      orvex_computer_use::input::light::frame_to_content(host, window_id, x, y);
  return orvex_native_views::Point{at.x, at.y};
}

seams::Pending Wired::page_click(Host& host, std::string window_id, double x, double y) {
  return holding(host.arc(), orvex_computer_use::input::light::page_click(host, std::move(window_id),
                                                                          orvex_computer_use::input::light::Point{x, y}));
}

seams::Pending Wired::pointer_in_frame(Host& host, seams::PointerInFrame pointer) {
  return holding(host.arc(), orvex_computer_use::input::light::pointer_in_frame(
                                 host, std::move(pointer.window_id), std::move(pointer.kind), std::move(pointer.button),
                                 pointer.clicks, orvex_computer_use::input::light::Point{pointer.x, pointer.y}));
}

std::optional<orvex_native_views::Point> Wired::cursor(Host& host) {
  const std::optional<orvex_computer_use::input::platform::ScreenPoint> at =
      orvex_computer_use::input::hard::cursor(orvex_computer_use::input::platform::real_input(host));
  if (!at) return std::nullopt;
  return orvex_native_views::Point{at->x, at->y};
}

// ---- consent ----

bool Wired::stands_for_the_person(Host&, const orvex_wm_types::caller::Caller& caller) {
  return orvex_policy::permissions::consent_gate::stands_for_the_person(caller);
}

bool Wired::grant_allows(Host& host, std::string_view capability, std::string_view subject,
                         std::string_view requester, const std::optional<std::string>& workspace) {
  api::Core* core = core_of(host);
  return core != nullptr && core->consent_state().grants.allows_command(capability, subject, requester, workspace);
}

void Wired::grant_denied(Host& host, std::string_view capability, std::string_view subject,
                         std::string_view requester, const std::optional<std::string>& workspace) {
  api::Core* core = core_of(host);
  if (core == nullptr) return;
  core->consent_state().grants.record_denied(std::string(capability), std::string(subject), std::string(requester),
                                             workspace);
}

void Wired::grant_record(Host& host, orvex_desktop_permissions::PermissionScope scope, std::string_view capability,
                         std::string_view subject, std::string_view requester,
                         const std::optional<std::string>& workspace) {
  api::Core* core = core_of(host);
  if (core == nullptr) return;
  (void)core->consent_state().grants.record_command_grant(scope, std::string(capability), std::string(subject),
                                                          std::string(requester), workspace);
}

// The broker is taken now (the missing core logged now, answered when awaited).
orvex_engine::Task<seams::PersonAnswer> Wired::ask_person(Host& host,
                                                          orvex_desktop_permissions::PermissionRequest request) {
  std::shared_ptr<orvex_consent::security::PermissionBroker> broker;
  if (api::Core* core = core_of(host)) broker = core->consent_state().security;
  return asked(std::move(broker), std::move(request));
}

// ---- the registry's web view builders ----

bool Wired::build_frame(Host& host, const orvex_desktop_model::WindowInfo& record) {
  return orvex_windows::windows::build_frame(host, record);
}

void Wired::build_content(std::shared_ptr<Host> host, const orvex_desktop_model::WindowInfo& record) {
  if (!host) return;
  (void)orvex_windows::windows::build_content(*host, record);
  host.reset();
}

void Wired::focus_webview_of(Host& host, std::string_view window_id) {
  orvex_windows::windows::focus_webview_of(host, window_id);
}

void Wired::forget_layer(Host&, std::string_view label) {
  orvex_windows::windows::forget_layer(label);
  orvex_windows::windows::forget_content_visibility(label);
}

std::vector<orvex_windows::windows::ShownWindow> Wired::windows_front_to_back(Host& host) {
  return orvex_windows::windows::windows_front_to_back(host);
}

}  // namespace orvex_desktop::wiring
