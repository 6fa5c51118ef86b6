// The one consent state of the process: the permission broker, the question-card broker, the
// grant store and the review-gate approvals kept for the session. The core builds it while it is being constructed, before any window exists,
// attaches itself as soon as it sits behind its shared reference, and owns it for the life of the
// process. `Consent` has no lock of its own: each store guards its own state.
#pragma once

#include <memory>
#include <vector>

#include "desktop/consent/asks.h"
#include "desktop/consent/broker.h"
#include "desktop/consent/gate_grants.h"
#include "desktop/consent/grants.h"
#include "desktop/consent/workbench.h"
#include "desktop/shared/permissions/waiting.h"

namespace orvex_consent::workbench {

class Consent {
 public:
  // Both brokers share the environment (bus, clock, engine); their id counters start at 1 and
  // their tables and core cells are empty; the grant store and the gate approvals are empty.
  explicit Consent(BrokerEnv env);
  Consent(const Consent&) = delete;
  Consent& operator=(const Consent&) = delete;

  // Gives both brokers a weak reference to the core; only the first call counts.
  void attach(const std::shared_ptr<Workbench>& core);

  // The cards that wait for the person, in the order the card queue shows them.
  std::vector<orvex_desktop_permissions::waiting::Waiting> waiting_cards() const;

  std::shared_ptr<security::PermissionBroker> security;
  std::shared_ptr<asks::AskBroker> asks;
  grants::GrantStore grants;
  gates::grants::GateGrants gate_grants;
};

}  // namespace orvex_consent::workbench
