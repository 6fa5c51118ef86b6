#include "desktop/computer-use/input/consent.h"

#include <algorithm>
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
constexpr std::string_view kSubjectLead = "synthetic keyboard & mouse for ";

// The other subjects the caller's consent may be kept under than `subject`, its own now: for the
// assistant, the same under every other name it goes by; none for anyone else.
std::vector<std::string> other_subjects(Host& host, std::string_view requester, const std::string& subject) {
  std::vector<std::string> others;
  if (requester != "system") return others;
  for (const std::string& name : host.settings().get()->prompt.behavior.all_names()) {
    std::string other = std::string(kSubjectLead) + name;
    if (other != subject && std::find(others.begin(), others.end(), other) == others.end()) {
      others.push_back(std::move(other));
    }
  }
  return others;
}

}  // namespace

std::string input_subject(Host& host, std::string_view requester) {
  std::string subject(kSubjectLead);
  subject += requester == "system" ? guard::assistant_name(host) : std::string(requester);
  return subject;
}

orvex_engine::Task<std::expected<void, ApiError>> ensure_consent(Host& host, Caller caller) {
  if (auto admitted = guard::real_input(host, caller); !admitted) {
    co_return std::unexpected(std::move(admitted.error()));
  }
  if (auto ready = os_ready::check(host, caller.address()); !ready) co_return std::unexpected(std::move(ready.error()));
  const std::optional<std::string> workspace =
      host.settings().read([](const orvex_settings::settings::Settings& s) { return s.active_workspace; });
  const std::string requester = caller.grant_requester();
  const std::string subject = input_subject(host, requester);
  const seams::Grants grants(host);
  if (grants.allows_literal(kInputCapability, subject, workspace)) co_return std::expected<void, ApiError>();
  for (const std::string& other : other_subjects(host, requester, subject)) {
    if (grants.allows_literal(kInputCapability, other, workspace)) co_return std::expected<void, ApiError>();
  }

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
  const std::string requester = caller.grant_requester();
  std::vector<std::string> subjects = other_subjects(host, requester, input_subject(host, requester));
  subjects.push_back(input_subject(host, requester));
  const std::shared_ptr<seams::ComputerLeaves> leaves = seams::leaves(host);
  std::size_t revoked = 0;
  for (const seams::GrantView& grant : leaves->grants(host)) {
    if (grant.command != kInputCapability || grant.scope != PermissionScope::Session ||
        std::find(subjects.begin(), subjects.end(), grant.subject) == subjects.end()) {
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
