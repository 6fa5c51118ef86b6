#include "desktop/consent/consent.h"

#include <utility>

namespace orvex_consent::workbench {

Consent::Consent(BrokerEnv env)
    : security(std::make_shared<security::PermissionBroker>(env)), asks(std::make_shared<asks::AskBroker>(env)) {}

void Consent::attach(const std::shared_ptr<Workbench>& core) {
  security->attach_core(core);
  asks->attach_core(core);
}

std::vector<orvex_desktop_permissions::waiting::Waiting> Consent::waiting_cards() const {
  std::vector<std::pair<orvex_desktop_permissions::PermissionRequest, std::uint64_t>> requests;
  for (security::PendingDetail& detail : security->pending_details()) {
    requests.emplace_back(std::move(detail.request), detail.raised_at);
  }
  return orvex_desktop_permissions::waiting::queue(std::move(requests), asks->cards());
}

}  // namespace orvex_consent::workbench
