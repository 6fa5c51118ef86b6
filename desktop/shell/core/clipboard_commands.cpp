#include "desktop/shell/core/clipboard_commands.h"

#include <utility>

#include "desktop/consent/askable.h"
#include "desktop/consent/broker.h"
#include "desktop/consent/consent.h"
#include "desktop/consent/gate.h"
#include "desktop/consent/grants.h"
#include "desktop/native-views/clipboard.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/reply.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/utf8.h"

namespace orvex_desktop::clipboard_commands {
namespace {

namespace clipboard = orvex_native_views::clipboard;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kRead = "clipboard.read";
constexpr std::string_view kPermissionDenied = "permission_denied";
// How the end of an unanswered or declined card is worded wherever the person is asked.
constexpr std::string_view kDeclined = "the person declined";
constexpr std::string_view kUnanswered = "nobody answered in time, so it was refused — ask again if it is still wanted";

// The headless program has no clipboard to reach.
ApiError unreachable(std::string_view verb) {
  return clipboard::failed(clipboard::Failure{clipboard::Failure::Stage::reach, "there is no display"}, verb);
}

using reply::one;

// None when the caller may read the clipboard now: it reads at once, holds a grant, or the person
// approved the card just now (a session grant is then kept for the requester). Otherwise the
// "permission_denied" refusal.
orvex_engine::Task<std::optional<ApiError>> may_read(std::shared_ptr<api::Core> core, Caller caller,
                                                     std::string reason) {
  if (orvex_policy::permissions::consent_gate::stands_for_the_person(caller)) co_return std::nullopt;
  const std::optional<orvex_policy::registry::AskableCapability> askable = orvex_policy::registry::askable(kRead);
  if (!askable) {
    co_return ApiError(kPermissionDenied, "the clipboard was not read — reading it cannot be asked for");
  }
  const std::string capability = askable->capability();
  const std::string subject = orvex_policy::registry::subject_of(*askable, Value(Object{})).value_or("the clipboard");
  const std::string requester = caller.grant_requester();
  const std::optional<std::string> workspace = core->settings_store().get()->active_workspace;
  orvex_consent::grants::GrantStore& grants = core->consent_state().grants;
  if (grants.allows_command(capability, subject, requester, workspace)) co_return std::nullopt;

  PermissionRequest request;
  request.requester = caller.address();
  request.capability = capability;
  request.subject = subject;
  request.reason = std::move(reason);
  request.title = std::string(askable->title);
  request.excludes = std::string(askable->excludes);
  request.suggested_scopes = askable->scopes();
  const std::shared_ptr<orvex_consent::security::PermissionBroker> broker = core->consent_state().security;
  // Raised by the caller's own call: the person answers it, never the auto-approval rules.
  const orvex_consent::security::Outcome outcome = co_await broker->request_from_caller(std::move(request));
  if (outcome.granted) {
    const PermissionScope scope = askable->clamp(outcome.scope.value_or(PermissionScope::Once));
    (void)grants.record_command_grant(scope, capability, subject, requester, workspace);
    co_return std::nullopt;
  }
  grants.record_denied(capability, subject, requester, workspace);
  co_return ApiError(kPermissionDenied,
                     askable->declined_hint("the clipboard was not read", outcome.expired ? kUnanswered : kDeclined));
}

}  // namespace

std::string reason_of(const Value& args) {
  const std::string* reason = args.is_object() ? args.string_at("reason") : nullptr;
  return reason != nullptr ? *reason : std::string();
}

orvex_engine::Task<orvex_wm_types::error::Result<std::string>> read_text(std::shared_ptr<api::Core> core, Caller caller,
                                                                       std::string reason) {
  if (!core->clipboard()) co_return std::unexpected(unreachable("read from"));
  std::optional<ApiError> refused = co_await may_read(core, std::move(caller), std::move(reason));
  if (refused) co_return std::unexpected(std::move(*refused));
  std::shared_ptr<clipboard::Board> board = core->clipboard();
  co_return co_await clipboard::read(std::move(board), core->clock_handle());
}

std::vector<std::string_view> names() { return {"clipboard.clear", "clipboard.read", "clipboard.write"}; }

static bool serves(std::string_view name) {
  return name == "clipboard.read" || name == "clipboard.write" || name == "clipboard.clear";
}

orvex_engine::Task<DispatchResult> write_text(std::shared_ptr<api::Core> core, std::string text, std::string key) {
  std::shared_ptr<clipboard::Board> board = core->clipboard();
  if (!board) co_return DispatchResult(std::unexpected(unreachable("write to")));
  const std::shared_ptr<const orvex_clock::Clock>& clock = core->clock_handle();
  const std::size_t written = orvex_json::utf8_length(text);
  orvex_wm_types::error::Result<void> done = co_await clipboard::write(std::move(board), clock, std::move(text));
  if (!done) co_return DispatchResult(std::unexpected(std::move(done.error())));
  co_return DispatchResult(one(key, Value(static_cast<std::uint64_t>(written))));
}

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                          std::string name, Value args) {
  if (!serves(name)) co_return std::nullopt;
  const std::shared_ptr<const orvex_clock::Clock>& clock = core->clock_handle();
  if (name == "clipboard.read") {
    orvex_wm_types::error::Result<std::string> text = co_await read_text(core, std::move(caller), reason_of(args));
    if (!text) co_return DispatchResult(std::unexpected(std::move(text.error())));
    co_return DispatchResult(one("text", Value(std::move(*text))));
  }
  if (name == "clipboard.write") {
    auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::clipboard::WriteArgs>(std::move(args));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    co_return co_await write_text(std::move(core), std::move(decoded->text), "written");
  }
  std::shared_ptr<clipboard::Board> board = core->clipboard();
  if (!board) co_return DispatchResult(std::unexpected(unreachable("clear")));
  orvex_wm_types::error::Result<void> done = co_await clipboard::clear(std::move(board), clock);
  if (!done) co_return DispatchResult(std::unexpected(std::move(done.error())));
  co_return DispatchResult(one("cleared", Value(true)));
}

}  // namespace orvex_desktop::clipboard_commands
