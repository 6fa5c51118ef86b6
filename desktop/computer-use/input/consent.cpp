#include "desktop/computer-use/input/consent.h"

#include <optional>
#include <utility>
#include <vector>

#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/host/host.h"
#include "desktop/settings/store.h"

namespace orvex_computer_use::input {
namespace {

using seams::PermissionRequest;
using seams::PermissionScope;

constexpr std::string_view kPermissionDenied = "permission_denied";
constexpr std::string_view kNotPermitted = "the person did not permit synthetic input";

}  // namespace

std::string input_subject(std::string_view requester) {
  std::string subject = "synthetic keyboard & mouse for ";
  subject += requester == "system" ? std::string_view("Ruza") : requester;
  return subject;
}

orvex_engine::Task<std::expected<void, ApiError>> ensure_consent(Host& host, Caller caller) {
  if (auto admitted = guard::real_input(caller); !admitted) co_return std::unexpected(std::move(admitted.error()));
  if (auto ready = os_ready::check(host, caller.address()); !ready) co_return std::unexpected(std::move(ready.error()));
  const std::optional<std::string> workspace =
      host.settings().read([](const orvex_settings::settings::Settings& s) { return s.active_workspace; });
  const std::string requester = caller.grant_requester();
  const std::string subject = input_subject(requester);
  const seams::Grants grants(host);
  if (grants.allows_literal(kInputCapability, subject, workspace)) co_return std::expected<void, ApiError>();

  PermissionRequest request;
  request.requester = requester;
  request.capability = std::string(kInputCapability);
  request.subject = subject;
  request.reason = std::string(kConsentReason);
  request.suggested_scopes = {PermissionScope::Once, PermissionScope::Session, PermissionScope::Workspace};
  // The broker's own limit bounds the wait: a card nobody answers comes back unanswered.
  orvex_engine::Task<seams::Outcome> asking = seams::Security(host).request(std::move(request));
  const seams::Outcome outcome = co_await std::move(asking);
  if (outcome.granted) {
    grants.record_literal_grant(outcome.scope.value_or(PermissionScope::Once), kInputCapability, subject, requester,
                                workspace);
    co_return std::expected<void, ApiError>();
  }
  // Nobody said no to a card that expired or was taken back: no denial is kept for it.
  if (!outcome.unanswered) grants.record_denied(kInputCapability, subject, requester, workspace);
  co_return std::unexpected(ApiError(kPermissionDenied, kNotPermitted));
}

std::size_t clear_session_consent(Host& host, const Caller& caller) {
  const std::string subject = input_subject(caller.grant_requester());
  const std::shared_ptr<seams::ComputerLeaves> leaves = seams::leaves(host);
  std::size_t revoked = 0;
  for (const seams::GrantView& grant : leaves->grants(host)) {
    if (grant.command != kInputCapability || grant.subject != subject || grant.scope != PermissionScope::Session) {
      continue;
    }
    leaves->grant_revoke(host, grant.id);
    ++revoked;
  }
  return revoked;
}

namespace os_ready {

std::expected<void, ApiError> check(Host& host, std::string_view address) {
  if (platform::real_input(host).poster()->injectable()) return {};
  PermissionRequest notice;
  notice.requester = std::string(address);
  notice.capability = std::string(kNoticeCapability);
  notice.subject = std::string(kNoticeSubject);
  notice.title = std::string(address) + std::string(kNoticeTitleTail);
  notice.excludes = std::string(kNoticeExcludes);
  seams::Security(host).notify(std::move(notice));
  return std::unexpected(ApiError("not_granted", kNotGrantedMessage));
}

}  // namespace os_ready

}  // namespace orvex_computer_use::input
